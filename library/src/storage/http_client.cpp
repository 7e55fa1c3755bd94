// The HTTP client: request checks, the watchdog and the transfer driver.
#include "storage/http_client.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "quelbo/error.h"
#include "storage/shown_uri.h"

namespace quelbo::detail {

namespace {

constexpr long kConnectSeconds = 10; // connecting may take this long
constexpr long kMaxRedirects = 5;
constexpr int kPollMilliseconds = 250; // the watchdog looks at least this often

void globalInit()
{
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    if (!done)
        throw Error("HTTP: the client library could not be initialised");
}

void checkRequest(Uri const& uri, std::string const& method, HTTPHeaders const& headers)
{
    std::string scheme = uri.scheme();
    if (scheme != "http" && scheme != "https")
        throw InvalidArgument("HTTP: unsupported scheme '" + scheme + "'");
    checkRequestText(method, "the method");
    if (method.empty() || method.find_first_of(" \t") != std::string::npos)
        throw InvalidArgument("HTTP: invalid method '" + method + "'");
    for (std::size_t i = 0; i < headers.size(); ++i) {
        HTTPHeaders::Entry e = headers.at(i);
        checkRequestText(e.name, "a header name");
        checkRequestText(e.value, "a header value");
        if (e.name.empty() || e.name.find_first_of(":; \t") != std::string::npos)
            throw InvalidArgument("HTTP: invalid header name '" + e.name + "'");
    }
}

// A request header as the client library takes it. It reads "Name:" with
// nothing but blanks after it as "send no such header", and "Name;" as the
// header with an empty value: a value of blanks is an empty one.
std::string headerLine(std::string const& name, std::string const& value)
{
    if (value.find_first_not_of(" \t") == std::string::npos)
        return name + ";";
    return name + ": " + value;
}

// Whether a header line ("Name: value" or "Name;") is of that name.
bool named(char const* line, std::string const& name)
{
    std::size_t const n = std::strcspn(line, ":;");
    return n == name.size() && line[n] && ::strncasecmp(line, name.c_str(), n) == 0;
}

bool startsWithNoCase(char const* data, std::size_t n, char const* prefix)
{
    std::size_t k = std::strlen(prefix);
    if (n < k)
        return false;
    for (std::size_t i = 0; i < k; ++i)
        if (std::tolower(static_cast<unsigned char>(data[i])) != prefix[i])
            return false;
    return true;
}

// A response header's value: its text after the name, without the spaces
// around it and the line end.
std::string headerValue(char const* data, std::size_t n, std::size_t nameLength)
{
    std::size_t first = nameLength;
    while (first < n && (data[first] == ' ' || data[first] == '\t'))
        ++first;
    std::size_t end = n;
    while (end > first && std::isspace(static_cast<unsigned char>(data[end - 1])))
        --end;
    return std::string(data + first, end - first);
}

// The decimal number at i, its digits passed over; false when there is none,
// or when it is 2^64 or more (`tooLarge` then).
bool number(std::string const& s, std::size_t& i, uint64_t& out, bool* tooLarge = nullptr)
{
    std::size_t start = i;
    uint64_t v = 0;
    bool over = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        unsigned d = unsigned(s[i] - '0');
        over = over || v > (UINT64_MAX - d) / 10;
        v = v * 10 + d;
        ++i;
    }
    out = v;
    if (tooLarge)
        *tooLarge = over;
    return i > start && !over;
}

} // namespace

// Request texts travel into the request as they are: CR, LF and NUL would
// let a caller inject headers or requests.
void checkRequestText(std::string const& text, char const* what)
{
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw InvalidArgument(std::string("HTTP: ") + what + " holds CR, LF or NUL");
}

int64_t announcedLength(HTTPHeaders const& headers, bool bodyless)
{
    int64_t length = -1;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        HTTPHeaders::Entry const e = headers.at(i);
        std::string value = e.value;
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        if (::strcasecmp(e.name.c_str(), "Transfer-Encoding") == 0 && bodyless)
            throw InvalidArgument("HTTP: the request has no body, yet its header 'Transfer-Encoding: " + value +
                                  "' announces one");
        if (::strcasecmp(e.name.c_str(), "Content-Length") != 0)
            continue;
        uint64_t n = 0;
        std::size_t at = 0;
        if (!number(value, at, n) || at != value.size() || n > uint64_t(INT64_MAX))
            throw InvalidArgument("HTTP: invalid Content-Length '" + value + "'");
        if (length >= 0 && uint64_t(length) != n)
            throw InvalidArgument("HTTP: two different Content-Length headers, " + std::to_string(length) + " and " +
                                  value);
        if (bodyless && n)
            throw InvalidArgument("HTTP: the request has no body, yet its header 'Content-Length: " + value +
                                  "' announces one");
        length = int64_t(n);
    }
    return length;
}

