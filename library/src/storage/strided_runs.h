// Strided runs (RandomAccess::readStrided, writeStrided): the copy of their
// pieces between two memories, their clamp to a store's end and their form
// as plain runs (private to the library).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "quelbo/random_access.h"
#include "storage/access_detail.h"
#include "values/copy_kernels.h"

namespace quelbo::detail {

// The bytes of a run's pieces.
template <class Byte>
std::size_t pieceBytes(StridedRun<Byte> const& run)
{
    return run.count * run.size;
}

// InvalidArgument for a run whose pieces overlap in the store or whose end
// lies past the largest offset.
template <class Byte>
void checkStrided(StridedRun<Byte> const& run)
{
    if (run.stride < run.size)
        throw InvalidArgument("strided run: pieces of " + std::to_string(run.size) + " bytes " +
                              std::to_string(run.stride) + " apart overlap");
    if (run.count)
        checkedAdd(run.offset, checkedMultiply(run.count - 1, run.stride, "strided run"), "strided run");
}

// The part of a run from piece `first`, `count` pieces long.
template <class Byte>
StridedRun<Byte> piecesOf(StridedRun<Byte> const& run, std::size_t first, std::size_t count)
{
    return {run.offset + first * run.stride, run.size, count, run.stride, run.data + first * run.step, run.step};
}

// Copies the pieces between memory and `at`, the store's byte at the run's
// offset (into it when writing), by the element kernels of region copies
// for the sizes they are built for. Each piece is loaded whole before it is
// stored, as a move of it alone would: a caller's memory overlapping the
// store's gives what moving the pieces one by one gives.
template <class Byte>
void copyPieces(uint8_t* at, StridedRun<Byte> const& run) noexcept
{
    constexpr bool writing = std::is_const_v<Byte>;
    // In locals: a byte stored may alias the run itself, which the loop
    // would then read again after each piece.
    std::size_t const n = run.count, size = run.size, stride = run.stride, step = run.step;
    Byte* const data = run.data;
    bySize(size, [&](auto width) {
        if constexpr (decltype(width)::value != 0) {
            if constexpr (writing)
                copyElements(data, at, n, int64_t(step), int64_t(stride), size);
            else
                copyElements(at, data, n, int64_t(stride), int64_t(step), size);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                if constexpr (writing)
                    std::memmove(at + i * stride, data + i * step, size);
                else
                    std::memmove(data + i * step, at + i * stride, size);
            }
        }
    });
}

// Moves the run as a store that does not grow, of the size measure()
// returns (asked only when the run holds a byte): the pieces within it whole
// by move(run) (which returns the bytes it moved), then the part of the next
// one that is, by move too. A piece starting past the end after them is
// refused (Error, as for a single transfer) before anything moves; else
// plan(pieces, part) is told first what will move: the pieces within whole
// (a count of 0 when none), and the part (of size 0 when none).
template <class Byte, class Measure, class Move, class Plan = NoPlan>
std::size_t clampedStrided(StridedRun<Byte> const& run, Measure measure, Move move, Plan plan = {})
{
    checkStrided(run);
    if (!run.count || !run.size)
        return 0;
    std::size_t const total = measure();
    std::size_t whole = 0;
    if (run.offset <= total && run.size <= total - run.offset)
        whole = std::min(run.count, (total - run.offset - run.size) / run.stride + 1);
    std::size_t const next = run.offset + whole * run.stride;
    if (whole < run.count && next > total)
        offsetPastEnd(next, total);
    StridedRun<Byte> part{};
    if (whole < run.count) {
        part = piecesOf(run, whole, 1);
        part.size = total - part.offset;
    }
    plan(piecesOf(run, 0, whole), part);
    std::size_t const moved = whole ? move(piecesOf(run, 0, whole)) : 0;
    if (whole == run.count || moved != whole * run.size)
        return moved;
    return part.size ? moved + move(part) : moved;
}

// Moves the run as plain runs, a batch at a time, by moveRuns(runs, count)
// (readRuns or writeRuns): the bytes moved, up to the first batch short.
template <class Byte, class MoveRuns>
std::size_t stridedAsRuns(StridedRun<Byte> const& run, MoveRuns moveRuns)
{
    constexpr std::size_t kBatch = 4096;
    std::size_t const room = std::min(kBatch, run.count);
    std::unique_ptr<ByteRun<Byte>[]> const batch(new ByteRun<Byte>[room]);
    std::size_t moved = 0;
    for (std::size_t first = 0; first < run.count; first += room) {
        std::size_t const n = std::min(room, run.count - first);
        for (std::size_t i = 0; i < n; ++i) {
            ByteRun<Byte>& r = batch[i];
            r.offset = run.offset + (first + i) * run.stride;
            r.size = run.size;
            r.data = run.data + (first + i) * run.step;
        }
        std::size_t const done = moveRuns(batch.get(), n);
        moved += done;
        if (done != n * run.size)
            break;
    }
    return moved;
}

// The thread's scratch for a stretch, kept from call to call; a read that
// runs inside another's (from a handler run by its store) has one of its own.
class StretchScratch
{
public:
    StretchScratch();
    ~StretchScratch();
    StretchScratch(StretchScratch const&) = delete;
    StretchScratch& operator=(StretchScratch const&) = delete;
    uint8_t* data() const { return m_data; }

private:
    uint8_t* m_data;
    std::unique_ptr<uint8_t[]> m_own;
};

// The pieces read in one stretch, 0 when the pieces lie too far apart for
// stretches to pay.
std::size_t stretchPieces(ReadStrided const& run);

// Reads the run through read(offset, size, dst) (a store's read): pieces
// close together a stretch of the bytes they lie in at a time, picked out of
// a scratch; false, having read nothing, for pieces too far apart for that
// to pay (they go as runs).
template <class Read>
bool readByStretches(ReadStrided const& run, std::size_t& moved, Read read)
{
    std::size_t const perStretch = stretchPieces(run);
    if (!perStretch)
        return false;
    StretchScratch const held;
    uint8_t* const scratch = held.data();
    moved = 0;
    for (std::size_t first = 0; first < run.count; first += perStretch) {
        ReadStrided part = piecesOf(run, first, std::min(perStretch, run.count - first));
        std::size_t const span = (part.count - 1) * part.stride + part.size;
        std::size_t const got = read(part.offset, span, scratch);
        // The pieces the read holds whole, then the part of the next.
        std::size_t const whole = got < part.size ? 0 : std::min(part.count, (got - part.size) / part.stride + 1);
        std::size_t const rest = got - std::min(got, whole * part.stride);
        std::size_t const partial = whole < part.count ? std::min(part.size, rest) : 0;
        part.count = whole;
        copyPieces(scratch, part);
        if (partial)
            std::memcpy(part.data + whole * part.step, scratch + whole * part.stride, partial);
        moved += whole * part.size + partial;
        if (got != span)
            break;
    }
    return true;
}

} // namespace quelbo::detail
