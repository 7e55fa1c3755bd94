// Views joining the frames of a multi-image view: stacked along a new dimension, or interlaced as components.
#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <type_traits>

#include "quelbo/region_copier.h"
#include "util/parallel_for.h"
#include "values/chunks.h"
#include "values/copy_kernels.h"
#include "views/ancestry.h"
#include "views/derived/derived_view.h"
#include "views/derived/frame_memory.h"

namespace quelbo {
using namespace derived;

namespace {

// ------------------------------------------------------ frames of a multi view

std::vector<std::shared_ptr<ImageView>> framesOf(std::shared_ptr<MultiImageView> const& multi, char const* operation)
{
    if (!multi)
        invalid(std::string(operation) + ": the multi-image view is empty");
    std::vector<std::shared_ptr<ImageView>> frames;
    for (size_t i = 0, n = multi->frameCount(); i < n; ++i)
        frames.push_back(multi->frame(i));
    if (frames.empty())
        invalid(std::string(operation) + ": the multi-image view has no frame");
    VectorXu64 const& shape = frames.front()->shape();
    DataType const type = frames.front()->dataType();
    for (auto const& f : frames) {
        if (!f)
            invalid(std::string(operation) + ": a frame is empty");
        if (f->shape() != shape || f->dataType() != type)
            invalid(std::string(operation) + ": the frames differ in shape or data type");
    }
    return frames;
}

ImageCapabilitySet commonReadWrite(std::vector<std::shared_ptr<ImageView>> const& frames)
{
    uint64_t caps = kReadWrite;
    for (auto const& f : frames)
        caps &= f->capabilities().value();
    return ImageCapabilitySet(caps);
}

// The frames along a new dimension at `axis`; each frame's samples go to
// their slab of the destination. A transfer prepares, reaches and moves the
// frames its region crosses: those whose samples lie in memory straight
// there, the others through their own transfers. What holds of all the
// frames (whether they may be written side by side, where their samples
// lie) is found when first asked and kept until a view below the stack
// changes (detail::Dependents): a change elsewhere costs it nothing.
class StackView final : public MovingView<StackView>
{
public:
    StackView(std::vector<std::shared_ptr<ImageView>> frames, size_t axis, VectorXu64 shape,
              std::shared_ptr<const ImageProperties> properties, size_t threads)
        : MovingView("Stack", frames, commonReadWrite(frames), std::move(shape), frames.front()->dataType(),
                      std::move(properties), detail::metadataOf(*frames.front())),
          m_axis(axis), m_threads(threads), m_changes(detail::Dependents::changesOf(*this)),
          m_memory(frames.size(), frames.front()->dimensionCount(), m_changes)
    {}

    // Frames of several parts that may reach the same bytes may hold them
    // as other parts of their samples (interlaces of two views in either
    // order).
    bool partsMayMeet() override { return dataType().elementCount() > 1 && !framesApart(false); }
    // The same part of every frame, stacked alike; it finds every frame as
    // this stack recorded it before it moves a byte (and there is none
    // while a frame is not).
    std::shared_ptr<ImageView> partAt(size_t byteOffset, DataType unit) override
    {
        if (!standsAsRecorded())
            return nullptr;
        std::vector<std::shared_ptr<ImageView>> parts;
        for (auto const& frame : sources())
            parts.push_back(partOf(frame, byteOffset, unit));
        auto part = std::make_shared<StackView>(std::move(parts), m_axis, shape(), describe(*this, shape(), unit),
                                                m_threads);
        for (auto const& frame : sources()) // each as recorded, as found above
            part->standOn({frame.get(), frame->shape(), frame->dataType()});
        return part;
    }

    // The box of each frame crossed: in its memory, where that was found
    // since the last change below the stack, else through the frame.
    void reachPart(detail::Reach& reach, std::vector<detail::Reached>& through, RegionXu64 const& box) override
    {
        auto [first, count] = framesOf(box);
        RegionXu64 const frameRegion = frameRegionOf(box);
        auto throughFrame = [&](size_t i) {
            through.push_back(detail::Reached{sources()[first + i].get(), frameRegion, false});
        };
        if (!m_memory.current()) {
            for (size_t i = 0; i < count; ++i)
                throughFrame(i);
            return;
        }
        FrameBox(m_memory, first, frameRegion, VectorXu64(frameRegion.dimensionCount()), 0, sampleByteCount())
            .reach(0, count, reach, throughFrame);
    }