void ContentRange::parse(std::string s)
{
    *this = ContentRange();
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    if (!startsWithNoCase(s.data() + i, s.size() - i, "bytes "))
        return; // the unit is case-insensitive
    i += 6;
    if (i < s.size() && s[i] == '*') {
        ++i;
    } else {
        if (!number(s, i, first) || i >= s.size() || s[i] != '-')
            return;
        ++i;
        if (!number(s, i, last) || last < first)
            return;
        satisfied = true;
    }
    if (i >= s.size() || s[i] != '/')
        return;
    ++i;
    if (i < s.size() && s[i] == '*' && i + 1 == s.size())
        totalKnown = false;
    else if (!number(s, i, total, &totalTooLarge) || i != s.size()) {
        totalTooLarge = totalTooLarge && i == s.size();
        return;
    } else
        totalKnown = true;
    present = true;
}

// ------------------------------------------------------------------ watchdog

void Watchdog::start()
{
    m_lastSign = m_windowStart = Clock::now();
    m_windowBody = m_body;
    m_windowAnswers = m_answers;
    m_verdict.clear();
}

void Watchdog::request()
{
    m_counted = 0;
}

void Watchdog::heard(std::size_t n)
{
    if (n)
        m_lastSign = Clock::now();
    judge();
}

void Watchdog::moved(uint64_t counted)
{
    if (counted != m_counted) {
        m_body += counted > m_counted ? counted - m_counted : counted;
        m_counted = counted;
        m_lastSign = Clock::now();
    }
    judge();
}

void Watchdog::answered()
{
    ++m_answers;
    m_lastSign = Clock::now();
}

// A head that keeps coming, interim answers without end or a body that
// trickles all keep the stall rule quiet; a window is filled by body bytes,
// or by a request answered whole: a link that answers every request, however
// late and however short the answers, is not slow.
void Watchdog::judge()
{
    if (!m_verdict.empty())
        return;
    Clock::time_point now = Clock::now();
    if (now - m_lastSign >= std::chrono::seconds(kStallSeconds)) {
        m_verdict = "stalled: no progress for " + std::to_string(kStallSeconds) + " s";
    } else if (now - m_windowStart >= std::chrono::seconds(kWindowSeconds)) {
        uint64_t moved = m_body - m_windowBody;
        if (moved < kWindowBytes && m_answers == m_windowAnswers)
            m_verdict = "too slow: " + std::to_string(moved) + " body bytes in " + std::to_string(kWindowSeconds) +
                        " s, fewer than " + std::to_string(kWindowBytes) + ", and no answer came whole";
        m_windowStart = now;
        m_windowBody = m_body;
        m_windowAnswers = m_answers;
    }
}

// -------------------------------------------------------------------- client

HttpClient::HttpClient(Uri const& uri, std::string const& method, HTTPHeaders const& headers, bool follow)
    : m_url(uri.toString()), m_shown(shownUri(m_url)), m_method(method), m_follow(follow)
{
    // The host and port the client names in its reasons may be a password's.
    m_ownWords = !hidesPastAuthority(m_url, uri.scheme() + "://" + uri.authority());
    checkRequest(uri, method, headers);
    globalInit();
    auto const lock = HttpSession::lock();
    m_session = HttpSession::current();
    m_curl = curl_easy_init();
    if (!m_curl)
        throw std::bad_alloc();
    m_session->joined();
    try {
        for (std::size_t i = 0; i < headers.size(); ++i) {
            HTTPHeaders::Entry e = headers.at(i);
            addHeader(headerLine(e.name, e.value));
        }
        set(CURLOPT_URL, m_url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        set(CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
        set(CURLOPT_MAXREDIRS, kMaxRedirects);
        set(CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
        set(CURLOPT_BUFFERSIZE, long(kReceiveBuffer));
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_ERRORBUFFER, m_error);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        if (char const* ca = std::getenv("SSL_CERT_FILE"); ca && *ca)
            set(CURLOPT_CAINFO, ca);
        set(CURLOPT_HEADERFUNCTION, &HttpClient::header);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_XFERINFOFUNCTION, &HttpClient::progress);
        set(CURLOPT_XFERINFODATA, this);
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_PRIVATE, static_cast<void*>(this));
        set(CURLOPT_OPENSOCKETFUNCTION, &HttpClient::openSocket);
        set(CURLOPT_OPENSOCKETDATA, this);
        // the pool closes a connection when it likes, the client gone or not
        set(CURLOPT_CLOSESOCKETFUNCTION, &HttpSession::closeSocket);
        set(CURLOPT_CLOSESOCKETDATA, m_session.get());
    } catch (...) {
        release();
        throw;
    }
}

HttpClient::~HttpClient()
{
    auto const lock = HttpSession::lock();
    release();
}

void HttpClient::release()
{
    dropHandle();
    curl_slist_free_all(m_headers);
    m_headers = nullptr;
}

HttpClient::Call::Call(HttpClient& client) : m_lock(HttpSession::lock()), m_client(client)
{
    if (!m_client.m_calls) { // a call within a call keeps its limits
        m_moved = m_client.moved();
        m_client.m_watch.start();
    }
    ++m_client.m_calls;
}

HttpClient::Call::~Call()
{
    if (--m_client.m_calls == 0)
        m_client.hold();
}

void HttpClient::addHeader(std::string const& line)
{
    curl_slist* l = curl_slist_append(m_headers, line.c_str());
    if (!l)
        throw std::bad_alloc();
    m_headers = l;
}

