// HTTP(S) stores: a resource read by range requests over one kept connection.
//
// A response is received as the caller reads it: its bytes go straight into
// the caller's buffer, the rest of a received piece waits in a bounded cache
// of received blocks, and the response stays open for the next read. A reader
// that goes on where it stopped (several may, each at its own place: streams,
// a view's bands, each plane of a planar view) gets requests that reach ahead
// of it (http_readers.h); any other read asks for exactly its bytes. The runs
// of one call (a view's) fall in pieces, runs close together, each a reader's;
// pieces of new readers that lie near each other go in one request, the gaps
// between them received and dropped. Bytes a read finds in the cache cost no
// request.
//
// The store reads one version of the resource: one of the first answer's
// validators (a strong ETag, else its Last-Modified) goes with every later
// request as a condition, and an answer saying that the resource changed (the
// condition failed, another size, another value of a validator the first
// answer carried, or no validator the store relies on) is refused before any
// of its bytes reach the caller. An answer that gives no total size ("*") is
// taken only where a validator sent as a condition vouches for the version;
// one that gives two different values of the range or of a validator is
// refused.
#include <algorithm>
#include <cstring>
#include <new>

#include "quelbo/access_factory.h"
#include "storage/access_detail.h"
#include "storage/http_blocks.h"
#include "storage/http_client.h"
#include "storage/http_readers.h"

namespace quelbo {

using RCap = RandomAccessCapability;
using detail::ContentRange;
using detail::shownText;

namespace {

using Readers = detail::SequentialReaders;

constexpr std::size_t kProbe = 64 * 1024; // the first request, which also tells the size
// Received beyond the reader before the transfer pauses
constexpr std::size_t kAheadBytes = detail::HttpClient::kReceiveBuffer;
// An unread rest of a response up to this size is received into the cache to
// keep the connection: a request for a reader in turn with others asks ahead
// no further, so that the next switch keeps it
constexpr std::size_t kDrainBytes = Readers::kMostShare;
// Bytes between two places read this close are received and dropped rather
// than asked for by a request more: on any link they cost less than a round
// trip
constexpr std::size_t kBridgedGap = std::size_t(1) << 20;
// Runs of a call this close make one piece, one reader's (a column of
// samples, a band's rows): pieces further apart are readers of their own
// (the planes of a planar view)
constexpr std::size_t kNearGap = std::size_t(16) << 10;

class HttpStore : public RandomAccess
{
public:
    HttpStore(Uri const& uri, std::string const& method, HTTPHeaders const& headers, detail::Place place)
        : RandomAccess(std::move(place.storage), std::move(place.id)), m_http(uri, method, headers, true)
    {
        if (method == "HEAD")
            m_http.set(CURLOPT_NOBODY, 1L); // no body follows: do not wait for one
        else if (method != "GET")
            m_http.set(CURLOPT_CUSTOMREQUEST, method.c_str());
        m_http.setHeader("Accept-Encoding", "identity"); // ranges of the stored bytes, never a compressed whole
        m_http.useHeaders();
        m_http.set(CURLOPT_WRITEFUNCTION, &HttpStore::body);
        m_http.set(CURLOPT_WRITEDATA, this);
        detail::announcedLength(headers, true);
        detail::HttpClient::Call const call(m_http);
        m_probe = true;
        start(0, kProbe, 0);
        m_keepAll = true; // the first window stays in the cache
        m_http.pump([] { return false; });
        m_keepAll = false;
        finish();
        m_probe = false;
        keepVersion();
    }

