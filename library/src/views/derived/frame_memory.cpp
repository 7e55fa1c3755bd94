// Frames in memory: their places, found once per change below them, and the
// moves of a box of each straight between there and a caller's buffer.
#include "views/derived/frame_memory.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include <unistd.h>

#include "values/copy_kernels.h"

namespace quelbo::derived {

bool samplesInMemory(ImageView& view, SamplesInMemory& out)
{
    if (view.memoryHoldsSamples()) {
        out = {&view, static_cast<const uint8_t*>(view.bufferReadOnly()), 0, view.indexer().byteStride()};
        return true;
    }
    auto* derived = dynamic_cast<DerivedView*>(&view);
    return derived && derived->placeInMemory(out);
}

bool samplesApart(VectorXu64 const& strides, VectorXu64 const& size, size_t sampleBytes)
{
    std::vector<std::pair<uint64_t, uint64_t>> axes; // step, size
    for (size_t d = 0; d < size.size(); ++d) {
        int64_t const step = int64_t(strides.data()[d]);
        if (size.data()[d] > 1)
            axes.push_back({step < 0 ? uint64_t(0) - uint64_t(step) : uint64_t(step), size.data()[d]});
    }
    std::sort(axes.begin(), axes.end());
    unsigned __int128 reach = sampleBytes; // the bytes the axes inside span
    for (auto const& [step, count] : axes) {
        if (step < reach)
            return false;
        reach += (unsigned __int128)step * (count - 1);
    }
    return true;
}

namespace {

// The runs' samples between memory and a buffer, at their first samples
// (towards the buffer when Byte is mutable; side 0 of the runs is memory).
template <class Byte>
void moveRuns(BoxRuns const& runs, uint8_t* memory, Byte* buffer, size_t sampleBytes)
{
    if (runs.empty())
        return;
    if (runs.dense()) {
        size_t const bytes = runs.runBytes();
        return runs.forEach([&](int64_t a, int64_t b, size_t) {
            if constexpr (!std::is_const_v<Byte>)
                std::memcpy(buffer + b, memory + a, bytes);
            else
                std::memcpy(memory + a, buffer + b, bytes);
        });
    }
    BoxRuns::Axis const& run = runs.run();
    runs.forEach([&](int64_t a, int64_t b, size_t) {
        if constexpr (!std::is_const_v<Byte>)
            detail::copyElements(memory + a, buffer + b, run.size, run.stride[0], run.stride[1], sampleBytes);
        else
            detail::copyElements(buffer + b, memory + a, run.size, run.stride[1], run.stride[0], sampleBytes);
    });
}

} // namespace

template <class Byte>
void moveStrided(uint8_t* first, VectorXu64 const& strides, VectorXu64 const& size, size_t sampleBytes, Byte* buffer,
                 VectorXu64 const& bufferStrides)
{
    moveRuns(BoxRuns(size.data(), strides.data(), bufferStrides.data(), size.size(), sampleBytes), first, buffer,
             sampleBytes);
}

template void moveStrided<uint8_t>(uint8_t*, VectorXu64 const&, VectorXu64 const&, size_t, uint8_t*, VectorXu64 const&);
template void moveStrided<const uint8_t>(uint8_t*, VectorXu64 const&, VectorXu64 const&, size_t, const uint8_t*,
                                         VectorXu64 const&);

FrameMemory::FrameMemory(size_t frames, size_t dimensions, std::atomic<uint64_t> const& changes)
    : m_changes(changes), m_frames(frames), m_dimensions(dimensions), m_slots(new Slot[frames]),
      m_strides(new std::atomic<uint64_t>[frames * dimensions])
{}

void FrameMemory::find(std::vector<std::shared_ptr<ImageView>> const& frames, uint64_t now)
{
    // Taken from a thread of the process this one was forked from: that
    // thread is not here to give it back.
    int64_t const me = int64_t(getpid());
    int64_t finder = 0;
    if (!m_finder.compare_exchange_strong(finder, me) && (finder == me || !m_finder.compare_exchange_strong(finder, me)))
        return;
    struct Release
    {
        std::atomic<int64_t>& finder;
        ~Release() { finder.store(0, std::memory_order_release); }
    } const release{m_finder};
    m_foundAt.store(~uint64_t(0), std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    bool const outer = std::exchange(s_unsettled, false);
    bool all = true;
    detail::ByteSpan hull{UINTPTR_MAX, 0};
    VectorXu64 const origin(m_dimensions);
    for (size_t i = 0; i < m_frames; ++i) {
        SamplesInMemory at;
        bool found = false;
        try {
            found = samplesInMemory(*frames[i], at) && at.strides.size() == m_dimensions;
        } catch (Error const&) {
        }
        all = all && found;
        Slot& s = m_slots[i];
        const uint8_t* const first = found ? at.buffer + at.offset : nullptr;
        s.first.store(first, std::memory_order_relaxed);
        if (!found)
            continue;
        bool const steady = dynamic_cast<detail::SteadyMemory*>(at.holder) != nullptr;
        s.holder.store(at.holder, std::memory_order_relaxed);
        s.ask.store(steady ? nullptr : at.holder, std::memory_order_relaxed);
        s.buffer.store(at.buffer, std::memory_order_relaxed);
        bool alike = i > 0 && m_slots[i - 1].first.load(std::memory_order_relaxed);
        for (size_t d = 0; d < m_dimensions; ++d) {
            uint64_t const step = at.strides.data()[d];
            alike = alike && stride(i - 1, d) == step;
            m_strides[i * m_dimensions + d].store(step, std::memory_order_relaxed);
        }
        s.layout.store(alike ? m_slots[i - 1].layout.load(std::memory_order_relaxed) : i, std::memory_order_relaxed);
        detail::ByteSpan const span =
            detail::boxBytes(at.strides.data(), m_dimensions, frames[i]->sampleByteCount(), origin.data(),
                             frames[i]->shape().data())
                .from(uintptr_t(first));
        if (span.begin != span.end)
            hull = {std::min(hull.begin, span.begin), std::max(hull.end, span.end)};
    }
    m_allInMemory.store(all, std::memory_order_relaxed);
    m_low.store(hull.begin, std::memory_order_relaxed);
    m_high.store(hull.end, std::memory_order_relaxed);
    // One strided view: the frames in one holder's memory, laid out as the
    // first, evenly spaced (in wrapping arithmetic: the step may be negative).
    bool one = all && m_frames > 0;
    Slot const& zero = m_slots[0];
    uint64_t const step = m_frames > 1 ? uint64_t(m_slots[1].first.load(std::memory_order_relaxed)) -
                                             uint64_t(zero.first.load(std::memory_order_relaxed))
                                       : 0;
    for (size_t i = 1; i < m_frames && one; ++i) {
        Slot const& s = m_slots[i];
        one = s.layout.load(std::memory_order_relaxed) == 0 &&
              s.holder.load(std::memory_order_relaxed) == zero.holder.load(std::memory_order_relaxed) &&
              s.buffer.load(std::memory_order_relaxed) == zero.buffer.load(std::memory_order_relaxed) &&
              uint64_t(s.first.load(std::memory_order_relaxed)) -
                      uint64_t(m_slots[i - 1].first.load(std::memory_order_relaxed)) ==
                  step;
    }
    m_oneStridedView.store(one, std::memory_order_relaxed);
    m_step.store(step, std::memory_order_relaxed);
    // A view reshaped meanwhile may have been found before or after; one
    // found by another thread meanwhile was not found here.
    bool const settled = !s_unsettled;
    s_unsettled = outer || !settled;
    if (settled && m_changes.load(std::memory_order_acquire) == now)
        m_foundAt.store(now, std::memory_order_release);
}

bool FrameMemory::oneStridedView(size_t axis, SamplesInMemory& out) const
{
    if (!m_oneStridedView.load(std::memory_order_relaxed))
        return false;
    Slot const& zero = m_slots[0];
    out.holder = zero.holder.load(std::memory_order_relaxed);
    out.buffer = zero.buffer.load(std::memory_order_relaxed);
    out.offset = int64_t(uintptr_t(zero.first.load(std::memory_order_relaxed)) - uintptr_t(out.buffer));
    VectorXu64 strides(m_dimensions);
    for (size_t d = 0; d < m_dimensions; ++d)
        strides.data()[d] = stride(0, d);
    out.strides = withAxis(strides, axis, m_step.load(std::memory_order_relaxed));
    return true;
}

FrameBox::FrameBox(FrameMemory const& memory, size_t first, RegionXu64 const& box, VectorXu64 slabStrides,
                   uint64_t slab, size_t sampleBytes)
    : m_memory(memory), m_first(first), m_box(box), m_slabStrides(std::move(slabStrides)), m_slab(slab),
      m_sampleBytes(sampleBytes), m_boxBytes(size_t(box.elementCount()) * sampleBytes), m_strides(memory.dimensions())
{}

void FrameBox::replan(size_t k, size_t layout)
{
    size_t const n = m_memory.dimensions();
    uint64_t start = 0;
    for (size_t d = 0; d < n; ++d) {
        m_strides.data()[d] = m_memory.stride(k, d);
        start += m_box.origin().data()[d] * m_strides.data()[d];
    }
    m_start = int64_t(start); // two's complement: strides may be negative
    m_bytes = detail::boxBytes(m_strides.data(), n, m_sampleBytes, m_box.origin().data(), m_box.size().data());
    m_runs = BoxRuns(m_box.size().data(), m_strides.data(), m_slabStrides.data(), n, m_sampleBytes);
    // A frame of no dimension is its one sample.
    m_runBytes = n == 0 ? m_sampleBytes : m_runs.dense() && m_runs.runCount() == 1 ? m_runs.runBytes() : 0;
    m_apart = samplesApart(m_strides, m_box.size(), m_sampleBytes);
    m_layout = layout;
    m_planned = true;
}

namespace {

// A run of `bytes` bytes in a row; the sizes of one sample of the usual
// types copied as such.
inline void copyRun(uint8_t* d, const uint8_t* s, size_t bytes)
{
    detail::bySize(bytes, [&](auto size) {
        constexpr size_t Bytes = decltype(size)::value;
        std::memcpy(d, s, Bytes ? Bytes : bytes);
    });
}

} // namespace

template <class Byte>
size_t FrameBox::move(size_t i, size_t end, Byte* dense)
{
    constexpr bool toSlab = !std::is_const_v<Byte>;
    // A holder whose memory is not steady is asked where it is now, once
    // for the frames in a row in the same memory: memory that moved since
    // it was found is not touched.
    ImageView* asked = nullptr;
    const uint8_t* found = nullptr;
    while (i < end) {
        FrameMemory::Place at = m_memory.place(m_first + i);
        if (!at.first)
            return i;
        plan(m_first + i, at.layout);
        if (!toSlab && !m_apart)
            return i;
        // The frames from here laid out alike, with the box's place in them
        // and its runs held apart from the bytes the loop stores.
        int64_t const start = m_start;
        size_t const runBytes = m_runBytes, layout = m_layout;
        for (;;) {
            if (at.ask && (at.ask != asked || at.buffer != found)) {
                const void* const now = toSlab ? at.ask->bufferReadOnly() : at.ask->buffer();
                if (now != at.buffer)
                    return i;
                asked = at.ask;
                found = at.buffer;
            }
            uint8_t* const memory = const_cast<uint8_t*>(at.first) + start;
            Byte* const slab = dense + i * m_slab;
            if (runBytes) {
                if constexpr (toSlab)
                    copyRun(slab, memory, runBytes);
                else
                    copyRun(memory, slab, runBytes);
            } else {
                moveRuns(m_runs, memory, slab, m_sampleBytes);
            }
            if (++i == end)
                return end;
            at = m_memory.place(m_first + i);
            if (!at.first || at.layout != layout)
                break;
        }
    }
    return end;
}

template size_t FrameBox::move<uint8_t>(size_t, size_t, uint8_t*);
template size_t FrameBox::move<const uint8_t>(size_t, size_t, const uint8_t*);

} // namespace quelbo::derived
