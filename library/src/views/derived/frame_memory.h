// Where the frames of a stack hold their samples in memory, and a
// transfer's box of each frame moved straight between there and the
// caller's buffer (private to the library).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "quelbo/box_runs.h"
#include "views/derived/derived_view.h"

namespace quelbo::derived {

// Whether every sample of a box of `size` laid out by byte `strides` has
// bytes of its own: its axes, from the shortest step, each step past all
// the bytes the axes inside it reach. (Layouts this test misses move
// through the views' own writes, whose rules say which write wins.)
bool samplesApart(VectorXu64 const& strides, VectorXu64 const& size, size_t sampleBytes);

// Moves a box of `size` samples of `sampleBytes` between memory, its first
// sample at `first` and laid out by byte `strides`, and a buffer apart from
// it laid out by `bufferStrides` (towards the buffer when Byte is mutable).
template <class Byte>
void moveStrided(uint8_t* first, VectorXu64 const& strides, VectorXu64 const& size, size_t sampleBytes, Byte* buffer,
                 VectorXu64 const& bufferStrides);

// The places of a fixed list of frames in memory, as samplesInMemory finds
// them, or none, found at a count of the changes below them (the stack's,
// detail::Dependents): found again once the count moved. One thread finds
// them at a time; transfers read them without a lock (which a process
// forked while another thread holds it could never take again) while they
// are found at the current count. A frame found the same again is written
// as it was. Frames standing on views that another thread was finding the
// places of meanwhile are found again at the next transfer.
class FrameMemory
{
public:
    // For `frames` frames of `dimensions` dimensions each, below which
    // `changes` counts the changes.
    FrameMemory(size_t frames, size_t dimensions, std::atomic<uint64_t> const& changes);

    // Whether the places were found at the current count.
    bool current() const
    {
        return m_foundAt.load(std::memory_order_acquire) == m_changes.load(std::memory_order_acquire);
    }
    // Finds the place of every frame at the count `now`, unless another
    // thread is finding them. A frame that does not say where its samples
    // lie (a numpy array given other memory) has none: its own transfers
    // say why.
    void find(std::vector<std::shared_ptr<ImageView>> const& frames, uint64_t now);

    struct Place
    {
        const uint8_t* first; // the frame's sample 0; null when not in memory
        ImageView* ask;       // the holder to ask where its memory is; null for steady memory
        const uint8_t* buffer; // where the holder's memory was found
        size_t layout;        // the first of the frames before it laid out alike
    };
    Place place(size_t i) const
    {
        Slot const& s = m_slots[i];
        return {s.first.load(std::memory_order_relaxed), s.ask.load(std::memory_order_relaxed),
                s.buffer.load(std::memory_order_relaxed), s.layout.load(std::memory_order_relaxed)};
    }
    uint64_t stride(size_t i, size_t d) const { return m_strides[i * m_dimensions + d].load(std::memory_order_relaxed); }
    size_t dimensions() const { return m_dimensions; }
    // Whether every frame was found in memory.
    bool allInMemory() const { return m_allInMemory.load(std::memory_order_relaxed); }
    // Where the samples of the frames stacked along `axis` lie, when they
    // are one strided view of one holder's memory: every frame laid out
    // alike, each a constant step past the one before (slices of one
    // volume, one frame repeated).
    bool oneStridedView(size_t axis, SamplesInMemory& out) const;
    // Said by a view asked where its samples lie while another thread finds
    // the places below it: the frames found on this thread meanwhile are
    // not kept.
    static void unsettled() { s_unsettled = true; }
    // From the lowest address a frame reaches to the highest.
    detail::ByteSpan hull() const
    {
        return {m_low.load(std::memory_order_relaxed), m_high.load(std::memory_order_relaxed)};
    }

private:
    struct Slot
    {
        std::atomic<const uint8_t*> first{nullptr};
        std::atomic<ImageView*> holder{nullptr};
        std::atomic<ImageView*> ask{nullptr};
        std::atomic<const uint8_t*> buffer{nullptr};
        std::atomic<size_t> layout{0};
    };
    std::atomic<uint64_t> const& m_changes;
    size_t m_frames;
    size_t m_dimensions;
    std::unique_ptr<Slot[]> m_slots;
    std::unique_ptr<std::atomic<uint64_t>[]> m_strides;
    std::atomic<bool> m_allInMemory{false};
    std::atomic<bool> m_oneStridedView{false};
    std::atomic<uint64_t> m_step{0}; // from a frame's sample 0 to the next one's, in one strided view
    std::atomic<uintptr_t> m_low{0}, m_high{0};
    std::atomic<uint64_t> m_foundAt{~uint64_t(0)};
    std::atomic<int64_t> m_finder{0}; // the process whose thread finds them, 0 for none
    static inline thread_local bool s_unsettled = false;
};

// One transfer's box of the frames [first, first + count) (the same
// indices in each), between a frame's memory and its slab of the caller's
// dense buffer: frame first + i's at slab * i, the box laid out there by
// slabStrides. One is made on each thread that moves frames: it keeps the
// runs of the layout it last moved.
class FrameBox
{
public:
    FrameBox(FrameMemory const& memory, size_t first, RegionXu64 const& box, VectorXu64 slabStrides,
             uint64_t slab, size_t sampleBytes);