    // Frames that are one strided view of memory (slices of one volume,
    // restacked) are that view: a slice, channel or stack over the stack is
    // found in memory too, however deep.
    bool placeInMemory(SamplesInMemory& out) override
    {
        if (!m_memory.current()) {
            uint64_t const now = m_changes.load(std::memory_order_acquire);
            if (!standsAsRecorded())
                return false;
            m_memory.find(sources(), now);
            if (!m_memory.current()) {
                FrameMemory::unsettled();
                return false;
            }
        }
        return m_memory.oneStridedView(m_axis, out);
    }

protected:
    // Every frame, and where their samples lie, once a view below the stack
    // changed since they were last found as recorded.
    void prepare(RegionXu64 const& /*region*/) override
    {
        if (m_memory.current())
            return;
        uint64_t const now = m_changes.load(std::memory_order_acquire);
        checkRecorded(0, recordedCount());
        m_memory.find(sources(), now);
    }

private:
    friend MovingView<StackView>;

    // A transfer moving fewer bytes stays on the calling thread.
    static constexpr uint64_t kSpreadBytes = 2 << 20;

    std::pair<size_t, size_t> framesOf(RegionXu64 const& region) const
    {
        return {size_t(region.origin().data()[m_axis]), size_t(region.size().data()[m_axis])};
    }
    // A frame's region: the view's without the stacking axis.
    RegionXu64 frameRegionOf(RegionXu64 const& region) const
    {
        return RegionXu64(withoutAxis(region.origin(), m_axis), withoutAxis(region.size(), m_axis));
    }

    template <class Byte>
    void move(RegionXu64 const& region, Byte* dense)
    {
        constexpr bool toView = !std::is_const_v<Byte>;
        size_t const n = region.dimensionCount();
        auto const [first, count] = framesOf(region);
        RegionXu64 const frameRegion = frameRegionOf(region);
        VectorXu64 const viewStrides = detail::denseStrides(region.size(), sampleByteCount());
        uint64_t const slab = viewStrides.data()[m_axis];
        bool const contiguous = m_axis == n - 1;
        size_t threads = 1;
        if (count > 1 && regionByteCount(region) >= kSpreadBytes && concurrent(toView)) {
            size_t const most = util::machineThreads();
            threads = m_threads == 0 ? most : std::min(m_threads, most);
        }
        // Frames that are one strided view of memory move in one copy a run
        // of them, a write on the calling thread (where each sample has
        // bytes of its own: else frame by frame, the last frame winning).
        SamplesInMemory whole;
        uint8_t* const zero = m_memory.current() && m_memory.oneStridedView(m_axis, whole) &&
                                      (toView || samplesApart(whole.strides, region.size(), sampleByteCount()))
                                  ? whole.sampleZero(toView)
                                  : nullptr;
        if (zero && !toView)
            threads = 1;
        // Frames in memory are read there, and written there on the calling
        // thread; a write spread over threads moves enough a frame to go
        // through each frame's own transfer, as the frame writes.
        bool const inMemory = m_memory.current() && (toView || threads == 1);
        // Runs of frames in order, each on one thread with its own box and
        // copier between a frame's dense region and its slab.
        size_t const runs = threads == 1 ? 1 : std::min<size_t>(count, 8 * threads);
        util::parallelFor(runs, threads, [&](size_t r) {
            if (zero) {
                size_t const from = count * r / runs, to = count * (r + 1) / runs;
                VectorXu64 at = region.origin(), size = region.size();
                at.data()[m_axis] += from;
                size.data()[m_axis] = to - from;
                uint64_t offset = 0;
                for (size_t d = 0; d < n; ++d)
                    offset += at.data()[d] * whole.strides.data()[d];
                return moveStrided(zero + int64_t(offset), whole.strides, size, sampleByteCount(), dense + from * slab,
                                   viewStrides);
            }
            std::optional<FrameBox> box;
            if (inMemory)
                box.emplace(m_memory, first, frameRegion, withoutAxis(viewStrides, m_axis), slab, sampleByteCount());
            std::optional<RegionCopier> slabCopier;
            detail::Scratch own;
            for (size_t i = count * r / runs, end = count * (r + 1) / runs; i < end; ++i) {
                if (box && (i = box->move(i, end, dense)) == end)
                    break;
                Byte* at = dense + i * slab;
                // The buffer was checked against what the transfer reaches,
                // and a write planned, on whichever thread moves this frame.
                detail::CheckedTransfer const checked;
                std::optional<detail::PlannedWrite> planned;
                if constexpr (!toView)
                    planned.emplace();
                ImageView& frame = *sources()[first + i];
                if (n == 1) { // frames of shape []: their one sample each
                    if constexpr (toView)
                        frame.read(VectorXu64(), at);
                    else
                        frame.write(VectorXu64(), at);
                } else if (contiguous) {
                    if constexpr (toView)
                        frame.readRegion(frameRegion, at);
                    else
                        frame.writeRegion(frameRegion, at);
                } else {
                    if (!slabCopier)
                        slabCopier.emplace(copierToSlab(region.size(), viewStrides, toView));
                    own.resize(frame.regionByteCount(frameRegion));
                    if constexpr (toView) {
                        frame.readRegion(frameRegion, own.data());
                        slabCopier->copy(own.data(), at);
                    } else {
                        slabCopier->copy(at, own.data());
                        frame.writeRegion(frameRegion, own.data());
                    }
                }
            }
        });
    }

