#pragma once
// Small fixtures of the slice, slice-view and histogram suites: host images of any element type
// filled from a list of values, shared images and sets made of them, and a camera that looks at
// a slice plane face-on.

#include "gltesting.h"

#include "gl/glslice.h"
#include "gl/glsliceview.h"
#include "gl/sharedimage.h"
#include "gl/sharedimageset.h"
#include "gl/sliceplane.h"

#include "core/memimage.h"
#include "core/typedimage.h"

#include <Eigen/LU>

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

namespace QxTest {

namespace detail {

template <typename T> void fillElements(Quendrix::MemImage& image, const std::vector<double>& values)
{
    T* elements = static_cast<T*>(image.dataMutable());
    const std::int64_t count = image.elementCount();
    for (std::int64_t i = 0; i < count; ++i)
        elements[i] = static_cast<T>(values.size() == 1 ? values[0] : values[size_t(i)]);
}

} // namespace detail

/// A host image of that description whose elements (in storage order) take values; a single
/// value fills every element.
inline std::unique_ptr<Quendrix::MemImage> makeMemImage(int type, int width, int height, int slices,
                                                        int channels, const std::vector<double>& values)
{
    using namespace Quendrix;
    std::unique_ptr<MemImage> image(
        dynamic_cast<MemImage*>(createImage(type, width, height, slices, channels)));
    if (!image)
        throw std::invalid_argument("no host image of that type");
    if (values.size() != 1 && std::int64_t(values.size()) != image->elementCount())
        throw std::invalid_argument("wrong number of values");
    switch (type) {
    case TypeCode::Byte:
        detail::fillElements<char>(*image, values);
        break;
    case TypeCode::UnsignedByte:
        detail::fillElements<unsigned char>(*image, values);
        break;
    case TypeCode::Short:
        detail::fillElements<short>(*image, values);
        break;
    case TypeCode::UnsignedShort:
        detail::fillElements<unsigned short>(*image, values);
        break;
    case TypeCode::Int:
        detail::fillElements<int>(*image, values);
        break;
    case TypeCode::UnsignedInt:
        detail::fillElements<unsigned int>(*image, values);
        break;
    case TypeCode::Float:
        detail::fillElements<float>(*image, values);
        break;
    case TypeCode::Double:
        detail::fillElements<double>(*image, values);
        break;
    default:
        throw std::invalid_argument("unsupported type");
    }
    return image;
}

/// A shared image that owns a host image made by makeMemImage.
inline std::unique_ptr<Quendrix::SharedImage> makeSharedImage(int type, int width, int height, int slices,
                                                              int channels, const std::vector<double>& values)
{
    return std::make_unique<Quendrix::SharedImage>(
        makeMemImage(type, width, height, slices, channels, values).release(), true);
}

/// One-channel unsigned 8-bit image (or volume) of the given values.
inline std::unique_ptr<Quendrix::SharedImage> greyImage(int width, int height, int slices,
                                                        const std::vector<double>& values)
{
    return makeSharedImage(Quendrix::TypeCode::UnsignedByte, width, height, slices, 1, values);
}

/// A set that refers to images (not owned), with the selection first .. last, skip and focus.
inline std::unique_ptr<Quendrix::SharedImageSet> makeSet(const std::vector<Quendrix::SharedImage*>& images,
                                                         int first = -1, int last = -2, int skip = 0,
                                                         int focus = 0)
{
    auto set = std::make_unique<Quendrix::SharedImageSet>(false);
    for (Quendrix::SharedImage* image : images)
        set->add(image);
    set->setSelection(Quendrix::Selection(first, last, skip, focus));
    return set;
}

/// Projection and model-view that show plane face-on, its rectangle of half extents (w, h)
/// filling the viewport.
inline void lookAtPlane(const Quendrix::SlicePlane& plane, double w, double h)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-w, w, -h, h, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    const Eigen::Matrix4d inverse = plane.matrix().inverse();
    glLoadMatrixd(inverse.data());
}

/// A slice view that renders into a float target of its own viewport size.
class SliceViewTarget
{
  public:
    SliceViewTarget(int width, int height, int orientation = 0) : target(width, height), view(orientation)
    {
        view.setViewportSize(width, height);
    }

    /// Shows images (not owned) through a set of its own with that selection; returns the slice.
    Quendrix::GlSlice& show(const std::vector<Quendrix::SharedImage*>& images, int first = -1, int last = -2,
                            int skip = 0, int focus = 0)
    {
        set = makeSet(images, first, last, skip, focus);
        view.getSlice()->setImageSet(set.get());
        return *view.getSlice();
    }

    /// Clears to background, then renders the view.
    void render(const std::array<float, 4>& background = {0.0f, 0.0f, 0.0f, 0.0f})
    {
        glClearColor(background[0], background[1], background[2], background[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        view.render();
    }

    std::array<float, 4> pixel(int x, int y) const { return target.pixel(x, y); }

    GlFloatTarget target;
    std::unique_ptr<Quendrix::SharedImageSet> set;
    Quendrix::GlSliceView view;
};

} // namespace QxTest
