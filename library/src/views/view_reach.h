// Where the transfers of a view touch memory (private to the library).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "quelbo/export.h"
#include "quelbo/image_view.h"
#include "storage/planned_write.h"
#include "util/in_turn.h"
#include "views/view_parts.h"

namespace quelbo::detail {

// Addresses [begin, end).
struct ByteSpan
{
    uintptr_t begin = 0;
    uintptr_t end = 0;

    bool meets(ByteSpan const& other) const { return begin < other.end && other.begin < end; }
};

// The memory the transfers of a view may read or write: spans of addresses,
// and whether those are all they touch. A view that reaches a store without
// memory, a file, a device or a view of a kind that does not say where it
// reads touches bytes no span shows: its reach is not complete.
struct Reach
{
    std::vector<ByteSpan> spans;
    bool complete = true;
    // When set, all that is asked is whether the spans meet it: a view may
    // leave out spans it knows lie apart from it.
    ByteSpan const* against = nullptr;

    bool meets(ByteSpan const& span) const;
    bool meets(Reach const& other) const;
};

// A view whose transfers reach memory through other views, or through a
// store, says how: it adds the spans it touches itself to `reach` (or marks
// it incomplete), and the views it reaches through to `through`.
// Such a view passes its transfers on, by calls of its own, to views that
// may pass them on again: it knows how many views a transfer passes through
// in turn (its depth, itself included), and a view deeper than
// util::kMostInTurn is never made, so that every transfer fits in the stack
// of any thread.
// A view that a transfer passes through, and the box of it the transfer
// moves (all of it when `whole`).
struct Reached
{
    ImageView* view;
    RegionXu64 box;
    bool whole;
};

class QUELBO_API IndirectView
{
public:
    virtual void reachInto(Reach& reach, std::vector<ImageView*>& through) = 0;
    // The same for a transfer of `box` of the view alone (never empty): by
    // default what reachInto says, every view passed through whole. A kind
    // whose transfers move parts of the views it passes through (a region,
    // the frames a box crosses) names those parts.
    virtual void reachPart(Reach& reach, std::vector<Reached>& through, RegionXu64 const& box);
    // Before a write of `box` moves a byte (see planWrite): Error, as the
    // write would raise, unless the view takes its own part of it (the views
    // it stands on are as it recorded them, its store holds the box, writes
    // and has room for it), with that room reserved. Nothing by default:
    // the views it passes the write to are asked on their own.
    virtual void planWrite(RegionXu64 const& /*box*/) {}
    // The same before a read of `box` that must not fail once begun (an
    // encode, whose record would be left half written): Error unless the
    // views it stands on are as it recorded them and its store holds the
    // box. Nothing by default.
    virtual void planRead(RegionXu64 const& /*box*/) {}
    size_t depth() const { return m_depth; }

protected:
    ~IndirectView() = default;
    // Records that the view's transfers call those of `to` (of every view
    // of `to`); Error, naming the view, when that makes it too deep.
    void passesTo(char const* name, std::vector<ImageView*> const& to);
    void passesTo(char const* name, ImageView& to) { passesTo(name, std::vector<ImageView*>{&to}); }

private:
    size_t m_depth = 1;
};

// The depth of any view: 0 for one that calls no other view.
QUELBO_API size_t depthOf(ImageView& view);

// While the views a view reads through are made for it on a thread (the
// parts of a channel), one refused for its depth is refused in the name of
// the outermost view asked for: the caller asked for that one alone.
class MadeFor
{
public:
    explicit MadeFor(char const* asked) : m_outer(s_asked) { s_asked = s_asked ? s_asked : asked; }
    ~MadeFor() { s_asked = m_outer; }
    MadeFor(MadeFor const&) = delete;
    MadeFor& operator=(MadeFor const&) = delete;
    // The name a view of `name` is refused in.
    static char const* nameOf(char const* name) { return s_asked ? s_asked : name; }

private:
    static inline thread_local char const* s_asked = nullptr;
    char const* m_outer;
};

// While a transfer whose caller's buffer was found apart from all the memory
// it reaches (or was copied apart) runs on a thread, the buffers it hands on
// to the views it reaches are parts of that buffer or scratches of its own:
// those views need not check them again.
class CheckedTransfer
{
public:
    CheckedTransfer() : m_outer(s_active) { s_active = true; }
    ~CheckedTransfer() { s_active = m_outer; }
    CheckedTransfer(CheckedTransfer const&) = delete;
    CheckedTransfer& operator=(CheckedTransfer const&) = delete;
    static bool active() { return s_active; }

private:
    static inline thread_local bool s_active = false;
    bool m_outer;
};

// The addresses of the samples of a view with memory access, within `box`
// (all of them without one); empty when the box holds no sample, every
// address when its indexer reaches past 64 bits of them.
ByteSpan spanOf(ImageView& view, RegionXu64 const* box = nullptr);
// The byte offsets [low, high) from the sample of index 0 that a box
// (origin and size, n values each) of samples of `sampleBytes` reaches,
// laid out by byte strides: none when it holds no sample, every address
// when the strides reach past 64 bits of them.
struct BoxBytes
{
    using Wide = __int128;
    Wide low = 0;
    Wide high = 0;
    bool all = false;