    RandomAccessCapabilitySet capabilities() const override { return RandomAccessCapabilitySet(RCap::READ); }
    std::size_t size() const override { return m_size; }

protected:
    char const* kindName() const override { return "HTTP store"; }
    // A run alone is a read of its own.
    std::size_t readWithin(ReadRun const* runs, std::size_t count) override
    {
        return count == 1 ? readOne(runs[0].offset, runs[0].size, runs[0].data) : readMany(runs, count);
    }

private:
    std::size_t readOne(std::size_t offset, std::size_t n, uint8_t* dst)
    {
        if (!n)
            return 0;
        detail::HttpClient::Call const call(m_http);
        began(call);
        std::size_t const reader = m_readers.find(offset, offset + n, 0);
        fetch(offset, n, dst, m_readers.reach(reader, offset, offset + n, m_size), reader, true);
        return n;
    }
    // Each piece of the runs is a reader's; a sequential reader's request
    // reaches ahead of it, new readers near each other share one.
    std::size_t readMany(ReadRun const* r, std::size_t c)
    {
        detail::HttpClient::Call const call(m_http);
        began(call);
        findPieces(r, c);
        std::size_t bytes = 0;
        for (std::size_t k = 0; k < m_pieces.size();) {
            Piece const& p = m_pieces[k];
            std::size_t last = k + 1, until = p.end;
            if (m_readers.sequential(p.reader))
                until = m_readers.reach(p.reader, p.first, p.end, m_size);
            else
                for (; last < m_pieces.size() && !m_readers.sequential(m_pieces[last].reader) &&
                       m_pieces[last].first >= until && m_pieces[last].first - until <= kBridgedGap &&
                       m_pieces[last].end - p.first <= Readers::kMostAhead;
                     ++last)
                    until = m_pieces[last].end;
            for (; k < last; ++k) {
                Piece const& q = m_pieces[k];
                for (std::size_t i = q.runBegin; i < q.runEnd; ++i) {
                    fetch(r[i].offset, r[i].size, r[i].data, until, q.reader, i == q.runBegin);
                    bytes += r[i].size;
                }
            }
        }
        return bytes;
    }

    // Runs of a call close together, [runBegin, runEnd) of them, over
    // [first, end) of the resource: one reader's.
    struct Piece
    {
        std::size_t runBegin, runEnd, first, end, reader;
    };

    // A call begins.
    void began(detail::HttpClient::Call const& call)
    {
        if (call.moved())
            m_open = false; // in a fork's child: the open response is the parent's
        m_fresh = false;    // an open response was asked for by an earlier call
    }

    // The pieces of the runs and their readers: runs each beginning after
    // the one before it, at most kNearGap apart.
    void findPieces(ReadRun const* r, std::size_t c)
    {
        m_pieces.clear();
        for (std::size_t i = 0; i < c;) {
            std::size_t const first = r[i].offset;
            std::size_t j = i + 1, end = first + r[i].size;
            for (; j < c && r[j].offset >= end && r[j].offset - end <= kNearGap &&
                   r[j].offset + r[j].size - first <= Readers::kMostAhead;
                 ++j)
                end = r[j].offset + r[j].size;
            m_pieces.push_back(Piece{i, j, first, end, m_readers.find(first, end, kNearGap)});
            i = j;
        }
    }

    // Moves [pos, pos + n) into dst: from the open response where it is
    // there or a short gap ahead, else from the cache, else by a request
    // that reaches at least to `reach`, made for the reader given. The gap's
    // bytes are kept in the cache when the response is a reader's read-ahead
    // and `between` says the gap lies between readers' bytes (the reader there
    // may come back to them); dropped when it lies between the runs of one
    // piece, or the response was asked for new readers' bytes alone.
    void fetch(std::size_t pos, std::size_t n, uint8_t* dst, std::size_t reach, std::size_t reader, bool between)
    {
        std::size_t done = 0;
        while (done < n) {
            std::size_t const at = pos + done, left = n - done;
            if (m_open && at == m_at) {
                done += receive(dst + done, left);
            } else if (std::size_t k = m_blocks.take(at, left, dst + done)) {
                done += k;
            } else if (m_open && at > m_at && at < m_end && at - m_at <= kBridgedGap) {
                skip(at, between && m_readAhead);
            } else {
                start(at, std::max(at + left, reach) - at, reader);
            }
        }
    }

    // Asks for [offset, offset + length) for the reader, leaving any open
    // response first.
    void start(std::size_t offset, std::size_t length, std::size_t reader)
    {
        leave();
        m_first = m_at = offset;
        m_end = offset + length;
        m_asked = std::to_string(offset) + "-" + std::to_string(m_end - 1);
        m_checked = m_refused = m_overflow = m_drain = m_noRoom = false;
        m_skipTo = 0;
        m_fresh = true;
        m_keptAhead = 0;
        m_readAhead = m_readers.sequential(reader);
        m_readers.asked(reader, m_end);
        m_http.set(CURLOPT_RANGE, m_asked.c_str());
        if (!m_http.begin())
            m_http.fail("the request could not start");
        m_open = true;
    }

