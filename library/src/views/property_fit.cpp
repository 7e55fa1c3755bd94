// The one rule fitting properties made for a view of one shape and type to a
// view of another: a derived view over its source, a view reshaped, a view
// forwarding to a source reshaped.
#include <algorithm>

#include "views/view_parts.h"

namespace quelbo::detail {

namespace {

// The axes when they name every dimension of `shape`, else none.
ImageType naming(ImageType axes, VectorXu64 const& shape)
{
    return axes.dimensionCount() == shape.size() ? axes : ImageType(ImageTypeId::UNKNOWN);
}

// The channels of a view: its components, times the samples along its
// CHANNEL axis (planes of components), if it names one.
uint64_t channelsOf(ImageType axes, VectorXu64 const& shape, DataType type)
{
    size_t const at = axes.indexDimension(ImageDimension::CHANNEL);
    return type.elementCount() * (at < shape.size() ? shape.data()[at] : 1);
}

// Whether the interpretation and alpha of `info` are what a view of these
// axes, shape and type holds, by its components or its CHANNEL axis.
bool holds(ImageInfoProperty const& info, ImageType axes, VectorXu64 const& shape, DataType type)
{
    return ImageInfoProperty::isCompatible(axes, info.interpretation(), info.hasAlpha(), 0, shape, type);
}

// The values an integer type holds; floating types hold any range.
bool limitsOf(DataType type, Vector2d& limits)
{
    if (type.primitiveType() == PrimitiveTypeId::FLOATING_POINT)
        return false;
    try {
        limits = DataType::standardRange(type);
        return true;
    } catch (Error const&) {
        return false;
    }
}

bool within(double value, Vector2d const& limits)
{
    return !(value < limits[0] || value > limits[1]); // NaN is no value to judge
}

} // namespace

void fit(ImageProperties& properties, VectorXu64 const& fromShape, DataType fromType, ImageType axes,
         VectorXu64 const& shape, DataType type)
{
    ImageInfoProperty& info = properties.imageInfo();
    ImageType const before = naming(info.axesInterpretation(), fromShape);
    bool const held = holds(info, before, fromShape, fromType);
    uint64_t const channels = channelsOf(before, fromShape, fromType);
    info.setAxesInterpretation(naming(axes, shape));
    if (info.bitDepth() > type.bitDepth())
        info.setBitDepth(type.bitDepth());
    // A range the source's type reached and this one does not: as much of
    // it as this type holds, or all of this type when it holds none of it.
    Vector2d range = info.valueRange(), was, limits;
    bool const reached = !limitsOf(fromType, was) || (within(range[0], was) && within(range[1], was));
    if (reached && limitsOf(type, limits) && !(within(range[0], limits) && within(range[1], limits))) {
        Vector2d const given = range;
        for (size_t i = 0; i < 2; ++i)
            range[i] = std::clamp(given[i], limits[0], limits[1]);
        info.setValueRange(range[0] == range[1] && given[0] != given[1] ? limits : range);
    }
    // The interpretation stays while the view holds it as its source did:
    // with as many channels, or as many as it names. Otherwise (channels
    // taken apart, frames stacked as channels) its channels have no known
    // meaning: UNKNOWN, without alpha.
    ImageType const now = naming(info.axesInterpretation(), shape);
    uint64_t const named = ImageInfoProperty::channelCount(info.interpretation());
    bool const same = channelsOf(now, shape, type) == channels ||
                      (named != 0 && named + (info.hasAlpha() ? 1 : 0) == channelsOf(now, shape, type));
    if (!held || !same || !holds(info, now, shape, type)) {
        info.setInterpretation(ImageInterpretation::UNKNOWN);
        info.setAlpha(false);
    }
}

} // namespace quelbo::detail