    // The addresses with the sample of index 0 at `first`.
    ByteSpan from(uintptr_t first) const
    {
        if (!all && low == high)
            return ByteSpan{};
        if (all || Wide(first) + low < 0 || Wide(first) + high > Wide(UINTPTR_MAX))
            return ByteSpan{0, UINTPTR_MAX};
        return ByteSpan{uintptr_t(Wide(first) + low), uintptr_t(Wide(first) + high)};
    }
};
BoxBytes boxBytes(uint64_t const* strides, size_t n, size_t sampleBytes, uint64_t const* origin,
                  uint64_t const* size);

// The memory a view's transfers reach, walked without recursion; with a
// box, the memory a transfer of that box reaches; with `against`, of that
// memory at least what meets it.
Reach reachOf(ImageView& view, RegionXu64 const* box = nullptr, ByteSpan const* against = nullptr);

// The one plan every write makes before its first byte moves, wherever it
// enters (a view over views, over a store): every view the write of `box`
// passes through, as the views name them (IndirectView::reachPart), shows
// WRITE and takes its part (IndirectView::planWrite); the first that cannot
// raises what its write would, and nothing has changed. The memory the
// write reaches is returned, as reachOf gives it against `against` (none
// without). A view met again with the same box is asked once.
QUELBO_API Reach planWrite(ImageView& view, RegionXu64 const& box, ByteSpan const* against = nullptr);
// The same for a read of `box` (IndirectView::planRead, every view showing
// READ): what the read would raise for a reason a plan sees, before its
// first byte moves.
QUELBO_API void planRead(ImageView& view, RegionXu64 const& box);

// A view whose memory stays where it is for as long as the view lives,
// unless it is reshaped: where its samples lie, once found, holds until the
// views standing on it are told of a change (Dependents::changed), without
// asking it again (not so for memory a caller lent that its owner may move,
// as numpy moves an array given other memory).
class SteadyMemory
{
protected:
    ~SteadyMemory() = default;
};

// The addresses of `bytes` bytes at `at`.
inline ByteSpan spanOf(const void* at, size_t bytes)
{
    return ByteSpan{uintptr_t(at), uintptr_t(at) + bytes};
}

// A transfer of `bytes` between a caller's buffer and a view, made by
// move(buffer): when the buffer is `shared` with memory the transfer reaches,
// through a copy of it, as if the source had been copied first (numpy's rule).
template <class Byte, class Move>
void moveApart(Byte* buffer, size_t bytes, bool shared, Move const& move)
{
    if (!shared)
        return move(buffer);
    Scratch copy(bytes);
    if constexpr (std::is_const_v<Byte>) {
        std::memcpy(copy.data(), buffer, bytes);
        move(static_cast<Byte*>(copy.data()));
    } else {
        move(copy.data());
        std::memcpy(buffer, copy.data(), bytes);
    }
}

} // namespace quelbo::detail