    // Receives up to `want` bytes at m_at into dst; a response that ends is
    // checked, and a wrong one throws.
    std::size_t receive(uint8_t* dst, std::size_t want)
    {
        std::size_t k = std::min(want, m_end - m_at);
        struct Target
        {
            HttpStore& s;
            ~Target() { s.m_dst = nullptr, s.m_dstLeft = 0; } // nothing lands there after the call
        } target{*this};
        m_dst = dst;
        m_dstLeft = k;
        goOn();
        m_http.pump([this] { return m_dstLeft == 0; });
        std::size_t got = k - m_dstLeft;
        m_dst = nullptr;
        m_dstLeft = 0;
        settle();
        return got;
    }

    // Receives the bytes up to `to` in the open response into the cache, or
    // drops them; those of the same pieces after it are kept.
    void skip(std::size_t to, bool keep)
    {
        struct Gap
        {
            HttpStore& s;
            ~Gap() { s.m_skipTo = 0; } // what comes later is for a reader
        } gap{*this};
        m_skipTo = to;
        m_keepGap = keep;
        goOn();
        m_http.pump([this] { return m_at >= m_skipTo; });
        m_skipTo = 0;
        settle();
    }

    // After bytes were received: a response whose bytes all arrived is
    // ended (more is an error, and its end is near); one that ended is
    // checked, or asked for again from where it broke off when the server
    // ended it between calls (an idle connection closed).
    void settle()
    {
        if (m_at == m_end && !m_http.done()) {
            goOn();
            m_http.pump([] { return false; });
        }
        if (m_http.done() && !m_fresh && m_at != m_end && m_http.result() != CURLE_OK && !m_http.stopped() &&
            !m_refused && !m_overflow && !m_noRoom)
            return start(m_at, m_end - m_at, m_readers.asker());
        if (m_http.done())
            finish();
    }

    void goOn() { m_http.resume(); }

    // An open response no read wants any more: a short rest is received
    // into the cache to keep the connection, a long one drops it.
    void leave()
    {
        if (!m_open)
            return;
        m_open = false;
        m_drain = true;
        goOn();
        if (m_end - m_at <= kDrainBytes && !m_http.done())
            m_http.pump([] { return false; });
        m_drain = false;
        if (m_at != m_end)
            m_readers.cut(m_at);
        m_http.cancel();
        m_http.checkWatchdog(); // the peer stalls: asking again would wait as long once more
    }

