/*
 * Fills a one-row float texture with colour entries computed on the CPU. The base constructor
 * first reserves storage without data, then the table is built entry by entry and sent in one
 * update.
 */
#include "gl/glcolormap.h"

#include <algorithm>
#include <vector>

namespace Quendrix {

namespace {

float clamp01(float value)
{
    return std::min(1.0f, std::max(0.0f, value));
}

} // namespace

GlColormap::GlColormap(int mode, int entries)
    : GlImage(TypeCode::Float, entries, 1, 1, 3, 0, nullptr), m_mode(mode)
{
    std::vector<float> values(size_t(std::max(entries, 0)) * 3);
    for (int i = 0; i < entries; ++i) {
        const Eigen::Vector3f colour = entry(mode, i, entries);
        for (int c = 0; c < 3; ++c)
            values[size_t(i) * 3 + size_t(c)] = colour[c];
    }
    if (!values.empty())
        updateData(values.data());
}

GlColormap::~GlColormap() = default;

// Dividing by n rather than n - 1 keeps the last grey just below 1. For jet, i = 128 of 256 gives
// x = 2 and the colour (0.5, 1, 0.5).
Eigen::Vector3f GlColormap::entry(int mode, int i, int n)
{
    if (n <= 0)
        return Eigen::Vector3f::Zero();
    if (mode == Jet) {
        const float x = 4.0f * float(i) / float(n);
        return {clamp01(std::min(x - 1.5f, 4.5f - x)), clamp01(std::min(x - 0.5f, 3.5f - x)),
                clamp01(std::min(x + 0.5f, 2.5f - x))};
    }
    const float grey = float(i) / float(n);
    return {grey, grey, grey};
}

} // namespace Quendrix
