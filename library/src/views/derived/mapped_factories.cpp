// The factories of rearranged views: flips, sub-sampling, axis orders,
// channels taken apart and put together, regions.
#include <algorithm>
#include <string>
#include <utility>

#include "views/derived/derived_view.h"

namespace quelbo {
using namespace derived;

namespace {

// What a view that only reads (a flip, channels taken apart) can do over
// `source`: READ when the source reads.
ImageCapabilitySet readingOf(ImageView& source)
{
    // Masks the source's capability bits down to the READ bit, so the result is either READ alone
    // or empty; write and memory access never pass through.
    return ImageCapabilitySet(source.capabilities().value() & uint64_t(ImageCapability::READ));
}

} // namespace

std::shared_ptr<ImageView> ImageViewFactory::flip(std::shared_ptr<ImageView> image, size_t dimensionIndex)
{
    needView(image, "flip");
    if (!image->support(ImageCapability::READ))
        failure("flip: the image view cannot be read");
    size_t const n = image->dimensionCount();
    if (dimensionIndex >= n)
        invalid("flip: dimension " + std::to_string(dimensionIndex) + " of a view of " + std::to_string(n) +
                " dimensions");
    Mapping m = identityMapping(*image);
    // Walks the flipped axis backwards from its last index: with an extent of 5, view index 0
    // reads source index 4 and view index 4 reads source index 0 (start 4 plus step −1 times 4).
    m.axes[dimensionIndex].step = -1;
    m.start[dimensionIndex] = int64_t(image->shape().data()[dimensionIndex]) - 1;
    DataType const type = image->dataType();
    auto p = describe(*image, image->shape(), type);
    // The flip gets READ only, whatever else the source allows, and keeps the source's own shape
    // and type.
    return mapped("Flip", image, ImageCapability::READ, image->shape(), type, std::move(p), std::move(m));
}

std::shared_ptr<ImageView> ImageViewFactory::flip(std::shared_ptr<ImageView> image, ImageDimension dimension)
{
    needView(image, "flip");
    ImageType const axes = axesOf(*image);
    if (axes == ImageTypeId::UNKNOWN)
        invalid("flip: the image type is unknown");
    // Refuses values outside the COLUMN to SEQUENCE range as well as dimensions the view's type
    // lacks, so indexDimension below always finds the dimension.
    if (dimension < ImageDimension::COLUMN || dimension > ImageDimension::SEQUENCE || !axes.has(dimension))
        invalid("flip: the image type has no dimension " + std::to_string(int(dimension)));
    return flip(image, axes.indexDimension(dimension));
}

std::shared_ptr<ImageView> ImageViewFactory::subSample(std::shared_ptr<ImageView> image, size_t step)
{
    needView(image, "subSample");
    if (step == 0)
        invalid("subSample: a step of 0");
    if (!image->support(ImageCapability::READ))
        failure("subSample: the image view cannot be read");
    ImageType const axes = axesOf(*image);
    // Without a CHANNEL dimension the index is the all-ones value, which no loop index reaches, so
    // every dimension is sub-sampled; a CHANNEL dimension keeps all its planes.
    size_t const channel =
        axes.has(ImageDimension::CHANNEL) ? axes.indexDimension(ImageDimension::CHANNEL) : ~size_t(0);
    VectorXu64 shape(image->shape());
    Mapping m = identityMapping(*image);
    for (size_t d = 0; d < shape.size(); ++d) {
        if (d == channel)
            continue;
        uint64_t const extent = shape.data()[d];
        // A step of 1 keeps every dimension as it is, empty ones included.
        if (step > extent && step != 1)
            invalid("subSample: a step of " + std::to_string(step) + " over a dimension of " + std::to_string(extent));
        // Ceiling division keeps the last partial step: an extent of 10 with step 3 gives 4
        // samples, at source indices 0, 3, 6 and 9.
        shape.data()[d] = (extent + step - 1) / step;
        m.axes[d].step = int64_t(step);
    }
    DataType const type = image->dataType();
    auto p = describe(*image, shape, type);
    return mapped("SubSample", image, ImageCapability::READ, std::move(shape), type, std::move(p), std::move(m));
}

std::shared_ptr<ImageView> ImageViewFactory::reinterpretAxes(std::shared_ptr<ImageView> image,
                                                             ImageDimension const* dimensions, size_t count)
{
    needView(image, "reinterpretAxes");
    size_t const n = image->dimensionCount();
    if (count != n)
        failure("reinterpretAxes: " + std::to_string(count) + " dimensions given for a view of " + std::to_string(n));
    if (count && !dimensions)
        invalid("reinterpretAxes: no dimension list");
    ImageType const axes(dimensions, count);
    // ImageType collapses repeated dimensions, so a list with a repeat yields fewer dimensions
    // than were given.
    if (axes.dimensionCount() != count)
        invalid("reinterpretAxes: a dimension is repeated");
    // The view's dimension d is the source's dimension holding the d-th
    // dimension of the type in canonical order.
    Mapping m = identityMapping(*image);
    VectorXu64 shape(n);
    for (size_t i = 0; i < count; ++i) {
        // If the list is {ROW, COLUMN} and COLUMN comes first in canonical order, source axis 0
        // lands at view axis 1 and source axis 1 at view axis 0, each with step 1 and its source
        // extent.
        size_t const d = axes.indexDimension(dimensions[i]);
        m.axes[d] = {int(i), 1};
        shape.data()[d] = image->shape().data()[i];
    }
    DataType const type = image->dataType();
    auto p = describe(*image, axes, shape, type);
    // Only axes are relabelled, so the view keeps the source's read and write capabilities.
    return mapped("ReinterpretAxes", image, readWriteOf(*image), std::move(shape), type, std::move(p), std::move(m));
}

std::shared_ptr<ImageView> ImageViewFactory::disassembleChannels(std::shared_ptr<ImageView> image)
{
    needView(image, "disassembleChannels");
    ImageView::needDimensions(image->shape(), "ImageViewFactory: disassembleChannels");
    ImageType axes = axesOf(*image);
    if (axes.has(ImageDimension::CHANNEL))
        invalid("disassembleChannels: the view already has a CHANNEL dimension");
    DataType const type = image->dataType();
    DataType const scalar = componentsOf(type, "ImageViewFactory: disassembleChannels");
    size_t const n = image->dimensionCount();
    // Without a known type the new axis is appended last; with one, it goes where CHANNEL sits in
    // the type's canonical order.
    size_t position = n;
    if (axes != ImageTypeId::UNKNOWN) {
        axes.add(ImageDimension::CHANNEL);
        position = axes.indexDimension(ImageDimension::CHANNEL);
    }
    Mapping m = identityMapping(*image);
    // Each unit is now one component: the inserted axis has no source dimension (−1) and moves by
    // the component's byte count within a sample, so for three 4-byte components view indices 0, 1
    // and 2 read byte offsets 0, 4 and 8.
    m.unit = scalar;
    m.axes.insert(m.axes.begin() + position, MapAxis{-1, int64_t(scalar.byteCount())});
    // The new axis's extent is the component count of the original sample type.
    VectorXu64 shape = withAxis(image->shape(), position, type.elementCount());
    auto p = describe(*image, axes, shape, scalar);
    return mapped("DisassembleChannels", image, readingOf(*image), std::move(shape), scalar, std::move(p),
                  std::move(m));
}

std::shared_ptr<ImageView> ImageViewFactory::assembleChannels(std::shared_ptr<ImageView> image)
{
    needView(image, "assembleChannels");
    DataType const type = image->dataType();
    size_t const n = image->dimensionCount();
    if (!type.isScalar())
        invalid("assembleChannels: the samples are not scalar");
    if (n < 2)
        invalid("assembleChannels: a view of " + std::to_string(n) + " dimensions");
    ImageType axes = axesOf(*image);
    // Without a CHANNEL dimension the last dimension is taken as the channels.
    size_t const channel = axes.has(ImageDimension::CHANNEL) ? axes.indexDimension(ImageDimension::CHANNEL) : n - 1;
    uint64_t const count = image->shape().data()[channel];
    // Only 1 to 255 channels are accepted; zero or more than 255 are refused before any mapping is
    // built.
    if (count == 0 || count > 255)
        invalid("assembleChannels: " + std::to_string(count) + " channels");
    Mapping m = identityMapping(*image);
    // The channel dimension leaves the view's axes and becomes the inner axis, so each view sample
    // gathers `count` consecutive source samples along it with step 1: a channel dimension of 3
    // planes of 8-bit samples becomes one 3-component sample per position.
    m.axes.erase(m.axes.begin() + channel);
    m.hasInner = true;
    m.inner = {int(channel), 1};
    m.innerCount = count;
    // Shape and type drop the same dimension, so the type stays in step with the shape.
    VectorXu64 shape = withoutAxis(image->shape(), channel);
    if (axes != ImageTypeId::UNKNOWN)
        axes.remove(channel);
    // The vector type keeps the scalar's primitive type and bit depth, with one component per
    // channel.
    DataType const vector(type.primitiveType(), type.bitDepth(), size_t(count));
    componentsOf(vector, "ImageViewFactory: assembleChannels");
    auto p = describe(*image, axes, shape, vector);
    return mapped("AssembleChannels", image, readingOf(*image), std::move(shape), vector, std::move(p),
                  std::move(m));
}

std::shared_ptr<ImageView> ImageViewFactory::extractRegion(std::shared_ptr<ImageView> view, RegionXu64 const& region)
{
    needView(view, "extractRegion");
    if (region.isEmpty())
        invalid("extractRegion: the region is empty");
    view->checkRegion(region);
    Mapping m = identityMapping(*view);
    // Only the start moves; the identity axes keep step 1, so view index i reads source index
    // origin + i, and an origin of 10 makes view index 0 read source index 10.
    for (size_t d = 0; d < m.start.size(); ++d)
        m.start[d] = int64_t(region.origin().data()[d]);
    DataType const type = view->dataType();
    auto p = describe(*view, region.size(), type);
    // A region keeps the source's read and write capabilities.
    return mapped("ExtractRegion", view, readWriteOf(*view), region.size(), type, std::move(p), std::move(m));
}

std::shared_ptr<ImageView> ImageViewFactory::extractAdjustedRegion(std::shared_ptr<ImageView> view,
                                                                   RegionXu64 const& region)
{
    needView(view, "extractAdjustedRegion");
    if (region.isEmpty())
        invalid("extractAdjustedRegion: the region is empty");
    view->checkRegion(region);
    size_t const n = region.dimensionCount();
    // The mapping is built from scratch rather than from identityMapping because dimensions of
    // extent 1 get no axis.
    Mapping m;
    m.unit = view->dataType();
    std::vector<uint64_t> kept;
    ImageType axes = axesOf(*view);
    ImageType const original = axes;
    for (size_t d = 0; d < n; ++d) {
        m.start.push_back(int64_t(region.origin().data()[d]));
        // A dimension of extent 1 is fixed by its start and dropped: a region of size (5, 1, 3)
        // gives a view of shape (5, 3) whose axes walk source dimensions 0 and 2.
        if (region.size().data()[d] != 1) {
            m.axes.push_back({int(d), 1});
            kept.push_back(region.size().data()[d]);
        } else if (original != ImageTypeId::UNKNOWN) {
            // Dimensions are looked up in the untouched copy, since removals from `axes` would
            // shift the positions that d refers to.
            axes.remove(original.dimension(d));
        }
    }
    if (kept.empty()) {
        // A single sample stays a view of one dimension.
        m.axes.push_back({0, 1});
        kept.push_back(1);
        // The type is dropped, as none of its dimensions remain in the view.
        axes = ImageTypeId::UNKNOWN;
    }
    VectorXu64 shape(kept.size());
    std::copy(kept.begin(), kept.end(), shape.data());
    DataType const type = view->dataType();
    auto p = describe(*view, axes, shape, type);
    return mapped("ExtractAdjustedRegion", view, readWriteOf(*view), std::move(shape), type, std::move(p),
                  std::move(m));
}

std::shared_ptr<ImageView> ImageViewFactory::extractChannel(std::shared_ptr<ImageView> view, size_t idxChannel)
{
    needView(view, "extractChannel");
    // The channel index and the sample's components are checked by channelOf.
    return channelOf(view, idxChannel);
}

} // namespace quelbo