    // Between a frame's dense region and its slab of the view's dense
    // region of `size` (towards the slab when `toView`).
    RegionCopier copierToSlab(VectorXu64 size, VectorXu64 const& viewStrides, bool toView)
    {
        size_t const n = size.size();
        size.data()[m_axis] = 1;
        Indexer const slabSide(size, dataType(), viewStrides, detail::identityOrder(n));
        Indexer const frameSide(size, dataType());
        VectorXu64 const zero(n);
        return RegionCopier(toView ? frameSide : slabSide, toView ? slabSide : frameSide, zero, zero, size,
                            dataType());
    }

    // Frames are read side by side when each allows it (as they told when
    // the stack was made), and written side by side only when, besides, no
    // two of them can reach the same bytes; otherwise they are written in
    // order, and the last frame wins. THREAD_SAFE is not enough: two locked
    // frames may share one source.
    bool concurrent(bool reading)
    {
        uint64_t const side =
            uint64_t(reading ? ParallelAccessCapability::PARALLEL_READ : ParallelAccessCapability::PARALLEL_WRITE);
        if (!(parallelCapabilities().value() & side))
            return false;
        return reading || framesApart(true);
    }

    // Found without a lock (a process forked while another thread looks
    // finds it again): the count of changes below the stack it was found
    // at, and the answer in the lowest bit.
    bool framesApart(bool lentByAddress)
    {
        uint64_t const now = m_changes.load(std::memory_order_acquire);
        std::atomic<uint64_t>& found = m_apart[lentByAddress];
        uint64_t const known = found.load(std::memory_order_acquire);
        if (known >> 1 == now)
            return known & 1;
        bool const value = apart(sources(), lentByAddress);
        found.store(now << 1 | uint64_t(value), std::memory_order_release);
        return value;
    }

    size_t m_axis;
    size_t m_threads;
    std::atomic<uint64_t> const& m_changes; // below the stack, in its own record
    FrameMemory m_memory;
    std::atomic<uint64_t> m_apart[2] = {~uint64_t(0), ~uint64_t(0)};
};

std::shared_ptr<ImageView> stackFrames(std::shared_ptr<MultiImageView> multi, ImageDimension* dimension, size_t threads)
{
    auto frames = framesOf(multi, "stack");
    ImageView& first = *frames.front();
    ImageView::needDimensions(first.shape(), "ImageViewFactory: stack");
    size_t const n = first.dimensionCount();
    ImageType const axes = axesOf(first);
    size_t axis = n;
    ImageType newAxes = ImageTypeId::UNKNOWN;
    if (dimension && axes != ImageTypeId::UNKNOWN) {
        if (*dimension < ImageDimension::COLUMN || *dimension > ImageDimension::SEQUENCE)
            invalid("stack: unknown dimension " + std::to_string(int(*dimension)));
        if (axes.has(*dimension))
            invalid("stack: the frames already have the dimension " + std::to_string(int(*dimension)));
        newAxes = axes | *dimension;
        axis = newAxes.indexDimension(*dimension);
    }
    VectorXu64 shape = withAxis(first.shape(), axis, frames.size());
    // Frames stacked as channels (more than one) have channels of no known
    // meaning: the fitting says so.
    auto p = describe(first, newAxes, shape, first.dataType());
    return std::make_shared<StackView>(std::move(frames), axis, std::move(shape), std::move(p), threads);
}

// The frames as the components of one vector sample.
class InterlaceView final : public MovingView<InterlaceView>
{
public:
    InterlaceView(std::vector<std::shared_ptr<ImageView>> frames, DataType type,
                  std::shared_ptr<const ImageProperties> properties)
        : MovingView("Interlace", frames, commonReadWrite(frames), frames.front()->shape(), type,
                      std::move(properties), detail::metadataOf(*frames.front()))
    {}

