#pragma once
// Small typed images with given element values, and their values back as a vector.

#include "core/typedimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace QxTest {

/// A width x height x slices image of channels channels holding values in memory order (a failed
/// expectation when their count differs). type picks the stored code where the element type
/// allows a choice (TypeCode::HalfFloat on 16-bit elements); 0 takes the element type's own.
template <typename T>
std::unique_ptr<Quendrix::TypedImage<T>> makeImage(int width, int height, int slices, int channels,
                                                   const std::vector<T>& values, int type = 0)
{
    auto image = std::make_unique<Quendrix::TypedImage<T>>(type, width, height, slices, channels);
    EXPECT_EQ(static_cast<std::size_t>(image->elementCount()), values.size());
    std::copy_n(values.begin(), std::min(values.size(), static_cast<std::size_t>(image->elementCount())),
                image->pixels());
    return image;
}

/// Every element of the image in memory order.
template <typename T> std::vector<T> pixelsOf(const Quendrix::TypedImage<T>& image)
{
    return std::vector<T>(image.pixels(), image.pixels() + image.elementCount());
}

} // namespace QxTest
