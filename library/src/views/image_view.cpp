// The ImageView base: its defaults, and the checks of every read and write.
#include "quelbo/image_view.h"

#include <string>
#include <utility>

#include "quelbo/error.h"
#include "storage/access_detail.h"
#include "views/view_parts.h"
#include "views/view_reach.h"

namespace quelbo {

namespace {

using detail::notSupported;

// Throws InvalidArgument with both byte counts in the message. Being [[noreturn]] lets the admit
// overloads call it inside a plain if, with no else branch.
[[noreturn]] void shortBuffer(size_t have, size_t need)
{
    throw InvalidArgument("ImageView: the buffer of " + std::to_string(have) + " bytes cannot hold the " +
                          std::to_string(need) + " bytes of the transfer");
}

} // namespace

// A view built this way reports its origin as UNKNOWN and has no parent origins.
ImageView::ImageView() : View(ViewDataOrigin::UNKNOWN, "ImageView") {}

ImageView::ImageView(ViewDataOrigin origin, std::string displayName,
                     std::vector<std::shared_ptr<ViewOriginExtension>> parents)
    : View(origin, std::move(displayName), std::move(parents))
{}

ImageView::~ImageView() = default;

// The base refuses every setter and memory accessor through notSupported. A view that can do one
// of these overrides the matching method.
void ImageView::setProperties(std::shared_ptr<const ImageProperties>)
{
    notSupported("setProperties");
}

void ImageView::setMetadata(std::shared_ptr<MetadataNode>)
{
    notSupported("setMetadata");
}

void ImageView::reshape(VectorXu64 const&, DataType)
{
    notSupported("reshape");
}

Indexer const& ImageView::indexer()
{
    notSupported("indexer");
}

void* ImageView::buffer()
{
    notSupported("buffer");
}

const void* ImageView::bufferReadOnly() const
{
    notSupported("bufferReadOnly");
}

size_t ImageView::bufferSize()
{
    notSupported("bufferSize");
}

// A null block makes memoryHoldsSamples end in false once the span lies outside bufferReadOnly's
// range.
std::shared_ptr<MemoryBlock> ImageView::memoryBlock()
{
    return nullptr;
}

// Returns false without MEMORY_ACCESS, and also when the indexer's shape or element size differs
// from the view's. An empty span counts as held. Otherwise the span must lie in [base, base +
// bufferSize), or inside the memory block. For example, with base 1000 and bufferSize 64, the span
// [1016, 1048) gives 48 <= 64, so the result is true.
bool ImageView::memoryHoldsSamples()
{
    if (!support(ImageCapability::MEMORY_ACCESS))
        return false;
    Indexer const& indexer = this->indexer();
    if (indexer.shape() != shape() || indexer.dtype().byteCount() != sampleByteCount())
        return false;
    detail::ByteSpan const span = detail::spanOf(*this);
    size_t const bytes = span.end - span.begin;
    if (bytes == 0)
        return true;
    uintptr_t const base = uintptr_t(bufferReadOnly());
    // The begin >= base test comes first, so end - base cannot wrap below zero.
    if (span.begin >= base && span.end - base <= bufferSize())
        return true;
    auto block = memoryBlock();
    return block && block->contains(reinterpret_cast<const void*>(span.begin), bytes);
}

std::shared_ptr<TilingInfoExtension> ImageView::tilingInfo()
{
    return TilingInfoExtension::cast(extension(TilingInfoExtension::EXTENSION_ID));
}

std::shared_ptr<ParallelAccessExtension> ImageView::parallelAccess()
{
    return ParallelAccessExtension::cast(extension(ParallelAccessExtension::EXTENSION_ID));
}

std::string ImageView::toString() const
{
    // shape() and dataType() are not const, so the const method calls them through a cast.
    auto* self = const_cast<ImageView*>(this);
    static const char* const names[] = {"READ", "WRITE", "RESHAPE", "MEMORY_ACCESS"};
    std::string caps;
    const uint64_t bits = capabilities().value();
    // Bit i of the capability value maps to names[i], and bits from 4 up are ignored. For example,
    // bits 0b1011 print as "READ | WRITE | MEMORY_ACCESS", and no set bits print as "none".
    for (size_t i = 0; i < 4; ++i) {
        if (bits & (uint64_t(1) << i))
            caps += (caps.empty() ? "" : " | ") + std::string(names[i]);
    }
    return "ImageView(shape: " + self->shape().toString() + ", type: " + self->dataType().toString() +
           ", capabilities: " + (caps.empty() ? "none" : caps) + ")";
}

// The dimension count must match the shape's. In each dimension the test is origin <= extent -
// size after size <= extent, so origin + size is never formed and cannot overflow. With extent 10
// and size 4, origin 6 is inside and origin 7 is not. A size of 0 at origin 10 is also inside.
void ImageView::checkRegion(RegionXu64 const& region)
{
    VectorXu64 const& extent = shape();
    bool inside = region.dimensionCount() == extent.size();
    for (size_t d = 0; inside && d < extent.size(); ++d) {
        const uint64_t size = region.size().data()[d];
        inside = size <= extent.data()[d] && region.origin().data()[d] <= extent.data()[d] - size;
    }
    if (!inside)
        throw InvalidArgument("ImageView: the region " + region.toString() + " is not inside the image of shape " +
                              extent.toString());
}

size_t ImageView::regionByteCount(RegionXu64 const& region)
{
    // checkedMultiply guards elementCount times the sample size against overflow of size_t.
    return checkedMultiply(region.elementCount(), sampleByteCount(), "ImageView region byte count");
}

void ImageView::needDimensions(VectorXu64 const& shape, char const* who)
{
    if (shape.size() == 0)
        throw InvalidArgument(std::string(who) + ": a view of shape [] holds no sample");
}

// InvalidArgument unless the index lies in the view, with its dimension count.
void ImageView::checkIndex(VectorXu64 const& index)
{
    VectorXu64 const& extent = shape();
    // A shape with no dimensions holds no sample, so needDimensions throws before any coordinate
    // is compared.
    if (extent.size() == 0)
        needDimensions(extent, "ImageView");
    bool inside = index.size() == extent.size();
    // Each coordinate must be strictly below its extent.
    for (size_t d = 0; inside && d < extent.size(); ++d)
        inside = index.data()[d] < extent.data()[d];
    if (!inside)
        throw InvalidArgument("ImageView: the index " + index.toString() + " is not inside the image of shape " +
                              extent.toString());
}

// ------------------------------------------------------------ transfers

char const* ImageView::nameOf(Transfer transfer)
{
    static char const* const names[] = {"read", "readRegion", "write", "writeRegion"};
    // The array is indexed by the Transfer value as an int, so its order follows the order of
    // Transfer's enumerators.
    return names[int(transfer)];
}

ImageView::Transfer ImageView::regionOf(Transfer transfer)
{
    // Both read kinds map to READ_REGION, and every other transfer maps to WRITE_REGION. So a
    // refused single-sample read is reported under the name "readRegion".
    return transfer == Transfer::READ || transfer == Transfer::READ_REGION ? Transfer::READ_REGION
                                                                           : Transfer::WRITE_REGION;
}

std::string ImageView::refusal(Transfer transfer) const
{
    return detail::notSupportedText(nameOf(regionOf(transfer)));
}

// Reads need READ and writes need WRITE. A missing capability throws NotImplemented, not
// InvalidArgument.
void ImageView::require(Transfer transfer)
{
    ImageCapability const need =
        regionOf(transfer) == Transfer::READ_REGION ? ImageCapability::READ : ImageCapability::WRITE;
    if (!capabilities().has(need))
        throw NotImplemented(refusal(transfer));
}

// The index is checked first, then the buffer length, then the capability. A bad index therefore
// throws InvalidArgument even on a view that cannot read or write. A null length skips the size
// test.
void ImageView::admit(Transfer transfer, VectorXu64 const& index, size_t const* length)
{
    checkIndex(index);
    if (length) {
        size_t const need = sampleByteCount();
        if (*length < need)
            shortBuffer(*length, need);
    }
    require(transfer);
}

// The checks run even for an empty region, so an empty region outside the image still throws. The
// false return only tells the caller to skip the copy.
bool ImageView::admit(Transfer transfer, RegionXu64 const& region, size_t const* length)
{
    checkRegion(region);
    if (length) {
        size_t const need = regionByteCount(region);
        if (*length < need)
            shortBuffer(*length, need);
    }
    require(transfer);
    return !region.isEmpty();
}

// Views that can write override store. Without that override, writeRegion and the default
// storeSample end here.
void ImageView::store(RegionXu64 const&, const uint8_t*)
{
    notSupported("writeRegion");
}

// The single-sample default goes through load with a one-element region. Views with a faster path
// override it.
void ImageView::loadSample(VectorXu64 const& index, uint8_t* dst)
{
    load(RegionXu64::fromIndex(index), dst);
}

void ImageView::storeSample(VectorXu64 const& index, const uint8_t* src)
{
    store(RegionXu64::fromIndex(index), src);
}

// The unchecked forms pass no length, so dst must hold sampleByteCount bytes unverified.
void ImageView::read(VectorXu64 const& index, void* dst)
{
    admit(Transfer::READ, index, nullptr);
    loadSample(index, static_cast<uint8_t*>(dst));
}

void ImageView::readRegion(RegionXu64 const& region, void* dst)
{
    detail::GuardedCall const call; // the region's copies from file mappings
    if (admit(Transfer::READ_REGION, region, nullptr))
        load(region, static_cast<uint8_t*>(dst));
}

void ImageView::write(VectorXu64 const& index, const void* src)
{
    admit(Transfer::WRITE, index, nullptr);
    storeSample(index, static_cast<const uint8_t*>(src));
}

void ImageView::writeRegion(RegionXu64 const& region, const void* src)
{
    detail::GuardedCall const call; // the region's copies from file mappings
    if (admit(Transfer::WRITE_REGION, region, nullptr))
        store(region, static_cast<const uint8_t*>(src));
}

// The checked forms hand the buffer size to admit before any copy. For example, a 2x3 region of
// 4-byte samples needs 24 bytes, so a dstSize of 20 throws InvalidArgument.
void ImageView::readChecked(VectorXu64 const& index, void* dst, size_t dstSize)
{
    admit(Transfer::READ, index, &dstSize);
    loadSample(index, static_cast<uint8_t*>(dst));
}

void ImageView::writeChecked(VectorXu64 const& index, const void* src, size_t srcSize)
{
    admit(Transfer::WRITE, index, &srcSize);
    storeSample(index, static_cast<const uint8_t*>(src));
}

void ImageView::readRegionChecked(RegionXu64 const& region, void* dst, size_t dstSize)
{
    detail::GuardedCall const call; // the region's copies from file mappings
    if (admit(Transfer::READ_REGION, region, &dstSize))
        load(region, static_cast<uint8_t*>(dst));
}

void ImageView::writeRegionChecked(RegionXu64 const& region, const void* src, size_t srcSize)
{
    detail::GuardedCall const call; // the region's copies from file mappings
    if (admit(Transfer::WRITE_REGION, region, &srcSize))
        store(region, static_cast<const uint8_t*>(src));
}

} // namespace quelbo