void HttpClient::setHeader(std::string const& name, std::string const& value)
{
    keepOnly(name);
    addHeader(headerLine(name, value));
}

void HttpClient::dropHeader(std::string const& name)
{
    keepOnly(name);
}

// The header lines but those of that name.
void HttpClient::keepOnly(std::string const& name)
{
    curl_slist* kept = nullptr;
    try {
        for (curl_slist* l = m_headers; l; l = l->next) {
            if (named(l->data, name))
                continue;
            curl_slist* grown = curl_slist_append(kept, l->data);
            if (!grown)
                throw std::bad_alloc();
            kept = grown;
        }
    } catch (...) {
        curl_slist_free_all(kept);
        throw;
    }
    curl_slist_free_all(m_headers);
    m_headers = kept;
}

void HttpClient::useHeaders()
{
    set(CURLOPT_HTTPHEADER, m_headers);
}

bool HttpClient::begin()
{
    cancel();
    m_done = false;
    m_result = CURLE_OK;
    m_contentRange.clear();
    m_error[0] = 0;
    m_socketError = 0;
    m_headEnded = false;
    m_watch.request();
    m_active = curl_multi_add_handle(m_session->multi(), m_curl) == CURLM_OK;
    return m_active;
}

// Drives the session's transfers: those of other clients are held still
// between their calls, but a request may end meanwhile whoever drives (the
// server closed it): its end goes to its own client.
void HttpClient::advance()
{
    int running = 0;
    if (curl_multi_perform(m_session->multi(), &running) != CURLM_OK)
        throw Error("HTTP " + m_method + " '" + m_shown + "': the transfer broke down");
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_session->multi(), &queued)) {
        char* client = nullptr;
        if (msg->msg != CURLMSG_DONE || curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &client) != CURLE_OK ||
            !client)
            continue;
        auto* c = reinterpret_cast<HttpClient*>(client);
        c->m_done = true;
        c->m_result = msg->data.result;
        if (c->m_result == CURLE_OK)
            c->m_watch.answered();
    }
}

void HttpClient::wait()
{
    curl_multi_poll(m_session->multi(), nullptr, 0, kPollMilliseconds, nullptr);
}

void HttpClient::cancel()
{
    if (m_active)
        curl_multi_remove_handle(m_session->multi(), m_curl);
    m_active = m_paused = m_holding = false;
}

void HttpClient::paused()
{
    m_paused = true;
}

void HttpClient::resume()
{
    if (!m_paused)
        return;
    m_paused = m_holding = false;
    CURLcode res = curl_easy_pause(m_curl, CURLPAUSE_CONT);
    if (res != CURLE_OK && !m_done) {
        m_done = true;
        m_result = res;
    }
}

// Both ways: an upload waiting for its next write may be answered meanwhile.
void HttpClient::hold()
{
    if (!m_active || m_done || m_holding)
        return;
    if (curl_easy_pause(m_curl, CURLPAUSE_ALL) == CURLE_OK)
        m_paused = m_holding = true;
}

long HttpClient::status() const
{
    long code = 0;
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

void HttpClient::checkWatchdog() const
{
    if (!m_watch.verdict().empty())
        fail(m_watch.verdict());
}

size_t HttpClient::header(char* data, size_t one, size_t n, void* self)
{
    auto* c = static_cast<HttpClient*>(self);
    std::size_t bytes = one * n;
    if (startsWithNoCase(data, bytes, "http/")) {
        // a new response (an interim one, or after a redirect)
        c->m_contentRange.clear();
        c->m_etag.clear();
        c->m_lastModified.clear();
        c->m_contradicted.clear();
        c->m_headEnded = false;
    } else if (headerValue(data, bytes, 0).empty()) {
        c->m_headEnded = true; // the blank line after a head
    } else if (startsWithNoCase(data, bytes, "content-range:")) {
        c->keepHeader(c->m_contentRange, "Content-Range", headerValue(data, bytes, 14));
    } else if (startsWithNoCase(data, bytes, "etag:")) {
        c->keepHeader(c->m_etag, "ETag", headerValue(data, bytes, 5));
    } else if (startsWithNoCase(data, bytes, "last-modified:")) {
        c->keepHeader(c->m_lastModified, "Last-Modified", headerValue(data, bytes, 14));
    }
    if (!c->m_calls)
        return bytes; // judged in the owner's calls only
    c->m_watch.heard(bytes);
    return c->m_watch.verdict().empty() ? bytes : 0;
}

// Each of these headers is one value: a second line of it repeating the
// first is harmless, one that differs makes the response contradict itself.
void HttpClient::keepHeader(std::string& field, char const* name, std::string value)
{
    if (!field.empty() && value != field && m_contradicted.empty())
        m_contradicted = name;
    field = std::move(value);
}

int HttpClient::progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto* c = static_cast<HttpClient*>(self);
    if (!c->m_calls)
        return 0; // asked while another client's transfer is driven
    c->m_watch.moved(uint64_t(dlnow) + uint64_t(ulnow));
    return c->m_watch.verdict().empty() ? 0 : 1;
}

} // namespace quelbo::detail
