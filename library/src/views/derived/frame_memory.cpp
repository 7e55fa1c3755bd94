// Frames in memory: their places, found once per change below them, and the
// moves of a box of each straight between there and a caller's buffer.
#include "views/derived/frame_memory.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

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
    // A view reshaped meanwhile may have been found before or after.
    if (m_changes.load(std::memory_order_acquire) == now)
        m_foundAt.store(now, std::memory_order_release);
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
                moveRuns(memory, slab);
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

template <class Byte>
void FrameBox::moveRuns(uint8_t* memory, Byte* slab) const
{
    BoxRuns::Axis const& run = m_runs.run();
    m_runs.forEach([&](int64_t a, int64_t b, size_t) {
        if constexpr (!std::is_const_v<Byte>)
            detail::copyElements(memory + a, slab + b, run.size, run.stride[0], run.stride[1], m_sampleBytes);
        else
            detail::copyElements(slab + b, memory + a, run.size, run.stride[1], run.stride[0], m_sampleBytes);
    });
}

template size_t FrameBox::move<uint8_t>(size_t, size_t, uint8_t*);
template size_t FrameBox::move<const uint8_t>(size_t, size_t, const uint8_t*);

} // namespace quelbo::derived
