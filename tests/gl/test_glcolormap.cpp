// Colour maps: the jet scale and the grey ramp as the slices sample them.
#include "gltesting.h"

#include "gl/glcolormap.h"
#include "gl/glerror.h"

#include "core/memimage.h"

#include <memory>

using namespace Quendrix;

namespace {

class GlColormapTest : public QxTest::GlTest
{
};

/// Entry i of the texture as read back from the GPU.
Eigen::Vector3f textureEntry(const GlColormap& map, int i)
{
    // The read-back image belongs to the caller. Its values are interleaved RGB, so entry 64 is
    // found at indices 192 to 194.
    std::unique_ptr<MemImage> memory(map.toMemImage());
    return {float(memory->valueAt(std::uint64_t(3 * i))), float(memory->valueAt(std::uint64_t(3 * i + 1))),
            float(memory->valueAt(std::uint64_t(3 * i + 2)))};
}

} // namespace

TEST_F(GlColormapTest, JetEntriesOnTheTexture)
{
    GlColormap jet(GlColormap::Jet, 256);
    EXPECT_EQ(1, jet.mode());
    EXPECT_EQ(GLenum(GL_TEXTURE_1D), jet.getTarget());
    EXPECT_EQ(GLenum(GL_RGB32F), jet.internalFormat());
    EXPECT_EQ(256, jet.width());
    EXPECT_EQ(3, jet.channels());
    // These colours are exact binary fractions (0.515625 is 33/64), so they survive the 32-bit
    // float texture and can be compared without a tolerance. Each one is checked both as computed
    // on the CPU and as stored on the GPU.
    const struct
    {
        int entry;
        Eigen::Vector3f colour;
    } cases[] = {
        {0, {0.0f, 0.0f, 0.5f}},
        {64, {0.0f, 0.5f, 1.0f}},
        {128, {0.5f, 1.0f, 0.5f}},
        {255, {0.515625f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.colour, GlColormap::entry(GlColormap::Jet, c.entry, 256)) << c.entry;
        EXPECT_EQ(c.colour, textureEntry(jet, c.entry)) << c.entry;
    }
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlColormapTest, GreyRampStopsShortOfWhite)
{
    // Both modes must give the same ramp. Entry i is i / size, not i / (size - 1): with 10
    // entries, entry 4 is 0.4 and the last is 0.9, so pure white is not reached.
    for (const int mode : {0, 7}) {
        SCOPED_TRACE(mode);
        GlColormap grey(mode, 10);
        EXPECT_EQ(mode, grey.mode());
        EXPECT_EQ(Eigen::Vector3f(0, 0, 0), textureEntry(grey, 0));
        EXPECT_EQ(Eigen::Vector3f(0.9f, 0.9f, 0.9f), textureEntry(grey, 9));
        EXPECT_EQ(Eigen::Vector3f(0.4f, 0.4f, 0.4f), textureEntry(grey, 4));
    }
}
