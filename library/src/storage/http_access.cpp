// HTTP(S) uploads in chunked encoding and the HTTP site storage; the stores
// read by range requests are in http_store.cpp.
#include <algorithm>
#include <cstring>

#include "quelbo/access_factory.h"
#include "storage/access_detail.h"
#include "storage/http_client.h"
#include "storage/lineage.h"
#include "storage/shown_uri.h"

namespace quelbo {

using SCap = StreamAccessCapability;
using detail::Place;

namespace {

// An upload: written bytes go out as the body of one request, which pauses
// between writes; flush ends the request. The body goes in chunks, or, when
// the caller's headers announce its length, as that many bytes: writes past
// it are refused, and so is a flush before it.
class HttpUpload : public StreamAccess, public detail::WritesThrough
{
public:
    HttpUpload(Uri const& uri, std::string const& method, HTTPHeaders const& headers, Place place)
        : StreamAccess(std::move(place.storage), std::move(place.id)), m_http(uri, method, headers, false),
          m_length(detail::announcedLength(headers, false))
    {
        // the body's framing, whatever the caller's headers say of it: the
        // length they announce (sent by the client), else chunks
        m_http.dropHeader("Transfer-Encoding");
        if (m_length < 0) {
            m_http.setHeader("Transfer-Encoding", "chunked");
        } else {
            m_http.dropHeader("Content-Length");
            m_http.set(CURLOPT_INFILESIZE_LARGE, curl_off_t(m_length));
        }
        m_http.addHeader("Expect:");
        m_http.useHeaders();
        m_http.set(CURLOPT_UPLOAD, 1L);
        if (method != "PUT")
            m_http.set(CURLOPT_CUSTOMREQUEST, method.c_str());
        m_http.set(CURLOPT_READFUNCTION, &HttpUpload::supply);
        m_http.set(CURLOPT_READDATA, this);
        m_http.set(CURLOPT_WRITEFUNCTION, &HttpUpload::answerBody);
        m_http.set(CURLOPT_WRITEDATA, this);
        detail::HttpClient::Call const call(m_http);
        begin();
    }
    ~HttpUpload() override
    {
        if (!m_http.foreign() && !m_finished && !m_failed) {
            try {
                detail::HttpClient::Call const call(m_http);
                end(); // what was written is still sent
            } catch (Error const& e) {
                detail::reportUndelivered(e); // the server refused it: say so
            } catch (...) {
            }
        }
    }

    StreamAccessCapabilitySet capabilities() const override { return StreamAccessCapabilitySet(SCap::WRITE); }
    bool good() const override { return !m_failed; }
    bool eof() const override { return false; }
    bool fail() const override { return m_failed; }
    std::size_t read(std::size_t, uint8_t*) override { detail::missingCapability("HTTP upload", "read"); }
    uint8_t peek() override { detail::missingCapability("HTTP upload", "peek"); }
    std::size_t write(std::size_t size, const uint8_t* src) override
    {
        detail::HttpClient::Call const call(m_http);
        own(call);
        needOpen();
        if (!size)
            return 0;
        if (m_length >= 0 && size > uint64_t(m_length) - m_handed)
            m_http.raise("the body would be longer than its Content-Length of " + std::to_string(m_length) +
                         " bytes: " + std::to_string(m_handed) + " written, " + std::to_string(size) + " more given");
        struct Lent
        {
            HttpUpload& u;
            ~Lent() { u.m_pending = nullptr, u.m_pendingSize = u.m_sent = 0; } // the caller's bytes, no longer
        } lent{*this};
        m_pending = src; // handed to the client as it asks, never copied whole
        m_pendingSize = size;
        m_sent = 0;
        m_waiting = false;
        m_http.resume();
        drive([this] { return m_sent == m_pendingSize && (m_waiting || complete()); });
        if (m_http.done() && !complete())
            finished("the server ended the upload early");
        return size;
    }
    void flush() override
    {
        detail::HttpClient::Call const call(m_http);
        own(call);
        needOpen();
        if (!complete() && m_length >= 0)
            m_http.raise(shortBody());
        end();
    }
    std::size_t tell() override { detail::missingCapability("HTTP upload", "tell"); }
    void seek(int64_t, SeekOrigin) override { detail::missingCapability("HTTP upload", "seek"); }

private:
    // The body's bytes as the client sends them, then its end. An answer
    // that came before the end (the server did not wait for the whole body)
    // stops the request: the upload failed, whatever the answer says. (The
    // client also stops sending by itself, without asking here, when such an
    // answer came whole and the server closes the connection.)
    static size_t supply(char* buffer, size_t one, size_t n, void* self)
    {
        auto* s = static_cast<HttpUpload*>(self);
        if (s->m_http.status() >= 200) {
            s->m_early = true;
            return CURL_READFUNC_ABORT;
        }
        std::size_t room = one * n, left = s->m_pendingSize - s->m_sent;
        if (left) {
            std::size_t k = std::min(room, left);
            std::memcpy(buffer, s->m_pending + s->m_sent, k);
            s->m_sent += k;
            s->m_handed += k;
            s->m_ended = s->complete(); // the client asks no more
            return k;
        }
        if (s->m_ending) {
            s->m_ended = true;
            return 0; // the last chunk
        }
        s->m_waiting = true;
        s->m_http.paused();
        return CURL_READFUNC_PAUSE;
    }
    // The answer's body: an upload needs only the answer's status, so the
    // request ends at the body's first bytes rather than wait for a body that
    // may never end.
    static size_t answerBody(char*, size_t, size_t, void* self)
    {
        static_cast<HttpUpload*>(self)->m_answered = true;
        return 0;
    }

