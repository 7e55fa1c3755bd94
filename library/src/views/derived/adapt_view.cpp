// Views adapting the values of their source to another type or range.

#include "quelbo/data_type_traits.h"
#include "values/chunks.h"
#include "values/convert_kernels.h"
#include "views/derived/derived_view.h"

namespace quelbo {
using namespace derived;

namespace {

// ------------------------------------------------------------ adapt view

using detail::ConvertFn;
using detail::forEachChunk;
using detail::Linear;

void needNumeric(DataType scalar)
{
    visitElement(
        scalar, [](auto) {},
        [&] { invalid("the data type " + scalar.toString() + " is not a numeric type of 8, 16, 32 or 64 bits"); });
}

// Values mapped linearly from one range onto another, in another type: the
// source moves a bounded chunk at a time through a scratch.
class AdaptView final : public DerivedView
{
public:
    AdaptView(char const* name, std::shared_ptr<ImageView> source, DataType type, Vector2d const& in,
              Vector2d const& out, std::shared_ptr<const ImageProperties> properties)
        : DerivedView(name, {source}, readWriteOf(*source), source->shape(), type, std::move(properties),
                      detail::metadataOf(*source)),
          m_name(name), m_in(in), m_out(out)
    {
        // Only the scalar types are checked for being numeric; the component count is checked by
        // adapt before this view is made.
        DataType const from = DataType::extractScalarType(source->dataType());
        DataType const to = DataType::extractScalarType(type);
        needNumeric(from);
        needNumeric(to);
        m_components = type.elementCount();
        m_sourceBytes = source->sampleByteCount();
        m_bytes = type.byteCount();
        // Each range's span feeds both directions. For in [0, 255] and out [0, 1], m_forward holds
        // {0, 1/255, 0} and m_backward holds {0, 255, 0}. A zero span gives a ratio of 0 instead
        // of dividing by zero.
        double const span = in[1] - in[0], back = out[1] - out[0];
        m_forward = {in[0], span != 0 ? back / span : 0.0, out[0]};
        m_backward = {out[0], back != 0 ? span / back : 0.0, in[0]};
        // m_load turns source components into this view's type on reads; m_store does the reverse
        // on writes, with the reverse line.
        m_load = detail::linearConverter(from, to, m_forward);
        m_store = detail::linearConverter(to, from, m_backward);
    }

    // Component k of every sample: component k of the source's, mapped
    // alike (none while the source is not as this view recorded it).
    std::shared_ptr<ImageView> partAt(size_t byteOffset, DataType unit) override
    {
        // k is the component index. For a view of three float32 components, a float32 unit at byte
        // 8 gives k = 2. Null is returned for any other unit type, a misaligned offset, an index
        // past the components, or a source changed since it was recorded.
        size_t const bytes = unit.byteCount(), k = byteOffset / bytes;
        if (unit != DataType::extractScalarType(dataType()) || byteOffset % bytes != 0 || k >= m_components ||
            !standsAsRecorded())
            return nullptr;
        DataType const from = DataType::extractScalarType(source().dataType());
        // The same component sits at a different byte offset in the source when the scalar sizes
        // differ: for uint8 source components, k = 2 lies at byte 2.
        auto part = partOf(sources().front(), k * from.byteCount(), from);
        auto p = describe(*this, shape(), unit);
        // The part keeps both ranges, so it maps its single component exactly as this view maps
        // each of its own.
        return std::make_shared<AdaptView>(m_name, std::move(part), unit, m_in, m_out, std::move(p));
    }
    bool rewritesAsRead() override { return false; }

protected:
    // The converter counts components, not samples, so each region's sample count is multiplied by
    // m_components.
    void pull(RegionXu64 const& region, uint8_t* dst) override
    {
        // Values the source holds in memory as laid out here are mapped
        // from there in one pass.
        if (const uint8_t* held = detail::denseInMemory(source(), region))
            return m_load(held, dst, size_t(region.elementCount()) * m_components, m_forward);
        // The scratch is reused for every chunk and sized in source bytes. The source position
        // `at` is counted in samples, so the destination advances by at times this view's sample
        // size.
        detail::Scratch tile;
        forEachChunk(region, detail::chunkSamples(m_sourceBytes), [&](RegionXu64 const& part, uint64_t at) {
            size_t const samples = size_t(part.elementCount());
            tile.resize(samples * m_sourceBytes);
            source().readRegion(part, tile.data());
            m_load(tile.data(), dst + at * m_bytes, samples * m_components, m_forward);
        });
    }
    void push(RegionXu64 const& region, const uint8_t* src) override
    {
        // Into memory laid out as here, in one pass too.
        if (uint8_t* held = detail::denseInWritableMemory(source(), region))
            return m_store(src, held, size_t(region.elementCount()) * m_components, m_backward);
        detail::Scratch tile;
        forEachChunk(region, detail::chunkSamples(m_sourceBytes), [&](RegionXu64 const& part, uint64_t at) {
            size_t const samples = size_t(part.elementCount());
            tile.resize(samples * m_sourceBytes);
            // Writing runs the reverse order of reading: the caller's values are converted into
            // the scratch first, then the scratch is written to the source.
            m_store(src + at * m_bytes, tile.data(), samples * m_components, m_backward);
            source().writeRegion(part, tile.data());
        });
    }

private:
    char const* m_name;
    Vector2d m_in, m_out;
    ConvertFn m_load = nullptr, m_store = nullptr;
    // m_sourceBytes is one source sample, and m_bytes is one sample of this view; the two differ
    // whenever the scalar sizes do.
    size_t m_components = 1, m_sourceBytes = 1, m_bytes = 1;
    Linear m_forward{}, m_backward{};
};

std::shared_ptr<ImageView> adapt(char const* name, std::shared_ptr<ImageView> view, DataType type, Vector2d const& in,
                                 Vector2d const& out)
{
    DataType const from = view->dataType();
    // Components are mapped one to one, so both types must have the same count.
    if (type.elementCount() != from.elementCount())
        invalid(std::string(name) + ": " + type.toString() + " and " + from.toString() + " differ in component count");
    if (!type.isNumeric() || !from.isNumeric())
        invalid(std::string(name) + ": " + type.toString() + " and " + from.toString() + " must be numeric");
    auto p = describe(*view, view->shape(), type);
    // The new properties report the target type's bit depth and the output range as their value
    // range.
    p->imageInfo().setBitDepth(type.bitDepth());
    p->imageInfo().setValueRange(out);
    return std::make_shared<AdaptView>(name, view, type, in, out, std::move(p));
}

} // namespace

std::shared_ptr<ImageView> ImageViewFactory::adaptDataType(std::shared_ptr<ImageView> view, DataType type)
{
    needView(view, "adaptDataType");
    auto p = view->properties();
    // Input range: the value range the source's properties state, or the standard range of its
    // type when it has no properties.
    Vector2d const in = p ? p->imageInfo().valueRange() : DataType::standardRange(view->dataType());
    // The values are stretched onto the full standard range of the target type.
    return adapt("AdaptDataType", view, type, in, DataType::standardRange(type));
}

std::shared_ptr<ImageView> ImageViewFactory::adaptDynamicRange(std::shared_ptr<ImageView> view, DataType type,
                                                               Vector2d const& inputRange, Vector2d const& outputRange)
{
    needView(view, "adaptDynamicRange");
    // Both ranges come from the caller, and there is no fallback to the properties or the standard
    // range.
    return adapt("AdaptDynamicRange", view, type, inputRange, outputRange);
}

} // namespace quelbo
