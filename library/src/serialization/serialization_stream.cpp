// The record header, the buffered writer and the checking reader of the byte format.
#include "serialization/serialization_stream.h"

#include <algorithm>

#include "quelbo/random_access.h"
#include "quelbo/version.h"
#include "storage/access_detail.h"
#include "storage/lineage.h"
#include "views/ancestry.h"

namespace quelbo::serial {

namespace {

// Every record header opens with these 4 bytes, and Reader::header refuses a stream that does not.
constexpr uint8_t kMagic[4] = {'Q', 'L', 'B', 'O'};
// Writer::sync writes this between the parts of a record and Reader::sync checks it, so a reader
// that has lost its place fails there.
constexpr uint8_t kSync[4] = {'S', 'Y', 'N', 'C'};
// Fields smaller than this are gathered before they reach the stream.
constexpr std::size_t kDirect = 64 * 1024;
// First step of a block read from a stream that cannot tell its length.
constexpr std::size_t kFirstStep = 1 << 20;

// Both the Writer and Reader constructors use this, so each holds a stream that exists and has the
// capability it needs; otherwise fail throws.
StreamAccess& checked(std::shared_ptr<StreamAccess> const& stream, StreamAccessCapability need, char const* what)
{
    if (!stream)
        fail("no stream given");
    if (!stream->support(need))
        fail(std::string("the stream has no ") + what + " capability");
    return *stream;
}

} // namespace

// Never returns: every failure of the format leaves as an Error carrying this prefix.
void fail(std::string const& message)
{
    throw Error("Serialization: " + message);
}

// A kind read from a stream may be any 32-bit value; one outside the switch falls through to the
// last line.
char const* kindName(Kind kind)
{
    switch (kind) {
    case Kind::VECTOR:
        return "a Vector";
    case Kind::ARRAY:
        return "an ArrayX";
    case Kind::MATRIX:
        return "a Matrix";
    case Kind::IMAGE_VIEW:
        return "an ImageView";
    case Kind::DATA_FRAME:
        return "a DataFrameView";
    }
    return "an unknown object";
}

void checkWritableDimensions(Kind kind, std::size_t count)
{
    if (count > kMaxDimensions)
        fail(std::string(kindName(kind)) + " of " + std::to_string(count) + " dimensions cannot be written");
}

// ------------------------------------------------------------------ Writer

Writer::Writer(std::shared_ptr<StreamAccess> const& stream)
    : m_owner(stream), m_stream(checked(stream, StreamAccessCapability::WRITE, "WRITE"))
{}

bool Writer::writesOver(detail::ByteSpan span)
{
    // The stream's memory is looked up once per Writer and at most one span of it is kept. An
    // empty span only fills that cache; the result is true when a kept span meets span.
    if (!m_found) {
        detail::MemoryBelow const memory = detail::memoryBelow(*m_owner);
        if (memory.data)
            m_memory.push_back(detail::spanOf(memory.data, memory.size));
        m_found = true;
    }
    return std::any_of(m_memory.begin(), m_memory.end(), [&](detail::ByteSpan const& m) { return m.meets(span); });
}

bool Writer::writesOver(ImageView& view)
{
    VectorXu64 const& shape = view.shape();
    RegionXu64 const whole(VectorXu64(shape.size()), shape);
    if (whole.isEmpty())
        return false;
    // Asked against the hull of the stream's memory: views in memory apart
    // from it answer without a walk of their frames.
    writesOver(detail::ByteSpan{});
    // The hull starts inverted, beginning past its end, and widens to cover every memory span;
    // with none, it stays inverted.
    detail::ByteSpan hull{UINTPTR_MAX, 0};
    for (detail::ByteSpan const& m : m_memory)
        hull = {std::min(hull.begin, m.begin), std::max(hull.end, m.end)};
    detail::Reach const reach = detail::reachOf(view, &whole, &hull);
    if (std::any_of(reach.spans.begin(), reach.spans.end(), [&](detail::ByteSpan const& s) { return writesOver(s); }))
        return true;
    // When the reach cannot list every span the view lies in, the answer falls back to the
    // ancestry of the stream and the view, true only when they share an ancestor.
    return !reach.complete && detail::ancestryOf(m_owner).against(detail::ancestryOf(view)) ==
                                  CommonAncestorStatus::SHARE_ANCESTOR;
}

// Writes 4 magic bytes, three u32 version parts, the kind as a u32 and the type id as a u64: 28
// bytes, read back in the same order by Reader::header.
void Writer::header(Kind kind, DataType type)
{
    VersionInfo const v = Versioning::version();
    raw(kMagic, 4);
    u32(uint32_t(v.major));
    u32(uint32_t(v.minor));
    u32(uint32_t(v.patch));
    u32(uint32_t(kind));
    u64(type.id());
}

// The length as a u64, then the bytes with no terminator.
void Writer::string(std::string const& s)
{
    u64(s.size());
    raw(s.data(), s.size());
}

void Writer::sync()
{
    raw(kSync, 4);
}

void Writer::raw(void const* data, std::size_t size)
{
    // Fields under 64 KiB, and every field while a hold is on, are gathered in m_buffer; only
    // flush ends the hold.
    if (size < kDirect || m_hold) {
        m_buffer.append(static_cast<char const*>(data), size);
        if (m_buffer.size() >= kDirect && !m_hold)
            flush();
        return;
    }
    // A large field goes straight to the stream, after the buffer so the field order holds. When
    // its bytes lie in memory the stream writes into, they are copied before the flush, which
    // could write over them.
    if (writesOver(detail::spanOf(data, size))) {
        // Bytes the record would write over before it reads them.
        detail::Bytes held(size);
        detail::copyBytes(held.data(), data, size);
        flush();
        return put(held.data(), size);
    }
    flush();
    put(data, size);
}

void Writer::flush()
{
    m_hold = false;
    if (m_buffer.empty())
        return;
    put(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

void Writer::end()
{
    flush();
    detail::deliverWritten(m_stream);
}

void Writer::put(void const* data, std::size_t size)
{
    std::size_t const written = m_stream.write(size, static_cast<uint8_t const*>(data));
    if (written != size)
        fail("the stream took " + std::to_string(written) + " of " + std::to_string(size) + " bytes");
}

// ------------------------------------------------------------------ Reader

Reader::Reader(std::shared_ptr<StreamAccess> const& stream)
    : m_stream(checked(stream, StreamAccessCapability::READ, "READ"))
{
    // Only a seekable stream gets a known length. m_left is then the bytes from the current
    // position to the end, or 0 when the position is past it.
    if (m_stream.support(StreamAccessCapability::SEEK)) {
        // A stream that knows its size is asked, not sought: a seek to the
        // end and back would drop what it read ahead.
        std::size_t const here = m_stream.tell();
        std::size_t end;
        if (auto* sized = dynamic_cast<detail::PositionedStream*>(&m_stream)) {
            end = sized->byteSize();
        } else {
            m_stream.seek(0, SeekOrigin::END);
            end = m_stream.tell();
            m_stream.seek(int64_t(here), SeekOrigin::BEGIN);
        }
        m_known = true;
        m_left = end > here ? end - here : 0;
    }
}

DataType Reader::header(Kind kind)
{
    uint8_t magic[4];
    raw(magic, 4);
    if (std::memcmp(magic, kMagic, 4) != 0)
        fail("invalid magic number");
    uint32_t const major = u32();
    uint32_t const minor = u32();
    // The patch plays no part in compatibility: any is read.
    uint32_t const patch = u32();
    VersionInfo v;
    v.major = int(major);
    v.minor = int(minor);
    // Values above INT32_MAX are refused before they become int; the patch is never passed to the
    // check.
    if (major > INT32_MAX || minor > INT32_MAX || !Versioning::checkCompatibility(v))
        fail("version " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) +
             " read from stream is not compatible with library version " + Versioning::versionString());
    uint32_t const found = u32();
    if (found != uint32_t(kind))
        fail(std::string("object to decode is not ") + kindName(kind) + " (found " + kindName(Kind(found)) + ")");
    return DataType(u64());
}

std::string Reader::string()
{
    uint64_t const n = count(1, ~uint64_t(0), "string length");
    std::string s;
    block(std::size_t(n), [&] {
        s.resize(std::size_t(n));
        return &s[0];
    });
    return s;
}

void Reader::sync()
{
    uint8_t tag[4];
    raw(tag, 4);
    if (std::memcmp(tag, kSync, 4) != 0)
        fail("decoding issue (synchronization tag not found)");
}

// Refuses a count above max, one whose item bytes overflow 64 bits or pass PTRDIFF_MAX, and on a
// known stream one whose bytes are not all left. Only the count's 8 bytes are consumed, and an
// itemSize of 0 skips the byte checks.
uint64_t Reader::count(uint64_t itemSize, uint64_t max, char const* what)
{
    uint64_t const n = u64();
    if (n > max)
        fail(std::string(what) + " " + std::to_string(n) + " is above its limit " + std::to_string(max));
    if (itemSize != 0 && n > ~uint64_t(0) / itemSize)
        fail(std::string(what) + " " + std::to_string(n) + " overflows");
    if (n * itemSize > uint64_t(PTRDIFF_MAX))
        fail(std::string(what) + " " + std::to_string(n) + " is larger than memory");
    if (m_known)
        require(n * itemSize);
    return n;
}

void Reader::require(uint64_t size) const
{
    if (size > m_left)
        fail("truncated stream: " + std::to_string(size) + " bytes needed, " + std::to_string(m_left) + " left");
}

void Reader::raw(void* dst, std::size_t size)
{
    // On a known stream, require fails before the read if too few bytes are left. m_left drops by
    // what was read even on a short read, and a read of 0 bytes never touches the stream.
    if (m_known)
        require(size);
    std::size_t const got = size == 0 ? 0 : m_stream.read(size, static_cast<uint8_t*>(dst));
    if (m_known)
        m_left -= got;
    if (got != size)
        fail("truncated stream: " + std::to_string(size) + " bytes expected, " + std::to_string(got) + " read");
}

void Reader::grow(detail::Bytes& out, std::size_t size)
{
    // Reads in steps of 1 MiB, doubling up to 1 GiB, so a length from a stream of unknown size is
    // allocated only as bytes arrive: 5 MiB takes steps of 1, 2 and 2 MiB.
    std::size_t step = kFirstStep;
    while (out.size() < size) {
        std::size_t const done = out.size();
        std::size_t const next = std::min(size - done, step);
        out.resize(done + next);
        raw(out.data() + done, next);
        step = std::min(step * 2, std::size_t(1) << 30);
    }
}

} // namespace quelbo::serial