    // Whether the body announced by its length went whole to the client.
    bool complete() const { return m_length >= 0 && m_handed == uint64_t(m_length); }
    std::string shortBody() const
    {
        return "the body is " + std::to_string(m_handed) + " bytes, shorter than its Content-Length of " +
               std::to_string(m_length) + " bytes";
    }

    // Starts the request: connects and sends its head, so that a refused
    // connection fails here (but for a body announced empty, whose request
    // goes at the flush).
    void begin()
    {
        m_handed = 0;
        if (!m_http.begin())
            throw Error("HTTP: cannot start the upload to '" + m_http.shown() + "'");
        m_waiting = false;
        drive([this] { return m_waiting || complete(); });
        if (m_http.done())
            finished("the server ended the upload before it began");
    }

    // Used in a fork's child while the parent's request is open: the request
    // is the parent's, and what this process writes goes in a request of its
    // own. An upload finished before the fork stays finished.
    void own(detail::HttpClient::Call const& call)
    {
        if (call.moved() && !m_ending && !m_failed)
            begin();
    }

    // A body announced by its length may have been answered before the
    // flush: the flush still tells how.
    void needOpen() const
    {
        if ((m_http.done() && !complete()) || m_failed || m_ending)
            throw Error("HTTP " + m_http.method() + " '" + m_http.shown() + "': the upload is already finished");
    }

    template <class Until>
    void drive(Until until)
    {
        try {
            m_http.pump(until);
        } catch (...) {
            m_failed = true;
            throw;
        }
    }

    // Ends the request; one whose announced body is not whole is dropped
    // instead, so that the server never takes it as a whole body.
    void end()
    {
        m_ending = true;
        if (m_length >= 0 && !complete()) {
            m_failed = true;
            m_http.cancel();
            m_http.raise(shortBody());
        }
        m_http.resume();
        drive([] { return false; });
        finished("the upload did not complete");
    }

    // The request is over: only a complete transfer whose 2xx answer came
    // after the whole body went out succeeds. `early` says what happened
    // when it ended before the upload did.
    void finished(char const* early)
    {
        m_finished = true;
        long status = m_http.status();
        CURLcode res = m_http.result();
        if (m_answered && res == CURLE_WRITE_ERROR)
            res = CURLE_OK;                   // ended at the answer's body, which is not read
        // answered before the body ended; one framed by its length ends with
        // its last byte handed over (the client asks none of an empty one)
        bool const cut = m_early || !(m_ended || complete());
        if (res != CURLE_OK || status < 200 || status > 299 || cut)
            m_failed = true;
        m_http.checkWatchdog();
        m_http.checkAnswer(res, early);
        if (cut)
            m_http.fail(m_early || m_ending ? "the server ended the upload early" : early);
        if (res != CURLE_OK)
            m_http.fail(early, res);
    }

