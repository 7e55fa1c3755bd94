// The ImageView shortcuts to the values of its image properties.
#include <utility>

#include "quelbo/error.h"
#include "quelbo/image_properties.h"
#include "quelbo/image_view.h"

namespace quelbo {

namespace {

// Returns the object the view's shared pointer holds, throwing InvalidArgument when the pointer is
// null, so every getter and setter below fails the same way on a view with no properties.
ImageProperties const& propertiesOf(std::shared_ptr<const ImageProperties> const& properties)
{
    if (!properties)
        throw InvalidArgument("ImageView: the view has no properties");
    return *properties;
}

} // namespace

// Hands back the view's own shared properties, not a clone, but only after checking they still fit
// the view's current shape and data type; otherwise it throws, naming both.
std::shared_ptr<const ImageProperties> ImageView::propertiesToCopy()
{
    auto properties = this->properties();
    VectorXu64 const& extent = shape();
    DataType const type = dataType();
    if (!propertiesOf(properties).isCompatibleWith(extent, type))
        throw InvalidArgument("ImageView: the properties of the view do not fit its shape " + extent.toString() +
                              " and data type " + type.toString());
    return properties;
}

template <class F>
void ImageView::updateProperties(F&& change)
{
    // Copy on write: the change is applied to a fresh clone, so the object the view held before,
    // which other holders of the pointer may share, is never altered in place.
    auto copy = std::make_shared<ImageProperties>(propertiesOf(properties()));
    change(*copy);
    // Reached only if the change returned normally; a throwing change leaves the view with its old
    // properties.
    setProperties(std::move(copy));
}

// The spatial getters read the calibration part of the properties as they stand, with no check
// against shape or type.
Vector3d ImageView::spatialOrigin()
{
    return propertiesOf(properties()).calibration().origin();
}

Vector3d ImageView::spatialSpacing()
{
    return propertiesOf(properties()).calibration().spacing();
}

SpatialDirections const& ImageView::spatialDirections()
{
    return propertiesOf(properties()).calibration().directions();
}

std::string ImageView::spatialUnit()
{
    return propertiesOf(properties()).calibration().unit();
}

// These getters read the image info part in the same way.
ImageType ImageView::axesInterpretation()
{
    return propertiesOf(properties()).imageInfo().axesInterpretation();
}

ImageInterpretation ImageView::imageInterpretation()
{
    return propertiesOf(properties()).imageInfo().interpretation();
}

size_t ImageView::bitDepth()
{
    return propertiesOf(properties()).imageInfo().bitDepth();
}

bool ImageView::hasAlpha()
{
    return propertiesOf(properties()).imageInfo().hasAlpha();
}

Vector2d ImageView::valueRange()
{
    return propertiesOf(properties()).imageInfo().valueRange();
}

// Each setter clones the whole properties object once, so setting several values in a row makes
// one copy per call.
void ImageView::setSpatialOrigin(Vector3d const& origin)
{
    updateProperties([&](ImageProperties& p) { p.calibration().setOrigin(origin); });
}

void ImageView::setSpatialSpacing(Vector3d const& spacing)
{
    updateProperties([&](ImageProperties& p) { p.calibration().setSpacing(spacing); });
}

void ImageView::setSpatialUnit(std::string const& unit)
{
    updateProperties([&](ImageProperties& p) { p.calibration().setUnit(unit); });
}

void ImageView::setSpatialDirections(SpatialDirections const& directions)
{
    updateProperties([&](ImageProperties& p) { p.calibration().setDirections(directions); });
}

void ImageView::setAxesInterpretation(ImageType axes)
{
    updateProperties([&](ImageProperties& p) { p.imageInfo().setAxesInterpretation(axes); });
}

void ImageView::setImageInterpretation(ImageInterpretation interpretation)
{
    updateProperties([&](ImageProperties& p) { p.imageInfo().setInterpretation(interpretation); });
}

void ImageView::setBitDepth(size_t bitDepth)
{
    updateProperties([&](ImageProperties& p) { p.imageInfo().setBitDepth(bitDepth); });
}

void ImageView::setAlpha(bool alpha)
{
    updateProperties([&](ImageProperties& p) { p.imageInfo().setAlpha(alpha); });
}

void ImageView::setValueRange(Vector2d const& range)
{
    updateProperties([&](ImageProperties& p) { p.imageInfo().setValueRange(range); });
}

} // namespace quelbo
