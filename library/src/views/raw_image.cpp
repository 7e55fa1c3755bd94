// Raw images in stores: their transfers, in runs or strided runs of the
// store, and the origin a view over a store names.
#include "views/raw_image.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cctype>
#include <type_traits>

#include "quelbo/box_runs.h"
#include "quelbo/region_copier.h"
#include "storage/lineage.h"
#include "views/view_parts.h"
#include "views/view_reach.h"

namespace quelbo::detail {

namespace {

// Runs handed to the store in one call at most.
constexpr size_t kRunBatch = 4096;
// Runs of samples apart from one another (the region one sample wide along
// the store's fastest dimension) at least this long go to the store as
// strided runs, one call each; shorter ones as a run a sample, in batches.
constexpr uint64_t kStridedAtLeast = 64;

// A box of no dimension holds no sample, as a view of shape [] holds none.
size_t regionBytes(VectorXu64 const& size, size_t unit)
{
    size_t bytes = size.size() ? unit : 0;
    for (size_t d = 0; d < size.size(); ++d)
        bytes = checkedMultiply(bytes, size.data()[d], "image byte count");
    return bytes;
}

} // namespace

RawImage::RawImage(std::shared_ptr<RandomAccess> store, MemoryLayout layout, VectorXu64 shape, DataType type)
    : m_store(std::move(store)), m_layout(layout)
{
    setShape(std::move(shape), type);
}

void RawImage::setShape(VectorXu64 shape, DataType type)
{
    if (type.bitCount() == 0)
        throw InvalidArgument("ImageViewFactory: the data type " + type.toString() + " has no bits");
    m_bytes = bytesOf(shape, type);
    m_shape = std::move(shape);
    m_type = type;
    size_t const n = m_shape.size();
    m_order = identityOrder(n);
    if (m_layout == MemoryLayout::C)
        std::reverse(m_order.data(), m_order.data() + n);
    m_strides = denseStrides(m_shape, m_type.byteCount(), m_order);
}

size_t RawImage::bytesOf(VectorXu64 const& shape, DataType type)
{
    return regionBytes(shape, type.byteCount());
}

void RawImage::tooShort() const
{
    throw Error("ImageView: the store holds " + std::to_string(m_store->size()) + " bytes, fewer than the image needs");
}

size_t RawImage::startOf(RegionXu64 const& region) const
{
    size_t start = 0;
    for (size_t d = 0; d < m_shape.size(); ++d)
        start += region.origin().data()[d] * m_strides.data()[d];
    return start;
}

bool RawImage::measured(RegionXu64 const& region, size_t& first, size_t& end) const
{
    if (region.isEmpty())
        return false;
    end = endOf(region);
    if (end > m_store->size())
        tooShort();
    first = startOf(region);
    return true;
}

size_t RawImage::endOf(RegionXu64 const& region) const
{
    size_t end = m_type.byteCount();
    for (size_t d = 0; d < m_shape.size(); ++d)
        end += (region.origin().data()[d] + region.size().data()[d] - 1) * m_strides.data()[d];
    return end;
}

void RawImage::write(RegionXu64 const& region, const uint8_t* src)
{
    std::optional<PlannedWrite> planned;
    if (!PlannedWrite::active()) {
        planWrite(region);
        planned.emplace();
    }
    move(region, src);
}

// The store's side and the buffer's, dense in the store's order: runs merge
// over the leading dimensions the region covers whole.
BoxRuns RawImage::runsOf(RegionXu64 const& region, uint64_t& start) const
{
    size_t const n = m_shape.size(), unit = m_type.byteCount();
    VectorXu64 const packed = denseStrides(region.size(), unit, m_order);
    start = startOf(region);
    return BoxRuns(region.size().data(), m_strides.data(), packed.data(), n, unit);
}

// The store's ranges that the region's runs write (PlanRanges), as one when
// the region reaches no more than kPlanGap bytes, handed to the store.
void RawImage::planWrite(RegionXu64 const& region)
{
    size_t first, end;
    if (!measured(region, first, end))
        return;
    if (end - first <= kPlanGap)
        return m_store->planWrite(first, end - first);
    uint64_t start;
    BoxRuns const runs = runsOf(region, start);
    BoxRuns::Axis const& run = runs.run();
    size_t const runBytes =
        runs.dense() ? runs.runBytes() : size_t(run.size - 1) * size_t(run.stride[0]) + m_type.byteCount();
    PlanRanges ranges([this](ByteRange const* r, size_t c) { m_store->planWrite(r, c); });
    runs.forEach([&](int64_t at, int64_t, size_t) { ranges.add(size_t(start + uint64_t(at)), runBytes); });
    ranges.done();
}

void RawImage::planRead(RegionXu64 const& region)
{
    size_t first, end;
    if (measured(region, first, end))
        m_store->planRead(first, end - first);
}

// Moves the region between the store and a dense buffer in the default
// layout (read into when it is mutable): straight for FORTRAN; for C through
// a scratch in the store's order, a bounded chunk at a time. A buffer in the
// memory the store's bytes lie in moves as if copied first. A region reaching
// past the store's end moves nothing.
template <class Byte>
void RawImage::move(RegionXu64 const& region, Byte* dense)
{
    size_t first, end;
    if (!measured(region, first, end))
        return;
    // A caller's buffer in the memory the store's bytes lie in (lent by the
    // caller, maybe under stores and streams over it).
    size_t const bytes = regionBytes(region.size(), m_type.byteCount());
    MemoryBelow const memory = memoryBelow(*m_store);
    bool const shared = memory.data && spanOf(memory.data, memory.size).meets(spanOf(dense, bytes));
    moveApart(dense, bytes, shared, [&](Byte* buffer) { moveDense(region, buffer); });
}

template <class Byte>
void RawImage::moveDense(RegionXu64 const& region, Byte* dense)
{
    constexpr bool reading = !std::is_const_v<Byte>;
    size_t const n = m_shape.size();
    if (m_layout != MemoryLayout::C || n < 2)
        return moveRuns(region, dense);
    size_t const unit = m_type.byteCount();
    Scratch ordered;
    Indexer const whole(region.size(), m_type);
    VectorXu64 const zero(n);
    VectorXu64 at(n);
    forEachChunk(region, m_order, chunkSamples(unit), [&](RegionXu64 const& chunk, uint64_t) {
        for (size_t d = 0; d < n; ++d)
            at.data()[d] = chunk.origin().data()[d] - region.origin().data()[d];
        ordered.resize(chunk.elementCount() * unit);
        Indexer const storeOrder(chunk.size(), m_type, m_order);
        if constexpr (!reading)
            RegionCopier(whole, storeOrder, at, zero, chunk.size(), m_type).copy(dense, ordered.data());
        moveRuns<Byte>(chunk, ordered.data());
        if constexpr (reading)
            RegionCopier(storeOrder, whole, zero, at, chunk.size(), m_type).copy(ordered.data(), dense);
    });
}

// Moves the region between the store and a buffer dense in the store's
// order.
template <class Byte>
void RawImage::moveRuns(RegionXu64 const& region, Byte* buffer)
{
    size_t const unit = m_type.byteCount();
    uint64_t start;
    BoxRuns const runs = runsOf(region, start);
    BoxRuns::Axis const& run = runs.run();
    bool const whole = runs.dense();
    if (!whole && run.size >= kStridedAtLeast) {
        // Samples apart in the store: a strided run of it each.
        size_t const expected = unit * size_t(run.size);
        runs.forEach([&](int64_t at, int64_t in, size_t) {
            StridedRun<Byte> const pieces{size_t(start + uint64_t(at)), unit,        size_t(run.size),
                                          size_t(run.stride[0]),        buffer + in, size_t(run.stride[1])};
            size_t moved;
            if constexpr (std::is_const_v<Byte>)
                moved = m_store->writeStrided(pieces);
            else
                moved = m_store->readStrided(pieces);
            if (moved != expected)
                tooShort();
        });
        return;
    }
    // A run not contiguous (the region one sample wide along the store's
    // fastest dimension) goes sample by sample.
    size_t const runBytes = whole ? runs.runBytes() : unit;
    size_t const room = size_t(std::min<uint64_t>(kRunBatch, runs.runCount() * (whole ? 1 : run.size)));
    std::unique_ptr<ByteRun<Byte>[]> const batch(new ByteRun<Byte>[room]);
    size_t used = 0, expected = 0;
    auto flush = [&] {
        size_t moved;
        if constexpr (std::is_const_v<Byte>)
            moved = m_store->writeRuns(batch.get(), used);
        else
            moved = m_store->readRuns(batch.get(), used);
        if (moved != expected)
            tooShort();
        used = 0;
        expected = 0;
    };
    auto add = [&](int64_t at, int64_t in) {
        // Field by field: the compiler would build a copy to move whole.
        ByteRun<Byte>& r = batch[used++];
        r.offset = size_t(start + uint64_t(at));
        r.size = runBytes;
        r.data = buffer + in;
        expected += runBytes;
        if (used == room)
            flush();
    };
    runs.forEach([&](int64_t at, int64_t in, size_t) {
        if (whole)
            return add(at, in);
        for (uint64_t i = 0; i < run.size; ++i)
            add(at + int64_t(i) * run.stride[0], in + int64_t(i) * run.stride[1]);
    });
    if (used)
        flush();
}

template void RawImage::move(RegionXu64 const&, uint8_t*);
template void RawImage::move(RegionXu64 const&, const uint8_t*);

namespace {

// What a storage's resources are, by the scheme of its source.
ViewDataOrigin originOfStorage(DataStorage const* storage)
{
    if (!storage)
        return ViewDataOrigin::UNKNOWN;
    std::string const& source = storage->source();
    std::string scheme = source.substr(0, source.find(':'));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme == "file")
        return ViewDataOrigin::DRIVE;
    if (scheme == "http" || scheme == "https")
        return ViewDataOrigin::NETWORK;
    return ViewDataOrigin::UNKNOWN;
}

} // namespace

ViewDataOrigin originOfStore(DataAccess const& store)
{
    std::shared_ptr<DataAccess> held; // the level walked, kept while it is
    for (DataAccess const* access = &store;;) {
        auto const* lineage = dynamic_cast<Lineage const*>(access);
        if (lineage && !lineage->heldFile().empty())
            return ViewDataOrigin::DRIVE;
        if (lineage && lineage->ownMemory())
            return ViewDataOrigin::CPU_MEMORY;
        std::shared_ptr<DataAccess> below = lineage ? lineage->adaptedAccess() : nullptr;
        if (!below)
            return originOfStorage(access->storage().get());
        held = std::move(below);
        access = held.get();
    }
}

} // namespace quelbo::detail