    detail::HttpClient m_http;
    int64_t const m_length;             // the body's, as announced; -1: sent in chunks
    uint8_t const* m_pending = nullptr; // what the write being made hands over
    std::size_t m_pendingSize = 0, m_sent = 0;
    uint64_t m_handed = 0; // bytes of the body handed to the client
    bool m_waiting = false, m_ending = false, m_failed = false;
    bool m_ended = false;    // the body's end went out
    bool m_early = false;    // an answer came before it
    bool m_answered = false; // the answer's body began
    bool m_finished = false; // the request's end was looked at
};

// ------------------------------------------------------------- site storage

class HttpSite : public DataStorage, public detail::SecretSource, public std::enable_shared_from_this<HttpSite>
{
public:
    explicit HttpSite(Uri const& uri) : m_base(uri.scheme() + "://" + uri.authority() + "/"), m_full(m_base)
    {
        // As the whole URI shows, whose hidden part may reach past the
        // authority as parsed: up to where its path would begin.
        std::string const text = uri.toString(), shown = detail::shownUri(text);
        m_source = shown.substr(0, shown.find_first_of("/?#", shown.find("//") + 2)) + "/";
        m_pathHidden = detail::hidesPastAuthority(text, m_base.substr(0, m_base.size() - 1));
        if (m_pathHidden)
            m_full = text; // what may be a password's is in the path: sites apart in it are apart
    }
    // Whether the path of the URI the site was made from may hold a
    // password's part: its resource is then named by what is shown of it.
    bool pathHidden() const { return m_pathHidden; }
    std::shared_ptr<StreamAccess> openStreamAccess(std::string const& id, AccessCapabilities caps) override
    {
        Uri uri = resource(id);
        switch (caps) {
        case AccessCapabilities::READ_ONLY:
            return StreamAccessFactory::fromRandomAccess(
                detail::openHttpStore(uri, "GET", HTTPHeaders(), Place{shared_from_this(), id}));
        case AccessCapabilities::WRITE_ONLY:
            return std::make_shared<HttpUpload>(uri, "POST", HTTPHeaders(), Place{shared_from_this(), id});
        case AccessCapabilities::READ_WRITE:
            throw Error("openStreamAccess: an HTTP resource cannot be read and written");
        }
        throw InvalidArgument("openStreamAccess: unknown capabilities " + std::to_string(int32_t(caps)));
    }
    std::shared_ptr<RandomAccess> openRandomAccess(std::string const& id, AccessCapabilities caps) override
    {
        Uri uri = resource(id);
        switch (caps) {
        case AccessCapabilities::READ_ONLY:
            return detail::openHttpStore(uri, "GET", HTTPHeaders(), Place{shared_from_this(), id});
        case AccessCapabilities::WRITE_ONLY:
        case AccessCapabilities::READ_WRITE:
            throw Error("openRandomAccess: an HTTP resource can only be read");
        }
        throw InvalidArgument("openRandomAccess: unknown capabilities " + std::to_string(int32_t(caps)));
    }
    std::string const& source() const override { return m_source; }
    std::string const& fullSource() const override { return m_full; }

private:
    Uri resource(std::string const& id) const
    {
        detail::checkRequestText(id, "the resource id");
        return Uri(m_base + (!id.empty() && id[0] == '/' ? id.substr(1) : id));
    }
    std::string m_base;   // with the credentials the requests carry
    std::string m_full;   // the name of the site's resources, never shown
    std::string m_source; // as shown
    bool m_pathHidden = false;
};

Place siteOf(Uri const& uri)
{
    auto site = std::make_shared<HttpSite>(uri);
    std::string id = uri.pathAndQuery();
    if (site->pathHidden()) {
        std::size_t const at = id.rfind('@');
        id = "***" + (at == std::string::npos ? std::string() : id.substr(at));
    }
    return {std::move(site), id.empty() ? "/" : id};
}

} // namespace

std::shared_ptr<RandomAccess> RandomAccessFactory::openHTTPRead(Uri const& uri, std::string const& method,
                                                                HTTPHeaders const& headers)
{
    return detail::openHttpStore(uri, method, headers, siteOf(uri));
}

std::shared_ptr<StreamAccess> StreamAccessFactory::openHTTPWrite(Uri const& uri, std::string const& method,
                                                                 HTTPHeaders const& headers)
{
    return std::make_shared<HttpUpload>(uri, method, headers, siteOf(uri));
}

} // namespace quelbo
