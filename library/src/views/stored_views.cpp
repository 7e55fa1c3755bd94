// Image views over stores: raw images in a store or a temporary file, their tiling, and copies on disk.
#include "quelbo/image_view_factory.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "quelbo/array.h"
#include "quelbo/box_runs.h"
#include "quelbo/dependency_graph.h"
#include "quelbo/random_access.h"
#include "quelbo/region_copier.h"
#include "storage/lineage.h"
#include "storage/temporary_file.h"
#include "views/raw_image.h"
#include "views/ancestry.h"
#include "views/view_parts.h"
#include "views/view_reach.h"

namespace quelbo {

namespace {

[[noreturn]] void invalid(std::string const& message)
{
    throw InvalidArgument("ImageViewFactory: " + message);
}

using detail::RawImage;

// ------------------------------------------------------------ tiling

// Tiles of at most 128 x 128 x 32 x 1 ... samples, numbered in the default
// layout of the grid; they cover the image exactly once.
class RawTiling final : public TilingInfoExtension
{
public:
    explicit RawTiling(std::shared_ptr<RawImage> image) : m_image(std::move(image)) {}

    VectorXu64 const& maxTileSize() const override
    {
        refresh();
        return m_tile;
    }
    size_t tileCount() const override
    {
        refresh();
        return m_count;
    }
    RegionXu64 tileRegion(size_t tileIndex) const override
    {
        refresh();
        // If any extent is zero, the count is zero and every index is refused here, so the modulo
        // below never divides by a zero cell count.
        if (tileIndex >= m_count)
            throw InvalidArgument("TilingInfoExtension: tile " + std::to_string(tileIndex) + " of " +
                                  std::to_string(m_count));
        // The index is decoded with the first axis varying fastest, and each tile is clipped at
        // the far edge. For example, a 300 x 200 x 10 image has tiles of 128 x 128 x 10 in a 3 x 2
        // x 1 grid. Index 4 gives cell 1 on axis 0 and cell 1 on axis 1, so the origin is (128,
        // 128, 0) and the size is (128, 72, 10).
        VectorXu64 const& shape = m_image->shape();
        VectorXu64 origin(shape.size()), size(shape.size());
        size_t rest = tileIndex;
        for (size_t d = 0; d < shape.size(); ++d) {
            uint64_t const cells = m_cells.data()[d];
            uint64_t const cell = rest % cells;
            rest /= cells;
            origin.data()[d] = cell * m_tile.data()[d];
            size.data()[d] = std::min(m_tile.data()[d], shape.data()[d] - origin.data()[d]);
        }
        return RegionXu64(origin, size);
    }
    ArrayXu64 const& tilingGrid() const override
    {
        refresh();
        return *m_grid;
    }
    void readTile(size_t tileIndex, void* dst) override
    {
        // tileRegion refuses a bad index before the image is touched. `dst` must hold
        // tileByteCount(tileIndex) bytes, in the order RawImage::read writes a region.
        m_image->read(tileRegion(tileIndex), static_cast<uint8_t*>(dst));
    }
    void writeTile(size_t tileIndex, const void* src) override
    {
        m_image->write(tileRegion(tileIndex), static_cast<const uint8_t*>(src));
    }
    size_t tileByteCount(size_t tileIndex) const override
    {
        // This is the clipped tile's sample count times the sample size, so edge tiles are smaller
        // than maxTileSize suggests.
        return checkedMultiply(tileRegion(tileIndex).elementCount(), m_image->type().byteCount(), "tile byte count");
    }

private:
    // The grid follows the image's current shape (a disk view may reshape).
    void refresh() const
    {
        VectorXu64 const& shape = m_image->shape();
        // The null grid marks "never built", so the first call builds it even when the image's
        // shape equals the empty m_shape.
        if (m_grid && shape == m_shape)
            return;
        static const uint64_t limits[] = {128, 128, 32};
        size_t const n = shape.size();
        VectorXu64 tile(n), cells(n);
        size_t count = n == 0 ? 0 : 1;
        for (size_t d = 0; d < n; ++d) {
            uint64_t const extent = shape.data()[d];
            // Axes past the third get tiles one sample thick. An axis shorter than its limit gets
            // one tile spanning it.
            tile.data()[d] = std::min<uint64_t>(extent, d < 3 ? limits[d] : 1);
            // This is a ceiling division. A zero extent gives a zero tile and zero cells, which
            // makes the count zero. A shape with no axes also has a count of zero.
            cells.data()[d] = tile.data()[d] == 0 ? 0 : (extent + tile.data()[d] - 1) / tile.data()[d];
            count = checkedMultiply(count, cells.data()[d], "tile count");
        }
        // Each grid element holds its own linear index, which is the same numbering tileRegion
        // decodes.
        auto grid = std::make_unique<ArrayXu64>(cells);
        uint64_t* cell = grid->buffer();
        for (size_t i = 0; i < count; ++i)
            cell[i] = i;
        // The members are replaced only after the loop. If checkedMultiply throws, the previous
        // grid, tile and count stay consistent with each other.
        m_shape = shape;
        m_tile = std::move(tile);
        m_cells = std::move(cells);
        m_count = count;
        m_grid = std::move(grid);
    }

