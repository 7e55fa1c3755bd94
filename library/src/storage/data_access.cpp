// The accessor bases, their text forms and the shared building blocks.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "quelbo/logger.h"
#include "quelbo/random_access.h"
#include "quelbo/stream_access.h"
#include "storage/access_detail.h"
#include "storage/planned_write.h"
#include "storage/strided_runs.h"

namespace quelbo {

DataStorage::~DataStorage() = default;

DataAccess::DataAccess(std::shared_ptr<DataStorage> storage, std::string resourceId)
    : m_storage(std::move(storage)), m_resourceId(std::move(resourceId))
{}

DataAccess::~DataAccess() = default;

std::shared_ptr<DataStorage> DataAccess::storage() const
{
    return m_storage;
}

std::string const& DataAccess::resourceId() const
{
    return m_resourceId;
}

namespace {

// Joins the names of the flags set in caps with "|", in the order of the names list, so a set of
// READ and SEEK gives "READ|SEEK"; a set with none of the listed flags gives "NONE".
template <class E>
std::string capabilityText(FlagSet<E> caps, std::initializer_list<std::pair<E, char const*>> names)
{
    std::string out;
    for (auto const& n : names) {
        if (caps.has(FlagSet<E>(n.first))) {
            if (!out.empty())
                out += "|";
            out += n.second;
        }
    }
    return out.empty() ? "NONE" : out;
}

} // namespace

std::string StreamAccess::toString() const
{
    using C = StreamAccessCapability;
    std::ostringstream s;
    s << "StreamAccess(resource='" << resourceId() << "', capabilities="
      << capabilityText(
             capabilities(),
             {{C::READ, "READ"}, {C::WRITE, "WRITE"}, {C::SEEK, "SEEK"}, {C::MEMORY_ACCESS, "MEMORY_ACCESS"}})
      << ")";
    return s.str();
}

using RCap = RandomAccessCapability;

// The guard at the top of each public read, write, plan and resize entry: a missing capability
// throws through missingCapability, naming this store's kindName().
void RandomAccess::needs(RandomAccessCapability cap, char const* operation) const
{
    if (!support(cap))
        detail::missingCapability(kindName(), operation);
}

// A single run goes through readRuns, so capability checks and clamping live in one place; write
// below does the same through writeRuns.
std::size_t RandomAccess::read(std::size_t offset, std::size_t size, uint8_t* dst)
{
    ReadRun const run{offset, size, dst};
    return readRuns(&run, 1);
}

std::size_t RandomAccess::write(std::size_t offset, std::size_t size, const uint8_t* src)
{
    WriteRun const run{offset, size, src};
    return writeRuns(&run, 1);
}

// A zero count returns 0 without calling size(); otherwise the runs, with the store's current
// size, go to detail::clampedRuns, which hands them on to readWithin.
std::size_t RandomAccess::readRuns(ReadRun const* runs, std::size_t count)
{
    needs(RCap::READ, "read");
    return count ? detail::clampedRuns(runs, count, size(),
                                       [this](ReadRun const* r, std::size_t c) { return readWithin(r, c); })
                 : 0;
}

// A write that no view or store above planned plans what it will move
// (reserveWrite), then moves it as planned: refused, it moves nothing.
std::size_t RandomAccess::writeRuns(WriteRun const* runs, std::size_t count)
{
    needs(RCap::WRITE, "write");
    if (!count)
        return 0;
    // Emplaced only after reserveWrite returns, so a refused plan leaves no PlannedWrite and
    // nothing is moved. Once emplaced, it marks this thread as planned until writeRuns returns, so
    // nested writeRuns calls made from writeWithin skip planning again.
    std::optional<detail::PlannedWrite> planned;
    auto const plan = [&](WriteRun const* within, std::size_t whole, WriteRun const& part) {
        // An outer write on this thread already planned these bytes, so planning them again here
        // is skipped.
        if (detail::PlannedWrite::active())
            return;
        detail::PlanRanges ranges([this](ByteRange const* r, std::size_t c) { reserveWrite(r, c); });
        // Zero-size runs are left out of the plan; part is the last run as it will actually be
        // written, and is planned only when it still has bytes.
        for (std::size_t i = 0; i < whole; ++i)
            if (within[i].size)
                ranges.add(within[i].offset, within[i].size);
        if (part.size)
            ranges.add(part.offset, part.size);
        ranges.done();
        planned.emplace();
    };
    return detail::clampedRuns(
        runs, count, size(), [this](WriteRun const* r, std::size_t c) { return writeWithin(r, c); }, plan);
}

std::size_t RandomAccess::readStrided(ReadStrided const& run)
{
    needs(RCap::READ, "read");
    return detail::clampedStrided(
        run, [this] { return size(); }, [this](ReadStrided const& r) { return readStridedWithin(r); });
}

std::size_t RandomAccess::writeStrided(WriteStrided const& run)
{
    needs(RCap::WRITE, "write");
    // Works like writeRuns: each of within.count pieces becomes a range at offset + i * stride,
    // and the flag is set only after reserveWrite accepts.
    std::optional<detail::PlannedWrite> planned;
    auto const plan = [&](WriteStrided const& within, WriteStrided const& part) {
        if (detail::PlannedWrite::active())
            return;
        detail::PlanRanges ranges([this](ByteRange const* r, std::size_t c) { reserveWrite(r, c); });
        for (std::size_t i = 0; i < within.count; ++i)
            ranges.add(within.offset + i * within.stride, within.size);
        if (part.size)
            ranges.add(part.offset, part.size);
        ranges.done();
        planned.emplace();
    };
    return detail::clampedStrided(
        run, [this] { return size(); }, [this](WriteStrided const& r) { return writeStridedWithin(r); }, plan);
}

// The default splits the strided run into plain runs for readWithin; stores with a faster path
// override it.
std::size_t RandomAccess::readStridedWithin(ReadStrided const& run)
{
    return detail::stridedAsRuns(run, [this](ReadRun const* r, std::size_t c) { return readWithin(r, c); });
}

std::size_t RandomAccess::writeStridedWithin(WriteStrided const& run)
{
    return detail::stridedAsRuns(run, [this](WriteRun const* r, std::size_t c) { return writeWithin(r, c); });
}

void RandomAccess::resize(std::size_t newSize)
{
    needs(RCap::RESIZE, "resize");
    resizeTo(newSize);
}

// Read-only stores need not override this: a write that reaches it throws the same
// missing-capability error as needs().
std::size_t RandomAccess::writeWithin(WriteRun const*, std::size_t)
{
    detail::missingCapability(kindName(), "write");
}

void RandomAccess::resizeTo(std::size_t)
{
    detail::missingCapability(kindName(), "resize");
}

namespace detail {

namespace {

// Per thread, so one thread's plan never suppresses planning on another.
thread_local bool t_planned = false;

} // namespace

// Saves the flag it found and restores that value on destruction instead of clearing it, so nested
// scopes unwind to the outer state.
PlannedWrite::PlannedWrite() : m_outer(t_planned)
{
    t_planned = true;
}

PlannedWrite::~PlannedWrite()
{
    t_planned = m_outer;
}

bool PlannedWrite::active()
{
    return t_planned;
}

namespace {

// A read of pieces at most this far apart reads the bytes between them too,
// a stretch of at most kStretch bytes at a time, rather than a run each: the
// bytes cost less than the calls.
constexpr std::size_t kBridged = 4096;
// 256 << 10 is 262144 bytes, the most one stretched read covers.
constexpr std::size_t kStretch = std::size_t(256) << 10;

} // namespace

// Tries one read per stretch of nearby pieces first; when readByStretches declines, each piece is
// read as its own run.
std::size_t PositionedStream::readStridedAt(ReadStrided const& run)
{
    std::size_t moved;
    auto const read = [this](std::size_t offset, std::size_t size, uint8_t* dst) {
        ReadRun const stretch{offset, size, dst};
        return readRunsAt(&stretch, 1);
    };
    if (readByStretches(run, moved, read))
        return moved;
    return stridedAsRuns(run, [this](ReadRun const* r, std::size_t c) { return readRunsAt(r, c); });
}

// Writes always go piece by piece, so only the pieces' bytes are written, never the bytes between
// them.
std::size_t PositionedStream::writeStridedAt(WriteStrided const& run)
{
    checkStrided(run);
    return stridedAsRuns(run, [this](WriteRun const* r, std::size_t c) { return writeRunsAt(r, c); });
}

namespace {

// Set while this thread's shared kStretch buffer is lent to a StretchScratch.
thread_local bool t_stretching = false;

} // namespace

// The first scratch on a thread borrows the thread's buffer; one made while that buffer is lent
// allocates its own, so nested stretched reads never share bytes.
StretchScratch::StretchScratch()
{
    thread_local std::unique_ptr<uint8_t[]> const bytes(new uint8_t[kStretch]);
    if (t_stretching) {
        m_own.reset(new uint8_t[kStretch]);
        m_data = m_own.get();
    } else {
        t_stretching = true;
        m_data = bytes.get();
    }
}

StretchScratch::~StretchScratch()
{
    // Only the scratch that borrowed the shared buffer gives it back.
    if (!m_own)
        t_stretching = false;
}

// Returns 0 (no stretching) for fewer than two pieces, empty pieces, gaps wider than kBridged or a
// stride past kStretch. Otherwise it returns how many pieces fit in one stretch: with size 100 and
// stride 1000, (262144 - 100) / 1000 + 1 = 263, which spans 262 * 1000 + 100 = 262100 bytes.
std::size_t stretchPieces(ReadStrided const& run)
{
    checkStrided(run);
    if (run.count < 2 || !run.size || run.stride - run.size > kBridged || run.stride > kStretch)
        return 0;
    return (kStretch - run.size) / run.stride + 1;
}

} // namespace detail

namespace {

// Error unless the store of `total` bytes holds [offset, offset + size).
void needWithin(std::size_t offset, std::size_t size, std::size_t total)
{
    // Comparing size with total - offset, rather than offset + size with total, cannot overflow.
    if (offset > total || size > total - offset)
        throw Error("bytes " + std::to_string(offset) + " to " + std::to_string(offset + size) +
                    " are past the end of the store (size " + std::to_string(total) + ")");
}

} // namespace

// Every range is checked against the size before any is reserved, so one out-of-bounds range
// reserves nothing.
void RandomAccess::planWrite(ByteRange const* ranges, std::size_t count)
{
    // A store that does not write refuses as its write does.
    needs(RCap::WRITE, "write");
    std::size_t const total = size();
    for (std::size_t i = 0; i < count; ++i)
        needWithin(ranges[i].offset, ranges[i].size, total);
    // Empty ranges ask for nothing.
    auto const empty = [](ByteRange const& r) { return r.size == 0; };
    // When no range is empty, the caller's array is passed on as it is; only otherwise are the
    // non-empty ranges copied into a vector.
    if (std::none_of(ranges, ranges + count, empty)) {
        if (count)
            reserveWrite(ranges, count);
        return;
    }
    std::vector<ByteRange> some;
    std::remove_copy_if(ranges, ranges + count, std::back_inserter(some), empty);
    if (!some.empty())
        reserveWrite(some.data(), some.size());
}

// With nothing to reserve, the base store accepts every plan.
void RandomAccess::reserveWrite(ByteRange const*, std::size_t) {}

void RandomAccess::planRead(std::size_t offset, std::size_t size)
{
    // A store that does not read refuses as its read does.
    needs(RCap::READ, "read");
    needWithin(offset, size, this->size());
    // An empty range is bounds-checked but never reaches checkHeld.
    if (size)
        checkHeld(offset, size);
}

void RandomAccess::checkHeld(std::size_t, std::size_t) {}

std::string RandomAccess::toString() const
{
    using C = RandomAccessCapability;
    std::ostringstream s;
    s << "RandomAccess(resource='" << resourceId() << "', size=" << size() << ", capabilities="
      << capabilityText(
             capabilities(),
             {{C::READ, "READ"}, {C::WRITE, "WRITE"}, {C::RESIZE, "RESIZE"}, {C::MEMORY_ACCESS, "MEMORY_ACCESS"}})
      << ")";
    return s.str();
}

namespace {

// Atomic so handlers can be set and read from any thread; the setters return the previous handler,
// which a caller can put back.
std::atomic<UndeliveredHandler> g_undelivered{nullptr};
std::atomic<InterruptHandler> g_interrupt{nullptr};

} // namespace

UndeliveredHandler setUndeliveredHandler(UndeliveredHandler handler)
{
    return g_undelivered.exchange(handler);
}

InterruptHandler setInterruptHandler(InterruptHandler handler)
{
    return g_interrupt.exchange(handler);
}

namespace detail {

bool carryOn() noexcept
{
    InterruptHandler const handler = g_interrupt.load();
    // With no handler set, work always carries on; otherwise the handler decides.
    return !handler || handler();
}

void reportUndelivered(Error const& error) noexcept
{
    // The error is always logged, whether or not a handler is set.
    Logger::log(LOG_ERR, error.what());
    if (UndeliveredHandler const handler = g_undelivered.load())
        handler(error);
}

namespace {

// seekTarget's refusals, out of line: a seek that succeeds saves no
// registers and sets up no frame for them.
[[noreturn, gnu::noinline, gnu::cold]] void unknownOrigin(SeekOrigin origin)
{
    throw InvalidArgument("seek: unknown origin " + std::to_string(int32_t(origin)));
}
[[noreturn, gnu::noinline, gnu::cold]] void refuseSeek(char const* why)
{
    throw Error(why);
}

} // namespace

std::size_t seekTarget(std::size_t current, std::size_t end, int64_t offset, SeekOrigin origin)
{
    std::size_t base;
    switch (origin) {
    case SeekOrigin::BEGIN:
        base = 0;
        break;
    case SeekOrigin::CURRENT:
        base = current;
        break;
    case SeekOrigin::END:
        base = end;
        break;
    default:
        unknownOrigin(origin);
    }
    // The offset is negated as -(offset + 1) + 1 so INT64_MIN cannot overflow: -1 gives 1, and
    // INT64_MIN gives 2^63. Moving back past base is refused; CURRENT at 10 with -11 needs 11 > 10
    // bytes and throws.
    if (offset < 0) {
        uint64_t back = uint64_t(-(offset + 1)) + 1;
        if (back > base)
            refuseSeek("seek: position before the beginning of the stream");
        return base - back;
    }
    // Tested as offset > SIZE_MAX - base, so base + offset never wraps.
    if (uint64_t(offset) > SIZE_MAX - base)
        refuseSeek("seek: position out of range");
    return base + std::size_t(offset);
}

MemoryBelow memoryBelow(DataAccess& access)
{
    // The raw pointer at points into held, so held must keep each level alive until the walk moves
    // below it.
    std::shared_ptr<DataAccess> held; // the level walked, kept while it is
    for (DataAccess* at = &access;;) {
        // The first store down the adaptedAccess chain with a non-null data() gives its bytes and
        // size; a chain that ends without one gives an empty result.
        if (auto* store = dynamic_cast<RandomAccess*>(at))
            if (uint8_t* bytes = store->data())
                return {bytes, store->size()};
        auto const* lineage = dynamic_cast<Lineage const*>(at);
        held = lineage ? lineage->adaptedAccess() : nullptr;
        if (!held)
            return {};
        at = held.get();
    }
}

void missingCapability(std::string const& kind, char const* operation)
{
    throw Error("the " + kind + " does not support " + operation);
}

void offsetPastEnd(std::size_t offset, std::size_t size)
{
    throw Error("offset " + std::to_string(offset) + " is past the end of the store (size " + std::to_string(size) +
                ")");
}

// Throws for an offset past the end, else returns min(size, total - offset): total 10, offset 7,
// size 5 gives 3, and offset 10 gives 0.
std::size_t clampedCount(std::size_t offset, std::size_t size, std::size_t total)
{
    if (offset > total)
        offsetPastEnd(offset, total);
    std::size_t left = total - offset;
    return size < left ? size : left;
}

void deliverWritten(StreamAccess& stream)
{
    // Only streams that cannot seek and are not WritesThrough are flushed here.
    if (!stream.support(StreamAccessCapability::SEEK) && !dynamic_cast<WritesThrough*>(&stream))
        stream.flush();
}

} // namespace detail
} // namespace quelbo
