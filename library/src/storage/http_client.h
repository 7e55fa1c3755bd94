// The HTTP client under the HTTP stores and uploads (private to the library):
// one libcurl easy handle driven through the process's session (its multi
// handle, shared by every client), so a transfer can stop whenever the caller
// has what it asked for and go on at its next call, on the caller's thread and
// without threads of its own. Every wait is watched: a peer that moves
// nothing, or too little, ends the request with Error.
#pragma once
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "quelbo/http_headers.h"
#include "quelbo/random_access.h"
#include "quelbo/uri.h"
#include "storage/access_detail.h"
#include "storage/http_session.h"

namespace quelbo::detail {

// Error when a request text would carry CR, LF or NUL into the request.
void checkRequestText(std::string const& text, char const* what);

// A text a peer sent, as a message may quote it: printable ASCII only, cut
// short when long.
std::string shownText(std::string const& text);

// The length of the body that the headers announce (Content-Length), -1 when
// they announce none; InvalidArgument for a value that is no length, or two
// different ones. A request with a body frames it by that length, else in
// chunks; one without (bodyless) refuses any announcement of a body, which
// would have the server wait for it: a Transfer-Encoding, or a length other
// than 0.
int64_t announcedLength(HTTPHeaders const& headers, bool bodyless);

// "bytes first-last/total" ("*" for an unknown total, "*/total" for an
// unsatisfiable range). A total of 2^64 or more is no total: present stays
// false, and totalTooLarge says why.
struct ContentRange
{
    bool present = false, satisfied = false, totalKnown = false, totalTooLarge = false;
    uint64_t first = 0, last = 0, total = 0;
    void parse(std::string s);
};

// Decides when a request is going nowhere. Time counts from the start of
// each call; the limits hold for all its requests, heads included.
class Watchdog
{
public:
    static constexpr int kStallSeconds = 15;        // nothing at all from or to the peer
    static constexpr int kWindowSeconds = 30;       // each window of a call must move
    static constexpr uint64_t kWindowBytes = 32768; // this many body bytes, or answer a request whole

    void start();                 // a call begins
    void request();               // a new request: its counts start from zero
    void heard(std::size_t n);    // bytes of a response head
    void moved(uint64_t counted); // body bytes of the request so far, both ways
    void answered();              // a request ended with its whole answer
    // Empty while the request may go on, else what went wrong.
    std::string const& verdict() const { return m_verdict; }

private:
    using Clock = std::chrono::steady_clock;
    void judge();
    Clock::time_point m_lastSign, m_windowStart;
    uint64_t m_body = 0, m_counted = 0, m_windowBody = 0, m_answers = 0, m_windowAnswers = 0;
    std::string m_verdict;
};

// One request at a time over one connection, kept for the next request (in
// the session's pool, where another client may take it while this one asks
// nothing). The connection belongs to the process that opened it: used in
// another one (a fork's child), the client leaves it to its owner and goes on
// in that process's session.
class HttpClient
{
public:
    // A call of the client's owner (a read, a write): every use of the client
    // happens within one. It holds the session's lock, moves the client to
    // the running process when a fork's child uses it (moved() tells), and
    // starts the watchdog; at its end the open transfer, if any, is held
    // still until the next call, so that nothing arrives for the client, nor
    // is judged, while other clients' transfers are driven.
    class Call
    {
    public:
        explicit Call(HttpClient& client);
        ~Call();
        Call(Call const&) = delete;
        Call& operator=(Call const&) = delete;
        bool moved() const { return m_moved; }

    private:
        std::unique_lock<std::recursive_mutex> m_lock;
        HttpClient& m_client;
        bool m_moved = false;
    };

    // What one receive may take from the socket: large enough for few calls,
    // small enough to stay in the processor's cache on its way to the reader.
    static constexpr std::size_t kReceiveBuffer = 512 * 1024;

    HttpClient(Uri const& uri, std::string const& method, HTTPHeaders const& headers, bool follow);
    HttpClient(HttpClient const&) = delete;
    HttpClient& operator=(HttpClient const&) = delete;
    ~HttpClient();

