// The HTTP clients' session: one a process, under one lock. Its connections
// belong to the process that opened them: a fork's child that uses a client
// parts the session it inherited from the connections and goes on in a
// session of its own. The child's descriptors are its own: one it closed and
// whose number now names something else (a file, another socket) is never
// touched again.
#include "storage/http_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <new>

#include "storage/http_client.h"
#include "storage/process.h"

namespace quelbo::detail {

namespace {

// A fork waits for the call that holds the lock; the child, whose thread
// is not the one that took it, finds a new one.
std::recursive_mutex& sessionLock()
{
    // Never destroyed: a client may be let go at exit, after the statics.
    static std::recursive_mutex* const made = [] {
        auto* m = new std::recursive_mutex;
        ::pthread_atfork([] { sessionLock().lock(); }, [] { sessionLock().unlock(); },
                         [] { new (&sessionLock()) std::recursive_mutex; });
        return m;
    }();
    return *made;
}

// The numbers of the descriptors open now, sorted; false when they cannot
// be listed.
bool openNumbers(std::vector<int>& out)
{
    out.clear();
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return false;
    int const own = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long const n = std::strtol(e->d_name, &end, 10);
        if (e->d_name[0] != '.' && end && !*end && n != own)
            out.push_back(int(n));
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return true;
}

bool localSocket(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.ss_family == AF_UNIX;
}

} // namespace

std::unique_lock<std::recursive_mutex> HttpSession::lock()
{
    return std::unique_lock<std::recursive_mutex>(sessionLock());
}

std::shared_ptr<HttpSession> HttpSession::current()
{
    static auto* const kept = new std::weak_ptr<HttpSession>(); // never destroyed, as the lock
    std::shared_ptr<HttpSession> session = kept->lock();
    if (!session || session->foreign()) {
        session.reset(new HttpSession());
        *kept = session;
    }
    return session;
}

// The multi handle, and the descriptors it makes for itself: the client
// library's wakeup pair of local sockets, told apart as the local sockets
// that were not open before. They are known when they are a pair (or none);
// otherwise (another thread opened local sockets meanwhile, or the
// descriptors cannot be listed) a fork's child never frees the handle.
HttpSession::HttpSession() : m_process(currentProcess())
{
    std::vector<int> before;
    bool const listed = openNumbers(before);
    m_multi = curl_multi_init();
    if (!m_multi)
        throw std::bad_alloc();
    // one request at a time on a connection, as each client asks: a
    // response paused between its reader's calls holds no other one up
    curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, 1L);
    if (listed)
        findOwn(before);
}

void HttpSession::findOwn(std::vector<int> const& before)
{
    try {
        std::vector<int> after, made;
        if (!openNumbers(after))
            return;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(made));
        for (int fd : made) {
            Socket s{fd, 0, 0};
            if (localSocket(fd) && identify(fd, s))
                m_own.push_back(s);
        }
        m_ownKnown = m_own.empty() || m_own.size() == 2;
    } catch (std::bad_alloc const&) {
        m_own.clear();
        m_ownKnown = false;
    }
}

HttpSession::~HttpSession()
{
    if (!foreign() || leave())
        curl_multi_cleanup(m_multi);
}

bool HttpSession::foreign() const
{
    return m_process != currentProcess();
}

// Connections pooled but no longer used are closed once more of them wait
// than clients live.
void HttpSession::joined()
{
    ++m_clients;
    if (!foreign())
        curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, std::max(1L, m_clients));
}

void HttpSession::parted()
{
    --m_clients;
    if (!foreign())
        curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, std::max(1L, m_clients));
}

bool HttpSession::identify(int fd, Socket& s)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    return true;
}

bool HttpSession::Socket::intact() const
{
    Socket now{fd, 0, 0};
    return identify(fd, now) && now.device == device && now.inode == inode;
}

void HttpSession::opened(int fd)
{
    Socket s{fd, 0, 0};
    if (!identify(fd, s))
        throw std::bad_alloc();
    m_sockets.push_back(s);
}

int HttpSession::closeSocket(void* session, curl_socket_t socket)
{
    auto& sockets = static_cast<HttpSession*>(session)->m_sockets;
    sockets.erase(std::remove_if(sockets.begin(), sockets.end(), [&](Socket const& s) { return s.fd == socket; }),
                  sockets.end());
    return ::close(socket);
}

// Asked before each use of a foreign session's handles: the child may
// close and reuse numbers at any time.
bool HttpSession::leave()
{
    if (m_parting == Parting::ABANDONED)
        return false;
    bool whole = m_ownKnown;
    for (Socket const& s : m_sockets)
        whole = whole && s.intact();
    for (Socket const& s : m_own)
        whole = whole && s.intact();
    for (std::size_t i = 0; whole && m_parting == Parting::NOT_YET && i < m_sockets.size(); ++i) {
        int const dead = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Socket& s = m_sockets[i];
        whole = dead >= 0 && ::dup3(dead, s.fd, O_CLOEXEC) == s.fd && identify(s.fd, s);
        if (dead >= 0)
            ::close(dead);
    }
    if (whole) {
        m_parting = Parting::LEFT;
        return true;
    }
    m_parting = Parting::ABANDONED;
    for (Socket const& s : m_sockets)
        if (s.intact())
            ::close(s.fd);
    for (Socket const& s : m_own)
        if (s.intact())
            ::close(s.fd);
    return false;
}

} // namespace quelbo::detail

// ------------------------------------------------------ a client in a session

namespace quelbo::detail {

// Frees the easy handle, unless its session is another process's and must
// not run again; the client then leaves the session.
void HttpClient::dropHandle()
{
    if (m_curl && (!m_session->foreign() || m_session->leave())) {
        cancel();
        curl_easy_cleanup(m_curl);
    }
    m_curl = nullptr;
    m_active = m_paused = m_holding = false;
    if (m_session) {
        m_session->parted();
        m_session.reset();
    }
}

// In a fork's child: the client goes on in the child's session with a new
// handle of the same options, with no request open; the inherited one is
// parted from the connections first (HttpSession::leave).
bool HttpClient::moved()
{
    if (!m_session->foreign())
        return false;
    CURL* fresh = curl_easy_duphandle(m_curl); // the options, without connections
    if (!fresh)
        throw std::bad_alloc();
    std::shared_ptr<HttpSession> session;
    try {
        session = HttpSession::current();
    } catch (...) {
        curl_easy_cleanup(fresh);
        throw;
    }
    curl_easy_setopt(fresh, CURLOPT_CLOSESOCKETDATA, session.get());
    dropHandle();
    m_curl = fresh;
    m_session = std::move(session);
    m_session->joined();
    m_done = false;
    m_result = CURLE_OK;
    return true;
}

curl_socket_t HttpClient::openSocket(void* self, curlsocktype, curl_sockaddr* address)
{
    auto* c = static_cast<HttpClient*>(self);
    int const fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) {
        c->m_socketError = errno; // the client library would only say that it could not connect
        return CURL_SOCKET_BAD;
    }
    try {
        c->m_session->opened(fd);
    } catch (...) {
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    return fd;
}

} // namespace quelbo::detail