    // Component i of every sample is frame i's sample.
    std::shared_ptr<ImageView> partAt(size_t byteOffset, DataType unit) override
    {
        size_t const bytes = unit.byteCount();
        if (unit != sources().front()->dataType() || byteOffset % bytes != 0 || byteOffset / bytes >= sources().size())
            return nullptr;
        return sources()[byteOffset / bytes];
    }
    // A channel that would lose its write costs more than one that does not
    // write: frames over lent memory are not taken apart by their addresses.
    bool partsMayMeet() override { return !apart(sources(), false); }

private:
    friend MovingView<InterlaceView>;

    // A chunk of the region at a time, while its samples stay in the cache:
    // a frame holding the chunk in memory is read from there, any other
    // through its part of a scratch of one chunk; writes go a frame at a
    // time through the scratch.
    template <class Byte>
    void move(RegionXu64 const& region, Byte* dense)
    {
        constexpr bool toView = !std::is_const_v<Byte>;
        size_t const unit = sources().front()->sampleByteCount();
        size_t const sample = sampleByteCount(), frames = sources().size();
        detail::Scratch own;
        std::vector<const uint8_t*> planes(frames);
        detail::forEachChunk(region, detail::chunkSamples(sample), [&](RegionXu64 const& part, uint64_t at) {
            uint64_t const count = part.elementCount();
            Byte* const samples = dense + at * sample;
            auto mine = [&](size_t i) {
                own.resize(size_t(count) * sample);
                return own.data() + i * size_t(count) * unit;
            };
            for (size_t i = 0; i < frames; ++i) {
                ImageView& frame = *sources()[i];
                if constexpr (!toView) {
                    detail::copyElements(samples + i * unit, mine(i), count, int64_t(sample), int64_t(unit), unit);
                    frame.writeRegion(part, mine(i));
                } else if (!(planes[i] = detail::denseInMemory(frame, part))) {
                    frame.readRegion(part, mine(i));
                    planes[i] = mine(i);
                }
            }
            if constexpr (toView)
                detail::interleave(planes.data(), frames, samples, count, unit);
        });
    }
};

std::shared_ptr<ImageView> interlaceFrames(std::shared_ptr<MultiImageView> multi, ImageInterpretation interpretation,
                                           bool alpha)
{
    auto frames = framesOf(multi, "interlace");
    ImageView& first = *frames.front();
    DataType const type = first.dataType();
    if (!type.isScalar())
        invalid("interlace: the frames are not scalar");
    if (axesOf(first).has(ImageDimension::CHANNEL))
        invalid("interlace: the frames have a CHANNEL dimension");
    if (frames.size() > 255)
        invalid("interlace: more than 255 frames");
    DataType const vector(type.primitiveType(), type.bitDepth(), frames.size());
    componentsOf(vector, "ImageViewFactory: interlace");
    // The interpretation given is the caller's: one it cannot have is refused.
    auto p = describe(first, first.shape(), vector);
    ImageInfoProperty& info = p->imageInfo();
    if (!ImageInfoProperty::isCompatible(info.axesInterpretation(), interpretation, alpha, info.bitDepth(),
                                         first.shape(), vector))
        invalid("interlace: the interpretation " + std::to_string(int32_t(interpretation)) +
                (alpha ? " with alpha" : "") + " takes " +
                std::to_string(ImageInfoProperty::channelCount(interpretation) + (alpha ? 1 : 0)) +
                " components, not the " + std::to_string(frames.size()) + " frames");
    info.setInterpretation(interpretation);
    info.setAlpha(alpha);
    return std::make_shared<InterlaceView>(std::move(frames), vector, std::move(p));
}

} // namespace

std::shared_ptr<ImageView> ImageViewFactory::interlace(std::shared_ptr<MultiImageView> multiView)
{
    return interlaceFrames(std::move(multiView), ImageInterpretation::UNKNOWN, false);
}

std::shared_ptr<ImageView> ImageViewFactory::interlace(std::shared_ptr<MultiImageView> multiView,
                                                       ImageInterpretation newInterpretation, bool hasAlpha)
{
    return interlaceFrames(std::move(multiView), newInterpretation, hasAlpha);
}

std::shared_ptr<ImageView> ImageViewFactory::stack(std::shared_ptr<MultiImageView> multiView)
{
    return stackFrames(std::move(multiView), nullptr, 0);
}

std::shared_ptr<ImageView> ImageViewFactory::stack(std::shared_ptr<MultiImageView> multiView,
                                                   ImageDimension newDimension)
{
    return stackFrames(std::move(multiView), &newDimension, 0);
}

std::shared_ptr<ImageView> ImageViewFactory::stack(std::shared_ptr<MultiImageView> multiView,
                                                   ImageDimension newDimension, size_t threadCount)
{
    return stackFrames(std::move(multiView), &newDimension, threadCount);
}

} // namespace quelbo