    template <class V>
    void set(CURLoption option, V value)
    {
        if (curl_easy_setopt(m_curl, option, value) != CURLE_OK)
            throw Error("HTTP: the client refused an option for '" + m_shown + "'");
    }
    void addHeader(std::string const& line); // before the first request
    // The header of that name as given, in place of the caller's ones.
    void setHeader(std::string const& name, std::string const& value);
    void dropHeader(std::string const& name); // none of that name
    void useHeaders();                        // the request headers as given and added

    // Whether the client was made in another process (a fork's parent), which
    // owns its connection.
    bool foreign() const { return m_session->foreign(); }

    bool begin(); // starts a request with the options set; false when it cannot
    // Runs the request until done() or until() holds, or until the watchdog
    // ends it.
    template <class Until>
    void pump(Until until)
    {
        while (!m_done && !until()) {
            advance();
            if (!m_done && !until())
                wait();
        }
    }
    bool done() const { return m_done; }
    CURLcode result() const { return m_result; }
    void cancel(); // drops the request (and its connection when unfinished)
    void paused(); // a callback returns its pause
    void resume(); // goes on after a pause: held bytes arrive now

    long status() const;
    // Response headers of the last response, without their line ends.
    std::string const& contentRange() const { return m_contentRange; }
    // The name of a header of those that the last response gave twice with
    // different values (it contradicts itself: which one holds is unknown);
    // empty when none.
    std::string const& contradicted() const { return m_contradicted; }
    std::string const& etag() const { return m_etag; }
    std::string const& lastModified() const { return m_lastModified; }
    std::string const& method() const { return m_method; }
    std::string const& shown() const { return m_shown; }
    CURL* curl() const { return m_curl; }

    // Error "HTTP <method> '<url>': <what>".
    [[noreturn]] void raise(std::string const& what) const;
    // Error naming the request, its final status and the client's reason.
    [[noreturn]] void fail(std::string const& what, CURLcode res = CURLE_OK) const;
    // Error when the request got no final answer or one other than a
    // success (its status and reason). A transfer that failed first names
    // its failure (a TLS one, too many redirects, a redirect's target that
    // cannot be parsed or reached or has another scheme), else `unanswered`
    // with the client's reason.
    void checkAnswer(CURLcode res, char const* unanswered = "no answer") const;
    // Whether the watchdog ended the request, and Error with its verdict if so.
    bool stopped() const { return !m_watch.verdict().empty(); }
    void checkWatchdog() const;

private:
    bool finalAnswer(long code, CURLcode res) const;
    std::string reason(CURLcode res) const;
    void advance();
    void wait();
    void hold();
    bool moved();
    void release();
    void dropHandle();
    void keepOnly(std::string const& name);
    static size_t header(char* data, size_t one, size_t n, void* self);
    void keepHeader(std::string& field, char const* name, std::string value);
    static int progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);
    static curl_socket_t openSocket(void* self, curlsocktype, curl_sockaddr* address);

    std::shared_ptr<HttpSession> m_session;
    CURL* m_curl = nullptr;
    curl_slist* m_headers = nullptr;
    std::string m_url, m_shown, m_method, m_contentRange, m_etag, m_lastModified, m_contradicted;
    char m_error[CURL_ERROR_SIZE] = {0};
    Watchdog m_watch;
    int m_calls = 0;       // calls of the owner under way (one, or one within another)
    int m_socketError = 0; // why the system gave no socket for the last request
    bool m_active = false, m_done = false, m_follow = false;
    bool m_paused = false;    // the transfer waits for resume()
    bool m_holding = false;   // held whole between calls
    bool m_headEnded = false; // the last response's head arrived whole
    bool m_ownWords = true;   // the client's reasons may quote the host and port
    CURLcode m_result = CURLE_OK;
};

// A read-only store over the resource, read by range requests.
std::shared_ptr<RandomAccess> openHttpStore(Uri const& uri, std::string const& method, HTTPHeaders const& headers,
                                            Place place);

} // namespace quelbo::detail