    std::shared_ptr<RawImage> m_image;
    // These are mutable so the const getters can rebuild the grid lazily when the image's shape
    // changes.
    mutable VectorXu64 m_shape, m_tile, m_cells;
    mutable size_t m_count = 0;
    mutable std::unique_ptr<ArrayXu64> m_grid;
};

// ------------------------------------------------------------ stored view

class StoredView final : public ImageView, public detail::IndirectView
{
public:
    // m_tiling is built from the member m_image, which is declared first and so is already set.
    // The parameter `image` has been moved from by then.
    StoredView(ViewDataOrigin origin, char const* name, std::shared_ptr<RawImage> image, ImageCapabilitySet caps,
               std::shared_ptr<const ImageProperties> properties, std::shared_ptr<const MetadataNode> metadata,
               ParallelAccessCapabilitySet parallel)
        : ImageView(origin, name), m_image(std::move(image)), m_caps(caps), m_parallel(parallel),
          m_description(std::move(properties), std::move(metadata)), m_tiling(std::make_shared<RawTiling>(m_image))
    {
        // Calling viewOrigin() here creates this view's origin record. The store is then
        // registered against that record with the given data origin.
        DependencyGraph::recordStore(viewOrigin(), m_image->sharedStore(), origin);
    }

    ImageCapabilitySet capabilities() const override { return m_caps; }
    VectorXu64 const& shape() override { return m_image->shape(); }
    DataType dataType() override { return m_image->type(); }
    std::shared_ptr<const ImageProperties> properties() override { return m_description.properties(); }
    std::shared_ptr<const MetadataNode> metadata() const override { return m_description.metadata(m_caps); }
    void setProperties(std::shared_ptr<const ImageProperties> properties) override
    {
        m_description.setProperties(m_caps, std::move(properties));
    }
    void setMetadata(std::shared_ptr<MetadataNode> metadata) override
    {
        m_description.setMetadata(m_caps, std::move(metadata));
    }
    void reshape(VectorXu64 const& shape, DataType dataType) override
    {
        // Only views created with RESHAPE (the disk views) resize their store. Any other view
        // defers to the base class.
        if (!m_caps.has(ImageCapability::RESHAPE))
            return ImageView::reshape(shape, dataType);
        // A type with no bits would give zero-byte samples, so it is refused before anything
        // changes.
        if (dataType.bitCount() == 0)
            invalid("reshape: the data type " + dataType.toString() + " has no bits");
        // Properties that still fit stay, as in memory.
        auto properties = detail::fitted(m_description.properties(), m_image->shape(), m_image->type(), shape,
                                         dataType, detail::defaultAxes(shape));
        // The properties are fitted while the image still reports its old shape and type. The
        // store is resized before setShape, so a failed resize leaves the image's shape unchanged.
        m_image->store().resize(RawImage::bytesOf(shape, dataType));
        m_image->setShape(shape, dataType);
        // Views depending on this one are told of the change only after the new shape is in place.
        // The new properties follow it.
        detail::Dependents::changed(*this);
        m_description.replaceProperties(std::move(properties));
    }
    std::shared_ptr<Extension> extension(size_t id) override
    {
        // The same tiling object is returned on every call. Its grid follows later reshapes by
        // itself.
        if (id == TilingInfoExtension::EXTENSION_ID)
            return m_tiling;
        return ImageView::extension(id);
    }
    ParallelAccessCapabilitySet parallelCapabilities() override { return m_parallel; }
    // The memory the store's bytes lie in, when some store or stream below
    // shows it; what else shares its bytes (a mapping of the same file) no
    // address shows.
    void reachInto(detail::Reach& reach, std::vector<ImageView*>&) override
    {
        // The views list is left empty, so a walk of reached views stops at this view. Only the
        // store's memory span, if any, is added.
        detail::MemoryBelow const memory = detail::memoryBelow(m_image->store());
        if (memory.data)
            reach.spans.push_back(detail::spanOf(memory.data, memory.size));
        reach.complete = false;
    }