    // Adds what the boxes of the frames [i, end) of the transfer reach in
    // memory to `reach`, and calls notInMemory(i) for each of those that
    // are not in memory. Asked against a span, memory apart from it adds
    // nothing; boxes of a few bytes a frame, in frames whose memory spreads
    // around it, add all that memory (the transfer then moves as if they
    // met, through a copy of its bytes); larger ones are told apart frame by
    // frame.
    template <class F>
    void reach(size_t i, size_t end, detail::Reach& reach, F&& notInMemory)
    {
        bool spans = true;
        if (reach.against) {
            detail::ByteSpan const hull = m_memory.hull();
            spans = hull.meets(*reach.against);
            if (spans && m_boxBytes < kToldApart) {
                reach.spans.push_back(hull);
                spans = false;
            }
        }
        if (!spans && m_memory.allInMemory())
            return;
        for (; i < end; ++i) {
            FrameMemory::Place const at = m_memory.place(m_first + i);
            if (!at.first) {
                notInMemory(i);
                continue;
            }
            if (!spans)
                continue;
            plan(m_first + i, at.layout);
            detail::ByteSpan const span = m_bytes.from(uintptr_t(at.first));
            if (span.begin != span.end && (!reach.against || span.meets(*reach.against)))
                reach.spans.push_back(span);
        }
    }
    // Moves the boxes of the frames [i, end) of the transfer in order
    // between their memory and their slabs of `dense`, towards the slabs
    // when Byte is mutable, up to the first frame not in memory, whose
    // holder's memory is no longer where it was found, or (a write) whose
    // box holds samples that may share bytes: returns its index (end once
    // every frame moved).
    template <class Byte>
    size_t move(size_t i, size_t end, Byte* dense);

private:
    // Bytes of a box below which frames are not told apart one by one (the
    // test costs about what copying them does).
    static constexpr size_t kToldApart = 64;

    // The strides of frame k (laid out as `layout`), and where its box lies,
    // unless it is laid out as the last frame planned.
    void plan(size_t k, size_t layout)
    {
        if (!m_planned || layout != m_layout)
            replan(k, layout);
    }
    void replan(size_t k, size_t layout);
    FrameMemory const& m_memory;
    size_t m_first;
    RegionXu64 m_box;
    VectorXu64 m_slabStrides;
    uint64_t m_slab;
    size_t m_sampleBytes;
    size_t m_boxBytes;
    bool m_planned = false;
    size_t m_layout = 0;
    VectorXu64 m_strides;
    BoxRuns m_runs;
    detail::BoxBytes m_bytes; // what the box reaches from the frame's sample 0
    int64_t m_start = 0;      // the box's first sample from the frame's sample 0
    size_t m_runBytes = 0;    // when the box is one run of bytes in a row on both sides
    bool m_apart = true;      // whether each sample of the box has bytes of its own
};

} // namespace quelbo::derived