    // The first answer's version. One validator goes with every later
    // request (a strong ETag as If-Match, else a Last-Modified date as
    // If-Unmodified-Since, either as If-Range), and every later answer is
    // held against both: a weak ETag cannot vouch for the bytes of a range,
    // and a changed date is a changed resource.
    void keepVersion()
    {
        m_etag = m_http.etag();
        m_lastModified = m_http.lastModified();
        m_byTag = !m_etag.empty() && m_etag.compare(0, 2, "W/") != 0;
        std::string const& sent = m_byTag ? m_etag : m_lastModified;
        if (sent.empty() || sent.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            return;
        m_http.setHeader(m_byTag ? "If-Match" : "If-Unmodified-Since", sent);
        m_http.setHeader("If-Range", sent);
        m_http.useHeaders();
        m_conditional = true;
    }

    // What a later answer says changed in the resource since the first one;
    // empty when nothing did. A validator that the answer carries must be the
    // first one's; one that it lacks counts when the store relies on it: an
    // ETag, and the date that went as the condition (a strong tag vouching
    // for the bytes, a range's answer may leave the date out).
    std::string changed() const
    {
        long const status = m_http.status();
        ContentRange cr;
        cr.parse(m_http.contentRange());
        if ((status == 206 || status == 416) && cr.present && cr.totalKnown && cr.total != m_size)
            return "size " + std::to_string(m_size) + ", now " + std::to_string(cr.total);
        if (status != 200 && status != 206 && status != 412)
            return {};
        struct Validator
        {
            char const* name;
            std::string const& was;
            std::string const& now;
            bool relied;
        };
        Validator const kept[] = {{"ETag ", m_etag, m_http.etag(), true},
                                  {"Last-Modified ", m_lastModified, m_http.lastModified(), !m_byTag}};
        for (Validator const& v : kept)
            if (!v.was.empty() && !v.now.empty() && v.now != v.was)
                return v.name + shownText(v.was) + ", now " + shownText(v.now);
        Validator const& sent = kept[m_byTag ? 0 : 1];
        if (m_conditional && (status == 412 || (status == 200 && sent.now.empty())))
            return sent.name + shownText(sent.was) + " no longer matches"; // the condition failed
        if (status != 412) // a server that drops one may ignore the conditions too
            for (Validator const& v : kept)
                if (v.relied && !v.was.empty() && v.now.empty())
                    return v.name + shownText(v.was) + ", now none";
        return {};
    }

    // The response is over: it must be the range asked for, whole.
    void finish()
    {
        m_open = false;
        if (m_noRoom)
            throw std::bad_alloc();
        long status = m_http.status();
        CURLcode res = m_http.result();
        ContentRange cr;
        cr.parse(m_http.contentRange());
        if (m_probe && emptyAnswer(status, res, cr)) {
            m_size = m_end = m_at = 0; // an empty resource
            return;
        }
        m_http.checkWatchdog();
        if (status == 206 && !m_http.contradicted().empty())
            m_http.fail("the answer gives two different " + m_http.contradicted() + " headers");
        if (!m_probe) {
            std::string const why = changed();
            if (!why.empty())
                m_http.raise("the resource changed since the store opened it (" + why + ")");
        }
        m_http.checkAnswer(res);
        if (status != 206)
            m_http.fail("the server does not answer range requests");
        if (m_overflow)
            m_http.fail("more bytes than asked for");
        if (res != CURLE_OK && !m_refused)
            m_http.fail("transfer failed", res);
        if (!headFits()) {
            if (m_http.contentRange().empty())
                m_http.fail("the answer gives no Content-Range");
            std::string const why =
                cr.totalTooLarge ? "announces a total size that cannot be held (2^64 bytes or more)"
                : !cr.present    ? std::string("is not of the form 'bytes first-last/total'")
                : !sizeless(cr)  ? "does not match the range " + m_asked
                : m_probe        ? "gives no total size, which the store must know"
                                 : "gives no total size, and no validator of the resource (ETag or Last-Modified) "
                                   "confirms that it is still the one the store opened";
            m_http.fail("Content-Range '" + shownText(m_http.contentRange()) + "' " + why);
        }
        if (m_at != m_end)
            m_http.fail("body shorter than announced");
    }

    // Whether an answer to the first request says the resource is empty: no
    // range of it can be satisfied (416 with a total of 0), or it came whole
    // and was nothing (200 announcing no bytes, or sending none at all).
    bool emptyAnswer(long status, CURLcode res, ContentRange const& cr) const
    {
        if (status == 416)
            return cr.present && !cr.satisfied && cr.totalKnown && cr.total == 0;
        if (status != 200 || res != CURLE_OK || m_refused || m_overflow || m_at != m_first)
            return false;
        curl_off_t announced = -1;
        if (curl_easy_getinfo(m_http.curl(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
            announced = -1;
        // a HEAD answer carries no body whatever the resource holds
        return announced == 0 || (announced < 0 && m_http.method() != "HEAD");
    }

    // Whether the response head answers the range asked for; the first
    // response also gives the size and where its range really ends.
    bool headFits()
    {
        if (m_http.status() != 206 || !m_http.contradicted().empty())
            return false;
        ContentRange cr;
        cr.parse(m_http.contentRange());
        if (!cr.present || !cr.satisfied || cr.first != m_first)
            return false;
        if (m_probe) {
            if (!cr.totalKnown || cr.total == 0 || cr.last >= cr.total ||
                cr.last != std::min<uint64_t>(m_end - 1, cr.total - 1) || cr.total > SIZE_MAX)
                return false;
            m_size = std::size_t(cr.total);
            m_end = std::size_t(cr.last) + 1;
            return true;
        }
        // Without the size the answer is held against the validator alone,
        // which only a store that sends one as a condition has.
        return cr.last == m_end - 1 && (cr.totalKnown ? cr.total == m_size : m_conditional) && changed().empty();
    }

    // An answer to the range asked for that gives its total as "*" (unknown).
    bool sizeless(ContentRange const& cr) const
    {
        return m_http.status() == 206 && cr.present && cr.satisfied && !cr.totalKnown && cr.first == m_first &&
               (m_probe || cr.last == m_end - 1);
    }

    // Body bytes: those before a place skipped to go to the cache or are
    // dropped, then the caller's buffer gets its bytes, then the cache the
    // rest; when the reader wants none of a piece and enough waits ahead of
    // it, the transfer pauses and the client holds the rest.
    static size_t body(char* data, size_t one, size_t n, void* self)
    {
        auto* s = static_cast<HttpStore*>(self);
        std::size_t const bytes = one * n;
        if (!s->m_checked) {
            if (!s->headFits()) {
                s->m_refused = true;
                return 0; // ends the transfer: the answer is not the range asked for
            }
            s->m_checked = true;
        }
        if (bytes > s->m_end - s->m_at) {
            s->m_overflow = true;
            return 0;
        }
        std::size_t const gap = s->m_skipTo > s->m_at ? std::min(bytes, s->m_skipTo - s->m_at) : 0;
        std::size_t const k = std::min(bytes - gap, s->m_dstLeft), rest = bytes - gap - k;
        if (!gap && !k && !s->m_keepAll && !s->m_drain && s->m_keptAhead + rest > kAheadBytes) {
            s->m_http.paused();
            return CURL_WRITEFUNC_PAUSE;
        }
        auto const* bytesAt = reinterpret_cast<uint8_t const*>(data);
        if (gap && !s->m_keepGap)
            s->m_at += gap;
        else if (gap && !s->kept(bytesAt, gap))
            return 0;
        if (k) {
            std::memcpy(s->m_dst, bytesAt + gap, k);
            s->m_dst += k;
            s->m_dstLeft -= k;
            s->m_at += k;
            s->m_keptAhead = 0;
        }
        if (rest && !s->kept(bytesAt + gap + k, rest))
            return 0;
        s->m_keptAhead += rest;
        return bytes;
    }

    // Keeps n received bytes at m_at in the cache; false (the transfer
    // ends, and the read throws std::bad_alloc) when there is no room.
    bool kept(uint8_t const* data, std::size_t n)
    {
        try {
            m_blocks.keep(m_at, data, n, m_end - m_at);
        } catch (std::bad_alloc const&) {
            m_noRoom = true;
            return false;
        }
        m_at += n;
        return true;
    }

    detail::HttpClient m_http;
    std::size_t m_size = 0;
    // the version read: the first answer's validators, and whether later
    // requests carry them as conditions
    std::string m_etag, m_lastModified;
    bool m_byTag = false; // the condition is the ETag (a strong one), else the date
    bool m_conditional = false;
    // the response: asked [m_first, m_end), received up to m_at
    std::string m_asked;
    std::size_t m_first = 0, m_at = 0, m_end = 0;
    bool m_open = false, m_probe = false, m_checked = false, m_refused = false, m_overflow = false;
    bool m_keepAll = false, m_drain = false, m_fresh = false, m_noRoom = false, m_keepGap = false;
    bool m_readAhead = false; // asked past what its read needed, for a sequential reader
    // where received bytes go: dropped up to m_skipTo, then the caller's
    // buffer, then the cache (m_keptAhead of them beyond the reader)
    std::size_t m_skipTo = 0;
    uint8_t* m_dst = nullptr;
    std::size_t m_dstLeft = 0, m_keptAhead = 0;
    detail::ReceivedBlocks m_blocks;
    Readers m_readers;
    std::vector<Piece> m_pieces; // of the call's runs
};

} // namespace

std::shared_ptr<RandomAccess> detail::openHttpStore(Uri const& uri, std::string const& method,
                                                    HTTPHeaders const& headers, Place place)
{
    return std::make_shared<HttpStore>(uri, method, headers, std::move(place));
}

} // namespace quelbo
