// The properties of derived views: their source's, fitted to the shape and
// type the derived view has.
#include "views/derived/derived_view.h"

namespace quelbo {
namespace derived {

ImageType axesOf(ImageView& view)
{
    auto p = view.properties();
    ImageType const axes = p ? p->imageInfo().axesInterpretation() : ImageTypeId::UNKNOWN;
    return axes.dimensionCount() == view.dimensionCount() ? axes : ImageTypeId::UNKNOWN;
}

std::shared_ptr<ImageProperties> describe(ImageView& source, ImageType axes, VectorXu64 const& shape, DataType type)
{
    auto p = detail::propertiesOf(source);
    detail::fit(*p, source.shape(), source.dataType(), axes, shape, type);
    return p;
}

std::shared_ptr<ImageProperties> describe(ImageView& source, VectorXu64 const& shape, DataType type)
{
    return describe(source, axesOf(source), shape, type);
}

} // namespace derived
} // namespace quelbo
