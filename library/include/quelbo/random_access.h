// RandomAccess: byte stores read and written at any offset, and their runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "quelbo/data_access.h"
#include "quelbo/flags.h"

namespace quelbo {

// A run of bytes at an offset of a store and its place in the caller's
// memory, whose constness says the direction: a read's run (ReadRun) is
// where the bytes go, a write's (WriteRun) where they come from.
template <class Byte>
struct ByteRun
{
    std::size_t offset;
    std::size_t size;
    Byte* data;
};
using ReadRun = ByteRun<uint8_t>;
using WriteRun = ByteRun<const uint8_t>;

// Pieces of `size` bytes, `count` of them, the first at `offset` of a store
// and at `data` in the caller's memory, each next one `stride` bytes further
// in the store (at least `size`) and `step` bytes further in memory: a
// column of interleaved samples, say. The constness says the direction as
// for ByteRun.
template <class Byte>
struct StridedRun
{
    std::size_t offset;
    std::size_t size;
    std::size_t count;
    std::size_t stride;
    Byte* data;
    std::size_t step;
};
using ReadStrided = StridedRun<uint8_t>;
using WriteStrided = StridedRun<const uint8_t>;

// The bytes [offset, offset + size) of a store.
struct ByteRange
{
    std::size_t offset;
    std::size_t size;
};

// A sized byte store read and written at any offset. Reading needs READ,
// writing WRITE, resizing RESIZE (Error otherwise). An offset past the end
// raises Error; transfers stop at the end and return the count moved.
//
// The public transfers are the store's one contract: each checks the
// capability, measures the store once, refuses an offset past the end before
// a byte moves and clamps to the end, then hands what lies within to the
// kind's own moves (protected). A kind writes only those moves, the strided
// ones where it gathers pieces in fewer calls than a run each.
class QUELBO_API RandomAccess : public DataAccess
{
public:
    using DataAccess::DataAccess;

    virtual RandomAccessCapabilitySet capabilities() const = 0;
    virtual std::size_t size() const = 0;
    std::size_t read(std::size_t offset, std::size_t size, uint8_t* dst);
    std::size_t write(std::size_t offset, std::size_t size, const uint8_t* src);
    // Keeps the bytes that stay, zeroes the new ones.
    void resize(std::size_t newSize);
    // The store's bytes when it has MEMORY_ACCESS (valid until the next
    // resize), else null. Views over a store use it to skip copies.
    virtual uint8_t* data() { return nullptr; }
    // Moves the runs in their order as read and write would, and stops after
    // the first one that moves short; returns the bytes moved in all. A run
    // starting past the end is refused before any moves, and so is a write
    // that its plan refuses (planWrite, of the bytes it would move; a write
    // that a view above planned is planned no more).
    std::size_t readRuns(ReadRun const* runs, std::size_t count);
    std::size_t writeRuns(WriteRun const* runs, std::size_t count);
    // Moves the pieces in their order as readRuns and writeRuns move runs:
    // the bytes moved in all.
    std::size_t readStrided(ReadStrided const& run);
    std::size_t writeStrided(WriteStrided const& run);

    // Before writes of the ranges that must move every byte (a view's
    // transfer): Error, as the first such write would raise, unless the
    // store takes all of them (it writes, holds them, and has room for them:
    // a file system may be full, the process's file size limit low), and the
    // room they need is reserved. Writes so planned move every byte unless
    // something outside the process changes the store meanwhile; a plan
    // changes no byte and no size.
    void planWrite(ByteRange const* ranges, std::size_t count);
    void planWrite(std::size_t offset, std::size_t size)
    {
        ByteRange const range{offset, size};
        planWrite(&range, 1);
    }

    // Before a read of [offset, offset + size) that must move every byte
    // once begun (an encode, whose record would be left half written):
    // Error, as the read would raise, unless the store reads and still holds
    // the bytes (a file cut under its mapping does not). Changes nothing.
    void planRead(std::size_t offset, std::size_t size);

    std::string toString() const;
    bool support(RandomAccessCapabilitySet flags) const { return capabilities().has(flags); }

protected:
    // The kind's part of planRead, for a range within its size (not empty):
    // Error, as its read would raise, unless it still holds the bytes.
    // Nothing by default: memory holds what its size says.
    virtual void checkHeld(std::size_t offset, std::size_t size);
    // The kind's part of planWrite, for ranges the store holds (none
    // empty), once it was found to write: its refusal, and the room it
    // reserves. Nothing by default: memory takes every write.
    virtual void reserveWrite(ByteRange const* ranges, std::size_t count);

    // The kind's moves. Every run lies within the store as size() measured it
    // just before, the capability checked; they return the bytes moved (all
    // of them, unless the store changed meanwhile: a file cut by another
    // process) or raise. A store without WRITE never gets to writeWithin.
    virtual std::size_t readWithin(ReadRun const* runs, std::size_t count) = 0;
    virtual std::size_t writeWithin(WriteRun const* runs, std::size_t count);
    // The same for the pieces of a strided run (none empty); by default as
    // runs, a batch a call.
    virtual std::size_t readStridedWithin(ReadStrided const& run);
    virtual std::size_t writeStridedWithin(WriteStrided const& run);
    // A store with RESIZE resizes; others never get here.
    virtual void resizeTo(std::size_t newSize);
    // What the store is called in a refusal ("the <kind> does not support
    // write").
    virtual char const* kindName() const { return "store"; }

private:
    void needs(RandomAccessCapability cap, char const* operation) const;
};

} // namespace quelbo