    // A write's part: the store holds the box, writes and has room for it.
    void planWrite(RegionXu64 const& box) override { m_image->planWrite(box); }
    // Both plans are passed straight to the raw image, which knows its store.
    void planRead(RegionXu64 const& box) override { m_image->planRead(box); }

protected:
    void load(RegionXu64 const& region, uint8_t* dst) override { m_image->read(region, dst); }
    void store(RegionXu64 const& region, const uint8_t* src) override { m_image->write(region, src); }

private:
    using OwnedDescription = detail::OwnedDescription;

    std::shared_ptr<RawImage> m_image;
    ImageCapabilitySet m_caps;
    ParallelAccessCapabilitySet m_parallel;
    OwnedDescription m_description;
    std::shared_ptr<RawTiling> m_tiling;
};

using detail::defaultProperties;

std::shared_ptr<const ImageProperties> checkedProperties(std::shared_ptr<ImageProperties> properties,
                                                         VectorXu64 const& shape, DataType type)
{
    // With no properties given, they are derived from the shape and type. Given properties are
    // checked against them and returned as the same object.
    if (!properties)
        return defaultProperties(shape, type);
    properties->checkFit(shape, type, "ImageViewFactory");
    return properties;
}

// `layoutGiven` records whether the caller named a layout. It only chooses which exception a
// too-small store raises.
std::shared_ptr<ImageView> overStore(std::shared_ptr<RandomAccess> accessor, MemoryLayout layout, bool layoutGiven,
                                     VectorXu64 const& shape, DataType type,
                                     std::shared_ptr<ImageProperties> properties,
                                     std::shared_ptr<const MetadataNode> metadata)
{
    if (!accessor)
        invalid("fromRandomAccess: the store is empty");
    int32_t const l = int32_t(layout);
    // Only layout values 0 to 2 pass. UNKNOWN is among them and is then treated as FORTRAN.
    if (l < 0 || l > 2)
        invalid("fromRandomAccess: unknown memory layout " + std::to_string(l));
    if (layout == MemoryLayout::UNKNOWN)
        layout = MemoryLayout::FORTRAN;
    DataType::checkHeld(type);
    auto image = std::make_shared<RawImage>(accessor, layout, shape, type);
    // The image's byte count follows from its shape and type. The store may be larger than that,
    // but not smaller.
    if (accessor->size() < image->byteCount()) {
        std::string const message = "fromRandomAccess: a store of " + std::to_string(accessor->size()) +
                                    " bytes cannot hold an image of " + std::to_string(image->byteCount());
        // The overloads that name a layout report this as InvalidArgument. The others report it as
        // a plain Error with the same text.
        if (layoutGiven)
            invalid(message);
        throw Error("ImageViewFactory: " + message);
    }
    auto p = checkedProperties(std::move(properties), shape, type);
    ViewDataOrigin const origin = detail::originOfStore(*accessor);
    // Views over a caller's store get READ_WRITE only: no RESHAPE, and an empty set of parallel
    // capabilities.
    return std::make_shared<StoredView>(origin, "StoredView", std::move(image),
                                        ImageCapabilitySet(uint64_t(ImageCapability::READ_WRITE)), std::move(p),
                                        std::move(metadata), ParallelAccessCapabilitySet());
}

std::shared_ptr<ImageView> onDisk(std::string const& dirPath, VectorXu64 const& shape, DataType type,
                                  std::shared_ptr<ImageProperties> properties,
                                  std::shared_ptr<const MetadataNode> metadata)
{
    // The type and properties are checked before the temporary file is created, so a refused
    // argument leaves no file behind.
    DataType::checkHeld(type);
    auto p = checkedProperties(std::move(properties), shape, type);
    auto file = detail::createTemporaryFile(dirPath);
    auto image = std::make_shared<RawImage>(file, MemoryLayout::FORTRAN, shape, type);
    // The file is sized to exactly the image's bytes before the view exists, so every region of
    // the shape can be read and written.
    file->resize(image->byteCount());
    uint64_t const caps = uint64_t(ImageCapability::READ_WRITE) | uint64_t(ImageCapability::RESHAPE);
    // Transfers are positioned reads and writes of the file: safe side by side.
    uint64_t const parallel = uint64_t(ParallelAccessCapability::PARALLEL_READ) |
                              uint64_t(ParallelAccessCapability::PARALLEL_WRITE) |
                              uint64_t(ParallelAccessCapability::PARALLEL_TILE_READ) |
                              uint64_t(ParallelAccessCapability::PARALLEL_TILE_WRITE);
    return std::make_shared<StoredView>(ViewDataOrigin::DRIVE, "DiskView", std::move(image), ImageCapabilitySet(caps),
                                        std::move(p), std::move(metadata), ParallelAccessCapabilitySet(parallel));
}

// Copies an image into a disk view by bounded chunks, each a contiguous run
// of the file.
void copyByChunks(ImageView& from, ImageView& to)
{
    // The shape is copied because shape() returns a reference into the source.
    VectorXu64 const shape = from.shape();
    size_t const n = shape.size();
    size_t const unit = from.dataType().byteCount();
    // A source holding its bytes dense in the default layout is written
    // straight from its memory; any other is read chunk by chunk.
    const uint8_t* bytes = detail::denseInMemory(from, RegionXu64(VectorXu64(n), shape));
    // The scratch buffer only grows, so one allocation of the largest chunk serves every chunk.
    detail::Scratch chunk;
    // `at` is the chunk's first sample counted from the image's origin in the default layout. A
    // dense source is therefore addressed at `bytes + at * unit`.
    detail::forEachChunk(RegionXu64(VectorXu64(n), shape), detail::chunkSamples(unit),
                         [&](RegionXu64 const& part, uint64_t at) {
                             // With dense memory, nothing passes through the scratch buffer.
                             if (bytes)
                                 return to.writeRegion(part, bytes + at * unit);
                             // The scratch buffer is only used when the source has no dense
                             // memory; it is read into and then written out.
                             chunk.resize(size_t(part.elementCount()) * unit);
                             from.readRegion(part, chunk.data());
                             to.writeRegion(part, chunk.data());
                         });
}

std::shared_ptr<ImageView> copyToDisk(std::shared_ptr<ImageView> image, std::string const& dirPath)
{
    if (!image)
        invalid("copyOnDisk: the image view is empty");
    VectorXu64 const shape = image->shape();
    DataType const type = image->dataType();
    // The copy takes a clone of the source's properties. It has no metadata when the source cannot
    // be read.
    auto copy = onDisk(dirPath, shape, type, image->propertiesToCopy()->clone(), detail::metadataOf(*image));
    copyByChunks(*image, *copy);
    return copy;
}

} // namespace

std::shared_ptr<ImageView> ImageViewFactory::fromRandomAccess(std::shared_ptr<RandomAccess> accessor,
                                                              VectorXu64 const& shape, DataType dataType)
{
    // No layout is named, so a store too small for the image raises Error rather than
    // InvalidArgument.
    return overStore(std::move(accessor), MemoryLayout::FORTRAN, false, shape, dataType, nullptr, nullptr);
}

std::shared_ptr<ImageView> ImageViewFactory::fromRandomAccess(std::shared_ptr<RandomAccess> accessor,
                                                              VectorXu64 const& shape, DataType dataType,
                                                              std::shared_ptr<ImageProperties> properties,
                                                              std::shared_ptr<const MetadataNode> metadata)
{
    return overStore(std::move(accessor), MemoryLayout::FORTRAN, false, shape, dataType, std::move(properties),
                     std::move(metadata));
}

std::shared_ptr<ImageView> ImageViewFactory::fromRandomAccess(std::shared_ptr<RandomAccess> accessor,
                                                              MemoryLayout layout, VectorXu64 const& shape,
                                                              DataType dataType)
{
    // A named layout is checked, and a store that is too small raises InvalidArgument.
    return overStore(std::move(accessor), layout, true, shape, dataType, nullptr, nullptr);
}

std::shared_ptr<ImageView> ImageViewFactory::fromRandomAccess(std::shared_ptr<RandomAccess> accessor,
                                                              MemoryLayout layout, VectorXu64 const& shape,
                                                              DataType dataType,
                                                              std::shared_ptr<ImageProperties> properties,
                                                              std::shared_ptr<const MetadataNode> metadata)
{
    return overStore(std::move(accessor), layout, true, shape, dataType, std::move(properties), std::move(metadata));
}

std::shared_ptr<ImageView> ImageViewFactory::createOnDisk(VectorXu64 const& shape, DataType dataType)
{
    // The directory is passed through unchanged to the temporary file's creation.
    return onDisk("", shape, dataType, nullptr, nullptr);
}

std::shared_ptr<ImageView> ImageViewFactory::createOnDisk(std::string const& dirPath, VectorXu64 const& shape,
                                                          DataType dataType)
{
    return onDisk(dirPath, shape, dataType, nullptr, nullptr);
}

std::shared_ptr<ImageView> ImageViewFactory::createOnDisk(VectorXu64 const& shape, DataType dataType,
                                                          std::shared_ptr<ImageProperties> properties,
                                                          std::shared_ptr<MetadataNode> metadata)
{
    return onDisk("", shape, dataType, std::move(properties), std::move(metadata));
}

std::shared_ptr<ImageView> ImageViewFactory::createOnDisk(std::string const& dirPath, VectorXu64 const& shape,
                                                          DataType dataType,
                                                          std::shared_ptr<ImageProperties> properties,
                                                          std::shared_ptr<MetadataNode> metadata)
{
    return onDisk(dirPath, shape, dataType, std::move(properties), std::move(metadata));
}

std::shared_ptr<ImageView> ImageViewFactory::copyOnDisk(std::shared_ptr<ImageView> image)
{
    // The copy is made with the same empty directory argument as createOnDisk without a path.
    return copyToDisk(std::move(image), "");
}

std::shared_ptr<ImageView> ImageViewFactory::copyOnDisk(std::shared_ptr<ImageView> image, std::string const& dirPath)
{
    return copyToDisk(std::move(image), dirPath);
}

} // namespace quelbo
