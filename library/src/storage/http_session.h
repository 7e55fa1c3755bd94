// What the HTTP clients of a process share (private to the library): one
// libcurl multi handle, which drives their transfers and pools their
// connections, so that each client costs the descriptor of its connection
// and no more.
#pragma once
#include <curl/curl.h>

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <vector>

namespace quelbo::detail {

class HttpSession
{
public:
    // Held by every call of a client: one thread at a time drives the
    // session's transfers and touches the clients' state (a callback of one
    // client may run while another one's transfer is driven). A fork waits
    // for the call that holds it, and the child finds it free.
    static std::unique_lock<std::recursive_mutex> lock();
    // The running process's session (the lock held), made when first needed:
    // it lives while a client uses it.
    static std::shared_ptr<HttpSession> current();

    HttpSession(HttpSession const&) = delete;
    HttpSession& operator=(HttpSession const&) = delete;
    ~HttpSession();

    CURLM* multi() const { return m_multi; }
    // Whether the session was made in another process (a fork's parent),
    // which owns its connections.
    bool foreign() const;
    // In a fork's child, before any handle of the session runs: puts an
    // unconnected socket in place of this process's descriptor of each
    // connection, so that nothing the client library sends or closes on them
    // (a TLS close, a dropped request) reaches the peer. False when the
    // handles must never run again: a number of a connection or of the multi
    // handle's own descriptors no longer names what it named at the fork (the
    // child closed it, and may have opened something else under it), those
    // descriptors are unknown, or a socket could not be put in place; the
    // descriptors that are still this process's are closed then, once.
    bool leave();

    void joined(); // a client begins to use the session
    void parted(); // and stops
    // A connection's socket opened (the session records it, for a fork's
    // child to tell it again) and closed.
    void opened(int fd);
    static int closeSocket(void* session, curl_socket_t socket);

private:
    HttpSession();
    // A connection's descriptor and the identity of its socket, by which a
    // fork's child tells whether the number still names it.
    struct Socket
    {
        int fd;
        dev_t device;
        ino_t inode;
        bool intact() const;
    };
    static bool identify(int fd, Socket& s);
    void findOwn(std::vector<int> const& before);

    CURLM* m_multi = nullptr;
    pid_t m_process = 0;
    std::vector<Socket> m_sockets; // the connections
    std::vector<Socket> m_own;     // the multi handle's own descriptors (a wakeup pair)
    bool m_ownKnown = false;       // whether m_own holds all of them
    long m_clients = 0;
    enum class Parting
    {
        NOT_YET,
        LEFT,
        ABANDONED
    } m_parting = Parting::NOT_YET;
};

} // namespace quelbo::detail
