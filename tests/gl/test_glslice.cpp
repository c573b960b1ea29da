// Slices: texture coordinates, program variants and uniforms, windowing and colour maps as seen
// in the rendered pixels, blending of selected images, volume slabs, external programs and the
// fixed-function fall-back, moving through volumes, outlines and intersection lines.
#include "slicetesting.h"

#include "gl/glcolormap.h"
#include "gl/glerror.h"
#include "gl/glimage.h"
#include "gl/glprogram.h"
#include "gl/glslice.h"

#include "logcapture.h"
#include "testing.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

using namespace Quendrix;
using Pixel = std::array<float, 4>;

namespace {

// Fixture for the slice tests; what it shares comes from QxTest::GlTest, so no test reads state
// left in a member by another. The rendering tests follow one path: small images with known grey
// values go into a slice, the slice is drawn into an offscreen target fitted to the image, and
// single pixels are compared with values worked out by hand. The remaining tests call GlSlice
// directly and compare its tables, plane, index, extent or reference image. Settings stay on the
// slice between renders, so a test that loops over cases sets every property its table varies in
// each round.
class GlSliceTest : public QxTest::GlTest
{
};

/// Pixels per texel in the fitted views below: odd, so texel centres fall on pixel centres.
constexpr int kTexelPixels = 11;

/// Value of a uniform of the program, read back from GL.
float uniformFloat(GlProgram& program, const char* name, int component = 0)
{
    // GL writes as many components as the uniform has, so the buffer holds four to take anything
    // up to a vec4. A name the program does not have leaves the zeros in place.
    GLfloat values[4] = {};
    glGetUniformfv(program.programId(), glGetUniformLocation(program.programId(), name), values);
    return values[component];
}

int uniformInt(GlProgram& program, const char* name)
{
    // The start value is one no expected uniform has. If the name is missing, GL writes nothing
    // and the comparison fails with -99 instead of passing by accident on a 0.
    GLint value = -99;
    glGetUniformiv(program.programId(), glGetUniformLocation(program.programId(), name), &value);
    return value;
}

/// A volume of three constant 2 x 2 slices.
std::unique_ptr<SharedImage> threeSlices(double a, double b, double c)
{
    return QxTest::greyImage(2, 2, 3, {a, a, a, a, b, b, b, b, c, c, c, c});
}

// Checks that red, green and blue all equal the expected grey. Alpha is left out, so tests that
// care about it compare pixel[3] themselves.
void expectGrey(float expected, const Pixel& pixel, float tolerance = 1e-5f)
{
    EXPECT_NEAR(expected, pixel[0], tolerance);
    EXPECT_NEAR(expected, pixel[1], tolerance);
    EXPECT_NEAR(expected, pixel[2], tolerance);
}

/// Colour of the linearly filtered 1-D colour map at v (edge entries repeat outside).
Eigen::Vector3f sampleColormap(int mode, int n, float v)
{
    // Texel i of a texture with n texels has its centre at (i + 0.5) / n, hence the half texel
    // taken off. For n = 256 and v = 1 the position is 255.5: entries 255 and 256 are mixed half
    // and half, and 256 is clamped back to 255.
    const float position = v * float(n) - 0.5f;
    // Floor and not a cast, because the position is negative near v = 0: -0.5 has to give -1 with
    // weight 0.5, where a cast would give 0 and a negative weight.
    const int below = int(std::floor(position));
    const float weight = position - float(below);
    const auto entry = [&](int i) { return GlColormap::entry(mode, std::min(n - 1, std::max(0, i)), n); };
    return entry(below) * (1.0f - weight) + entry(below + 1) * weight;
}

} // namespace

TEST_F(GlSliceTest, PreambleAndTextureUnitTables)
{
    struct Case
    {
        const char* what;
        bool volume;
        double thickness;
        int interpolation;
        bool mask;
        const char* preamble;
    };
    // The strings are compared whole, so the order of the defines counts as well. A nonzero
    // thickness of a volume adds THICK and a negative one THICKMAX too; interpolation 2 adds
    // CUBIC, while 0 and 1 add nothing.
    const Case cases[] = {
        {"2-D", false, 0, 1, false, ""},
        {"2-D ignores thickness", false, 2, 1, false, ""},
        {"volume", true, 0, 1, false, "#define SLICE3D\n"},
        {"thickness 2", true, 2, 1, false, "#define SLICE3D\n#define THICK\n"},
        {"thickness -3", true, -3, 1, false, "#define SLICE3D\n#define THICK\n#define THICKMAX\n"},
        {"cubic", false, 0, 2, false, "#define CUBIC\n"},
        {"mask", false, 0, 0, true, "#define MASK\n"},
        {"all", true, -1, 2, true,
         "#define SLICE3D\n#define THICK\n#define THICKMAX\n#define CUBIC\n#define MASK\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.preamble, GlSlice::preamble(c.volume, c.thickness, c.interpolation, c.mask)) << c.what;

    struct Units
    {
        int u;
        bool mask, colormap;
        int unit;
    };
    // All rows fit unit = u + 2 + mask - colormap. With u = 0 this gives 2 for neither, 3 for the
    // mask alone, 1 for the colour map alone and 2 for both; u = 2 moves the unit up by two.
    const Units units[] = {{0, false, false, 2}, {0, true, false, 3},  {0, false, true, 1},
                           {0, true, true, 2},   {2, false, false, 4}, {2, true, true, 4}};
    for (const Units& c : units)
        EXPECT_EQ(c.unit, GlSlice::colormapUnit(c.u, c.mask, c.colormap))
            << "u " << c.u << " mask " << c.mask << " colour map " << c.colormap;
}

TEST_F(GlSliceTest, CornersOfAFullImageSliceMapToTheTextureCorners)
{
    // A 640 x 480 image with spacing 1 and a slice of half extents 320 x 240 at the origin.
    const SlicePlane plane(slicePlaneForOrientation(0).matrix(), 320, 240);
    const Eigen::Matrix4d& m = plane.matrix();
    const Eigen::Vector4d corners[4] = {
        m * Eigen::Vector4d(-320, -240, 0, 1), m * Eigen::Vector4d(-320, 240, 0, 1),
        m * Eigen::Vector4d(320, 240, 0, 1), m * Eigen::Vector4d(320, -240, 0, 1)};
    Eigen::Vector4d coordinates[4];
    // Each coordinate is position / extent + 0.5: x = -320 gives 0, x = 320 gives 1, and z = 0
    // gives 0.5, the middle of the single slice. These values are exact in binary, so the checks
    // below can use plain equality.
    GlSlice::textureCoordinates(Eigen::Matrix4d::Identity(), Eigen::Vector3d(640, 480, 1), corners,
                                coordinates);
    EXPECT_EQ(Eigen::Vector4d(0, 0, 0.5, 1), coordinates[0]);
    EXPECT_EQ(Eigen::Vector4d(0, 1, 0.5, 1), coordinates[1]);
    EXPECT_EQ(Eigen::Vector4d(1, 1, 0.5, 1), coordinates[2]);
    EXPECT_EQ(Eigen::Vector4d(1, 0, 0.5, 1), coordinates[3]);
}

TEST_F(GlSliceTest, UniformsFollowTheImageAndSettings)
{
    auto volume = threeSlices(10, 50, 200);
    QxTest::SliceViewTarget scene(2 * kTexelPixels, 2 * kTexelPixels);
    GlSlice& slice = scene.show({volume.get()});
    // The magnitude sets the slab and the sign the way it is combined: 3 gives three samples to
    // either side's step below, and the minus selects the maximum instead of the mean.
    slice.setThickness(-3);
    slice.setWindow(0.5);
    slice.setLevel(0.4);
    slice.setGamma(1.5);
    slice.setInvert(true);
    scene.render();
    // The program is asked for after the render, when the variant for the current image and
    // settings has been chosen and its uniforms are set.
    GlProgram* program = slice.getProgram();
    ASSERT_NE(nullptr, program);
    EXPECT_EQ("#define SLICE3D\n#define THICK\n#define THICKMAX\n", program->defines());
    EXPECT_EQ(std::vector<std::string>{"SliceView"}, program->shaderNames());
    EXPECT_EQ(0, uniformInt(*program, "img"));
    EXPECT_EQ(3, uniformInt(*program, "thickSamples"));
    // Unit 2 is the table value for u = 0 without mask and colour map. The sampler gets a unit of
    // its own even though useColormap is 0.
    EXPECT_EQ(2, uniformInt(*program, "colormap"));
    EXPECT_EQ(0, uniformInt(*program, "useColormap"));
    EXPECT_EQ(0, uniformInt(*program, "useZeroMask"));
    EXPECT_EQ(1, uniformInt(*program, "invert"));
    // The shader maps v to v * scale + shift, with scale = 1 / window and shift = 0.5 - level /
    // window. Here that is 2v - 0.3, so the level 0.4 lands on 0.5 and the window runs from 0.15
    // to 0.65.
    EXPECT_FLOAT_EQ(0.5f - 0.4f / 0.5f, uniformFloat(*program, "shift"));
    EXPECT_FLOAT_EQ(2.0f, uniformFloat(*program, "scale"));
    EXPECT_FLOAT_EQ(1.5f, uniformFloat(*program, "gamma"));
    // Slab step: 3 samples of 0.5 mm along z in texture units of a 3-slice volume.
    EXPECT_FLOAT_EQ(0.0f, uniformFloat(*program, "thickDir", 0));
    EXPECT_FLOAT_EQ(0.5f / 3.0f, uniformFloat(*program, "thickDir", 2));
    EXPECT_EQ(1.0f, uniformFloat(*program, "blendColor", 3));

    GlColormap jet(GlColormap::Jet, 256);
    slice.setColormap(&jet);
    slice.setInterpolation(2);
    scene.render();
    // The same program object is kept and rebuilt with new defines, so a pointer obtained earlier
    // stays valid while its defines and uniforms change.
    EXPECT_EQ(program, slice.getProgram());
    EXPECT_EQ("#define SLICE3D\n#define THICK\n#define THICKMAX\n#define CUBIC\n", program->defines());
    // With a colour map and no mask the unit moves from 2 to 1, as in the unit table.
    EXPECT_EQ(1, uniformInt(*program, "colormap"));
    EXPECT_EQ(1, uniformInt(*program, "useColormap"));
    // The image size reaches the cubic filter.
    EXPECT_EQ(2.0f, uniformFloat(*program, "imgDim", 0));
    EXPECT_EQ(3.0f, uniformFloat(*program, "imgDim", 2));
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlSliceTest, FittedImageShowsEachTexelWindowedAndColourMapped)
{
    // Sixteen steps of 17 run from 0 to 255, so the texels cover the whole 8-bit range including
    // both ends.
    std::vector<double> values;
    for (int i = 0; i < 16; ++i)
        values.push_back(17.0 * i);
    auto image = QxTest::greyImage(4, 4, 1, values);
    QxTest::SliceViewTarget scene(4 * kTexelPixels, 4 * kTexelPixels);
    GlSlice& slice = scene.show({image.get()});
    GlColormap jet(GlColormap::Jet, 256);

    struct Case
    {
        const char* what;
        double window, level, gamma;
        bool invert, colormap;
        std::function<float(float)> display; ///< grey display value of a normalised intensity
    };
    const auto clamp01 = [](float v) { return std::min(1.0f, std::max(0.0f, v)); };
    // Each function restates the windowing by hand. For a texel of 51, which is 0.2, the rows give
    // 0.2, 0.4, 0 (clamped from -0.6), 0.8 and 0.04; the last looks up 0.2 in the colour map.
    const Case cases[] = {
        {"full window", 1, 0.5, 1, false, false, [](float v) { return v; }},
        {"narrow window", 0.5, 0.25, 1, false, false, [&](float v) { return clamp01(2 * v); }},
        {"high level", 0.5, 0.75, 1, false, false, [&](float v) { return clamp01(2 * v - 1); }},
        {"inverted", 1, 0.5, 1, true, false, [](float v) { return 1 - v; }},
        {"gamma", 1, 0.5, 2, false, false, [](float v) { return v * v; }},
        {"jet", 1, 0.5, 1, false, true, [](float v) { return v; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every setting is written in each round, so no case inherits the window, gamma or colour
        // map of the one before.
        slice.setWindow(c.window);
        slice.setLevel(c.level);
        slice.setGamma(c.gamma);
        slice.setInvert(c.invert);
        slice.setColormap(c.colormap ? &jet : nullptr);
        scene.render();
        for (int ty = 0; ty < 4; ++ty)
            for (int tx = 0; tx < 4; ++tx) {
                SCOPED_TRACE(testing::Message() << "texel " << tx << "," << ty);
                // Values are stored row by row and normalised by 255: texel (1, 2) is entry 9,
                // which is 153 / 255 = 0.6.
                const float raw = float(values[size_t(ty * 4 + tx)] / 255.0);
                const float shown = c.display(raw);
                // Pixel 11 * tx + 5 has its centre at 5.5 / 11 = 0.5 of the texel. Nearest and
                // linear filtering agree there, so the expected value needs no mixing with
                // neighbours.
                const Pixel pixel =
                    scene.pixel(kTexelPixels * tx + kTexelPixels / 2, kTexelPixels * ty + kTexelPixels / 2);
                if (c.colormap) {
                    // The display value, already windowed, is the coordinate into the colour map.
                    // The tolerance is wider than for greys because the lookup is itself filtered
                    // between entries.
                    const Eigen::Vector3f colour = sampleColormap(GlColormap::Jet, 256, shown);
                    for (int k = 0; k < 3; ++k)
                        EXPECT_NEAR(colour[k], pixel[size_t(k)], 2e-3f) << "channel " << k;
                } else {
                    expectGrey(shown, pixel, 1e-4f);
                }
                EXPECT_EQ(1.0f, pixel[3]);
            }
    }

    // Between texel 0 and 1 of the first row: the nearest texel, or the two mixed.
    slice.setColormap(nullptr);
    // Neutral settings make the displayed value equal the texture value, so the pixels below show
    // the filtering alone.
    slice.setWindow(1);
    slice.setLevel(0.5);
    slice.setGamma(1);
    slice.setInvert(false);
    // Pixel 10 is the last one still inside texel 0, so nearest lookup must give 0 although the
    // centre of texel 1 is close enough to count for linear filtering.
    const int between = kTexelPixels - 1; // centre at 0.9545 texels
    // Linear weights are measured between texel centres: 10.5 / 11 - 0.5 = 0.4545. Texel 0 is 0
    // and texel 1 is 17, so the mixed grey is 0.4545 * 17 / 255, about 0.030.
    const float weight = (float(between) + 0.5f) / kTexelPixels - 0.5f;
    slice.setInterpolation(0);
    scene.render();
    expectGrey(0.0f, scene.pixel(between, kTexelPixels / 2));
    slice.setInterpolation(1);
    // The client arrays of the quad are put back as they were.
    glDisableClientState(GL_VERTEX_ARRAY);
    // Both arrays are put into the state opposite to the start-up's before drawing. A draw that
    // merely set fixed values afterwards, instead of restoring what it found, would fail the two
    // checks below.
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    scene.render();
    expectGrey(weight * 17 / 255.0f, scene.pixel(between, kTexelPixels / 2), 2e-3f);
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    glEnableClientState(GL_VERTEX_ARRAY); // as the start-up leaves it
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlSliceTest, FrameChangedInMemoryShowsAtTheNextRender)
{
    // A single value fills the whole image, so every pixel in the view has the same grey.
    auto image = QxTest::greyImage(2, 2, 1, {40});
    QxTest::SliceViewTarget scene(2 * kTexelPixels, 2 * kTexelPixels);
    scene.show({image.get()});
    scene.render();
    expectGrey(40 / 255.0f, scene.pixel(5, 5));
    const std::vector<unsigned char> next = {200, 200, 200, 200};
    image->memImageRaw()->setData(next.data());
    // Writing through the raw image does not go through the shared image, so the change has to be
    // announced here for the next render to take the new pixels over to the texture.
    image->setMemModified();
    scene.render();
    expectGrey(200 / 255.0f, scene.pixel(5, 5));
}

TEST_F(GlSliceTest, ZerosOfAnImageTaggedFourStayTransparent)
{
    // The left column is 0 and the right one 120, so pixel 5 lies in a masked texel and pixel 16 =
    // 11 + 5 in a visible one.
    auto image = QxTest::greyImage(2, 1 + 1, 1, {0, 120, 0, 120});
    image->setTag(4);
    QxTest::SliceViewTarget scene(2 * kTexelPixels, 2 * kTexelPixels);
    scene.show({image.get()});
    // With nearest lookup the zero column is exactly zero over its full width; linear filtering
    // would mix in some of the 120 away from the texel centres.
    scene.view.getSlice()->setInterpolation(0);
    // These components are exact in binary, so an untouched background can be compared for
    // equality.
    const Pixel background = {0.25f, 0.5f, 0.75f, 1.0f};
    scene.render(background);
    EXPECT_EQ(background, scene.pixel(5, 5));
    expectGrey(120 / 255.0f, scene.pixel(16, 5));
}

TEST_F(GlSliceTest, SelectedImagesBlendOverTheFocus)
{
    auto a = QxTest::greyImage(2, 2, 1, {200});
    auto b = QxTest::greyImage(2, 2, 1, {100});
    QxTest::SliceViewTarget scene(2 * kTexelPixels, 2 * kTexelPixels);
    // The numbers select images 0 to 1 with skip 0 and focus 0, so a is the focus and b is blended
    // over it.
    GlSlice& slice = scene.show({a.get(), b.get()}, 0, 1, 0, 0);
    const Eigen::Vector3f av = Eigen::Vector3f::Constant(200 / 255.0f);
    const Eigen::Vector3f bv = Eigen::Vector3f::Constant(100 / 255.0f);
    // The tints add up to one in each channel, so two equal greys blended half and half would give
    // a neutral grey again.
    const Eigen::Vector3f tintA(0.0f, 0.8f, 1.0f), tintB(1.0f, 0.2f, 0.0f);
    struct Case
    {
        const char* what;
        double factor, window;
        bool colorBlend;
        int tagA, tagB;
        Eigen::Vector3f expected;
    };
    // Window 0.5 at level 0.5 is 2v - 0.5, which takes b from 0.392 to 0.284. For a the result is
    // 1.07, clamped to 1, which is why the cases use a vector of ones for the windowed focus.
    const Eigen::Vector3f bWindowed = 2.0f * bv - Eigen::Vector3f::Constant(0.5f);
    // Without an overlay the weights are 1 - f for the focus and f for the other image. With one
    // they are min(1, 2(1 - f)) and min(1, 2f): f = 0.25 gives 1 and 0.5, f = 0.75 gives 0.5 and
    // 1. The sum may pass 1, as in 1 + 0.5 * 0.392 = 1.196, and the float target keeps it.
    const Case cases[] = {
        {"factor 0.25", 0.25, 1, false, 0, 0, 0.75f * av + 0.25f * bv},
        {"factor 0.75", 0.75, 1, false, 0, 0, 0.25f * av + 0.75f * bv},
        {"colour blend", 0.5, 1, true, 0, 0, 0.5f * av.cwiseProduct(tintA) + 0.5f * bv.cwiseProduct(tintB)},
        // An overlay tagged 4 is shown unwindowed and added to the windowed focus (clamped at 1).
        {"overlay below one half", 0.25, 0.5, false, 0, 4, Eigen::Vector3f::Ones() + 0.5f * bv},
        {"overlay above one half", 0.75, 0.5, false, 0, 4, bv + 0.5f * Eigen::Vector3f::Ones()},
        {"overlay tinted", 0.75, 0.5, true, 0, 4, bv.cwiseProduct(tintB) + 0.5f * tintA},
        // The focus is the overlay: it is unwindowed and the two tints change places.
        {"focus overlay", 0.75, 0.5, true, 4, 0,
         bWindowed.cwiseProduct(tintA) + 0.5f * av.cwiseProduct(tintB)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a->setTag(c.tagA);
        b->setTag(c.tagB);
        slice.setBlendFactor(c.factor);
        slice.setWindow(c.window);
        slice.setColorBlend(c.colorBlend);
        scene.render();
        const Pixel pixel = scene.pixel(kTexelPixels, kTexelPixels);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c.expected[k], pixel[size_t(k)], 1e-5f) << "channel " << k;
    }
    // Blending off: the focus alone.
    a->setTag(0);
    // Both tags are cleared along with blending, since a focus left at tag 4 would be shown
    // without its window.
    b->setTag(0);
    slice.setBlendSelected(false);
    slice.setWindow(1);
    slice.setColorBlend(false);
    scene.render();
    expectGrey(200 / 255.0f, scene.pixel(kTexelPixels, kTexelPixels));
}

TEST_F(GlSliceTest, EverySecondSelectedImageBlendsWithTheFocus)
{
    // Selection 0 .. 4 with skip 1 and focus 2: images 0 and 4 are blended over image 2.
    std::vector<std::unique_ptr<SharedImage>> images;
    std::vector<SharedImage*> pointers;
    // The skipped images 1 and 3 are far brighter than the rest, so letting either of them into
    // the blend would visibly raise the result.
    for (const double value : {10.0, 250.0, 90.0, 250.0, 170.0}) {
        images.push_back(QxTest::greyImage(2, 2, 1, {value}));
        pointers.push_back(images.back().get());
    }
    QxTest::SliceViewTarget scene(2 * kTexelPixels, 2 * kTexelPixels);
    scene.show(pointers, 0, 4, 1, 2);
    scene.render();
    // The factor 0.5 is applied once per image, in order: 90 and 10 give 50, then 50 and 170 give
    // 110. An image blended later therefore weighs more than an earlier one.
    expectGrey((0.25f * 90 + 0.25f * 10 + 0.5f * 170) / 255.0f, scene.pixel(kTexelPixels, kTexelPixels));
}

TEST_F(GlSliceTest, WithoutTheImageOnlyTheOutlineIsDrawnInTheAxisColour)
{
    auto image = QxTest::greyImage(2, 2, 1, {255});
    auto set = QxTest::makeSet({image.get()});
    struct Case
    {
        int orientation;
        int channel; ///< the border colour's only channel
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}}) {
        SCOPED_TRACE(c.orientation);
        GlSlice slice(slicePlaneForOrientation(c.orientation));
        slice.setImageSet(set.get());
        // The plane is set after the image set, because the first set given to a slice recentres
        // it and resets its extent to zero, which would leave no outline to draw.
        slice.setPlane(SlicePlane(slicePlaneForOrientation(c.orientation).matrix(), 7.5, 7.5));
        Eigen::Vector3d colour = Eigen::Vector3d::Zero();
        colour[c.channel] = 1.0;
        EXPECT_EQ(colour, slice.getBorderColor());
        EXPECT_FALSE(slice.getShowImage());

        // Twenty pixels cover 20 mm, one pixel per millimetre. An edge at -7.5 falls on 2.5, the
        // centre of pixel 2, and one at 7.5 on 17.5, the centre of pixel 17.
        QxTest::GlFloatTarget target(20, 20);
        QxTest::lookAtPlane(slice.getPlane(), 10, 10);
        slice.draw();
        // The outline runs through the centres of the pixel rows and columns 2 and 17.
        for (const auto& [x, y] : {std::pair<int, int>{2, 10}, {17, 10}, {10, 2}, {10, 17}}) {
            const Pixel pixel = target.pixel(x, y);
            for (int k = 0; k < 3; ++k) {
                // The threshold of one half accepts a line that covers the pixel only in part,
                // while the other two channels have to be exactly zero.
                if (k == c.channel)
                    EXPECT_GT(pixel[size_t(k)], 0.5f) << x << "," << y;
                else
                    EXPECT_EQ(0.0f, pixel[size_t(k)]) << x << "," << y;
            }
        }
        // The image is white, so drawing it would show here; the centre stays empty, alpha
        // included.
        EXPECT_EQ((Pixel{0, 0, 0, 0}), target.pixel(10, 10));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_LINE_SMOOTH));
    }
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlSliceTest, VolumeSliceAndSlabs)
{
    auto volume = threeSlices(10, 50, 200);
    QxTest::SliceViewTarget scene(2 * kTexelPixels, 2 * kTexelPixels);
    GlSlice& slice = scene.show({volume.get()});
    EXPECT_TRUE(slice.is3D());
    EXPECT_EQ(1, scene.view.getViewType());
    EXPECT_EQ(1, slice.getSliceIndex());
    // Thickness 2 samples +-0.5 and +-1 voxel: 125 and 30 between the slices, 200 and 10 on them.
    struct Case
    {
        double thickness;
        float expected;
    };
    // Thickness 2 averages 415 / 5 = 83. The negative ones take the maximum: the sample one voxel
    // up already reaches 200, so going further out with -3 changes nothing.
    for (const Case& c :
         {Case{0, 50}, Case{2, (50 + 125 + 30 + 200 + 10) / 5.0f}, Case{-2, 200}, Case{-3, 200}}) {
        slice.setThickness(c.thickness);
        scene.render();
        expectGrey(c.expected / 255.0f, scene.pixel(kTexelPixels, kTexelPixels), 2e-3f);
    }
    // The slab has to be off again, or the renders after each move would mix neighbouring slices
    // instead of showing the one moved to.
    slice.setThickness(0);
    EXPECT_EQ(2, slice.moveSlice(1));
    scene.render();
    expectGrey(200 / 255.0f, scene.pixel(kTexelPixels, kTexelPixels));
    EXPECT_EQ(0, slice.moveSlice(-2));
    scene.render();
    expectGrey(10 / 255.0f, scene.pixel(kTexelPixels, kTexelPixels));
}

namespace {

/// Depth colouring uniforms in the depth texture's own scale (tenths of a millimetre / 65535).
class DepthUniforms : public GlProgramDecorator
{
  public:
    void apply(GlProgram* program) override
    {
        // An unsigned short texture is read as raw / 65535, so each limit is divided the same way.
        // Raw 1000 then lies exactly halfway between 0 and 2000.
        program->setUniform("volMinDepth", 0.0f);
        program->setUniform("volMaxDepth", 2000 / 65535.0f);
        program->setUniform("depthCutOff", 2500 / 65535.0f);
        program->setUniform("useT", false);
    }
};

} // namespace

TEST_F(GlSliceTest, ExternalDepthProgramColoursTheDepth)
{
    // The three columns cover the cases of the program: 0 has no depth, 1000 is the middle of the
    // range and 3000 lies above the cut-off of 2500. Both rows are alike, so it does not matter
    // which one is read.
    auto depth = QxTest::makeSharedImage(TypeCode::UnsignedShort, 3, 2, 1, 1, {0, 1000, 3000, 0, 1000, 3000});
    GlProgram depthProgram("DepthMapVis", nullptr, nullptr, nullptr, kEmbeddedShaderPath);
    DepthUniforms uniforms;
    // The decorator is handed over by address and has to exist for as long as the program is
    // rendered with.
    depthProgram.addDecorator(&uniforms);
    QxTest::SliceViewTarget scene(3 * kTexelPixels, 2 * kTexelPixels);
    GlSlice& slice = scene.show({depth.get()});
    slice.setProgram(&depthProgram);
    scene.render();
    EXPECT_EQ(&depthProgram, slice.getProgram());
    const int row = kTexelPixels / 2;
    EXPECT_EQ((Pixel{0, 0, 0, 1}), scene.pixel(kTexelPixels / 2, row));
    const Pixel middle = scene.pixel(kTexelPixels + kTexelPixels / 2, row);
    EXPECT_NEAR(0.5f, middle[0], 1e-4f);
    EXPECT_NEAR(1.0f, middle[1], 1e-4f);
    EXPECT_NEAR(0.5f, middle[2], 1e-4f);
    // Beyond the cut-off the colour is a fixed dark blue and not the upper end of the colour
    // range.
    EXPECT_EQ((Pixel{0, 0, 0.25f, 1}), scene.pixel(2 * kTexelPixels + kTexelPixels / 2, row));
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlSliceTest, AProgramThatCannotBeRebuiltFallsBackToTheTextureAsItIs)
{
    // A file program that compiles for 2-D images only.
    const std::string dir = QxTest::makeTempDir();
    {
        // The inner block closes the stream, so the source is completely on disk before the
        // program reads it.
        std::ofstream out(dir + "/PlanarOnly.gl");
        out << "#version 330 compatibility\n"
               "#ifdef SLICE3D\n"
               "this does not compile\n"
               "#endif\n"
               "out vec4 fragColor;\n"
               "void main() { fragColor = vec4(1.0, 0.0, 1.0, 1.0); }\n";
    }
    GlProgram external("PlanarOnly", nullptr, nullptr, "", (dir + "/program").c_str());

    auto volume = threeSlices(10, 50, 200);
    QxTest::SliceViewTarget scene(2 * kTexelPixels, 2 * kTexelPixels);
    GlSlice& slice = scene.show({volume.get()});
    // Window 0.5 at level 0.25 doubles the grey value. The middle slice is thus 50 when drawn as
    // it is and 100 through the shader, which tells the two paths apart below.
    slice.setWindow(0.5);
    slice.setLevel(0.25);
    slice.setProgram(&external);
    // The capture starts before the render because the volume's SLICE3D define is first compiled
    // in there, and that is where the message appears.
    QxTest::LogCapture log;
    scene.render();
    EXPECT_TRUE(log.contains("Error compiling shader PlanarOnly"));
    // After the failed build the slice has switched shaders off and let go of the program, so
    // later draws stay on the fixed-function path until shaders are asked for again.
    EXPECT_FALSE(slice.getUseShader());
    EXPECT_EQ(nullptr, slice.getProgram());
    // The middle slice as it is, without window.
    expectGrey(50 / 255.0f, scene.pixel(kTexelPixels, kTexelPixels));
    EXPECT_EQ(1.0f, scene.pixel(kTexelPixels, kTexelPixels)[3]);

    // Switching shaders on again brings back the built-in program and not the external one that
    // failed, and the window takes effect: 50 becomes 100.
    slice.setUseShader(true);
    scene.render();
    ASSERT_NE(nullptr, slice.getProgram());
    EXPECT_EQ(std::vector<std::string>{"SliceView"}, slice.getProgram()->shaderNames());
    expectGrey(100 / 255.0f, scene.pixel(kTexelPixels, kTexelPixels));
    GLint texture = -1;
    // The fixed-function path works with the 3-D texture state, so the binding and the enable flag
    // must both be clear after drawing. The start value -1 shows up if the query writes nothing.
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &texture);
    EXPECT_EQ(0, texture);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_3D));
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlSliceTest, MovingThroughAVolume)
{
    auto volume = QxTest::greyImage(2, 2, 100, {1});
    auto set = QxTest::makeSet({volume.get()});
    GlSlice slice;
    slice.setImageSet(set.get());
    Eigen::Matrix4d matrix = slice.getMatrix();
    matrix(2, 3) = 47.5;
    slice.setMatrix(matrix);
    // With 100 slices of 1 mm centred on the origin, index = z + 49.5, so z = 47.5 is slice 97.
    // Five further would be 102, which is clamped to 99 at z = 49.5; slice 0 lies at -49.5.
    EXPECT_EQ(97, slice.getSliceIndex());
    EXPECT_EQ(99, slice.moveSlice(5));
    EXPECT_EQ(99, slice.getSliceIndex());
    EXPECT_DOUBLE_EQ(49.5, slice.getMatrix()(2, 3));
    EXPECT_EQ(0, slice.moveSlice(-500));
    EXPECT_DOUBLE_EQ(-49.5, slice.getMatrix()(2, 3));

    // Under an image matrix nothing is clamped; the centre maps back through its inverse.
    Eigen::Matrix4d toImage = Eigen::Matrix4d::Identity();
    toImage(2, 3) = 10;
    volume->setMatrix(toImage);
    matrix(2, 3) = 0;
    slice.setMatrix(matrix);
    // The image matrix adds 10 to z, so the index is 0 + 10 + 49.5 = 59.5, rounded to 60. Slice
    // 160 maps back to z = 160 - 49.5 - 10 = 100.5.
    EXPECT_EQ(60, slice.getSliceIndex());
    EXPECT_EQ(160, slice.moveSlice(100));
    EXPECT_DOUBLE_EQ(100.5, slice.getMatrix()(2, 3));
}

TEST_F(GlSliceTest, MovingWithoutAVolume)
{
    GlSlice empty(SlicePlane(slicePlaneForOrientation(2).matrix(), 50, 20));
    // Without an image set the plane still moves, ending at y = 1 after two steps, but there are
    // no slices to count, so the index stays 0.
    EXPECT_EQ(0, empty.moveSlice(2));
    EXPECT_EQ(Eigen::Vector3d(0, 1, 0), empty.getPlane().center());
    EXPECT_EQ(0, empty.getSliceIndex());

    auto image = QxTest::greyImage(4, 4, 1, {1});
    auto set = QxTest::makeSet({image.get()});
    GlSlice flat;
    flat.setImageSet(set.get());
    const Eigen::Matrix4d before = flat.getMatrix();
    // A flat image has no other slice to go to: unlike the empty slice above, this one keeps its
    // matrix unchanged.
    EXPECT_EQ(0, flat.moveSlice(3));
    EXPECT_EQ(before, flat.getMatrix());
    EXPECT_FALSE(flat.is3D());
}

TEST_F(GlSliceTest, InPlaneExtent)
{
    auto flat = QxTest::greyImage(640, 480, 1, {1});
    auto volume = QxTest::greyImage(4, 5, 6, {1});
    volume->getImage()->setSpacing(Eigen::Vector3d(1, 2, 3));
    auto flatSet = QxTest::makeSet({flat.get()});
    auto volumeSet = QxTest::makeSet({volume.get()});
    const double turn = std::sqrt(0.5);
    Eigen::Matrix4d quarter = Eigen::Matrix4d::Identity();
    // The comma form fills the block row by row, so this is a turn by 90 degrees about z.
    quarter.block<2, 2>(0, 0) << 0, -1, 1, 0;
    Eigen::Matrix4d eighth = Eigen::Matrix4d::Identity();
    eighth.block<2, 2>(0, 0) << turn, -turn, turn, turn;
    struct Case
    {
        const char* what;
        SharedImageSet* set;
        Eigen::Matrix4d matrix;
        Eigen::Vector2d extent;
    };
    // The value is the full extent of the image along the slice's two axes, size times spacing:
    // the volume measures 4 x 10 x 18 mm. Turned by an eighth, the flat image spans (640 + 480) *
    // 0.7071, about 792, along both axes.
    const Case cases[] = {
        {"2-D", flatSet.get(), Eigen::Matrix4d::Identity(), {640, 480}},
        {"2-D turned a quarter", flatSet.get(), quarter, {480, 640}},
        {"2-D turned an eighth", flatSet.get(), eighth, {1120 * turn, 1120 * turn}},
        {"volume axial", volumeSet.get(), slicePlaneForOrientation(0).matrix(), {4, 10}},
        {"volume sagittal", volumeSet.get(), slicePlaneForOrientation(1).matrix(), {10, 18}},
        {"volume coronal", volumeSet.get(), slicePlaneForOrientation(2).matrix(), {4, 18}},
    };
    for (const Case& c : cases) {
        GlSlice slice;
        slice.setImageSet(c.set);
        slice.setMatrix(c.matrix);
        EXPECT_TRUE(slice.getInPlaneSpacing().isApprox(c.extent, 1e-12))
            << c.what << ": " << slice.getInPlaneSpacing().transpose();
    }
    // A slice without an image set has no extent, and asking for it is allowed.
    EXPECT_EQ(Eigen::Vector2d(0, 0), GlSlice().getInPlaneSpacing());
}

TEST_F(GlSliceTest, SettersClampBlendFactorAndInterpolation)
{
    GlSlice slice;
    // Factors outside 0 to 1 end at the nearer limit, and one inside is stored unrounded, so exact
    // comparison works.
    const std::pair<double, double> factors[] = {{1.7, 1.0}, {-0.2, 0.0}, {0.3, 0.3}};
    for (const auto& [given, stored] : factors) {
        slice.setBlendFactor(given);
        EXPECT_EQ(stored, slice.getBlendFactor()) << given;
    }
    // Modes are limited to 0 to 2 in the same way: -1 becomes 0 and 5 becomes 2.
    const std::pair<int, int> modes[] = {{-1, 0}, {5, 2}, {1, 1}};
    for (const auto& [given, stored] : modes) {
        slice.setInterpolation(given);
        EXPECT_EQ(stored, slice.getInterpolation()) << given;
    }
    slice.setUseShader(false);
    EXPECT_FALSE(slice.getUseShader());
    EXPECT_EQ("GlSlice", slice.typeName());
}

TEST_F(GlSliceTest, NewSetsRecentreOnlyASliceThatShowedNothing)
{
    auto volume = QxTest::greyImage(4, 4, 4, {1});
    Eigen::Matrix4d toImage = Eigen::Matrix4d::Identity();
    toImage.block<3, 1>(0, 3) = Eigen::Vector3d(5, 6, 7);
    volume->setMatrix(toImage);
    auto set = QxTest::makeSet({volume.get()});
    auto other = QxTest::makeSet({volume.get()});
    GlSlice slice(SlicePlane(slicePlaneForOrientation(0).matrix(), 30, 20));
    slice.setImageSet(set.get());
    // The image matrix leads from the slice's space to the image's, so the image centre is found
    // with its inverse: a shift by (5, 6, 7) puts it at (-5, -6, -7).
    EXPECT_EQ(Eigen::Vector3d(-5, -6, -7), slice.getPlane().center());
    EXPECT_EQ(0.0, slice.getWidth());
    EXPECT_EQ(0.0, slice.getHeight());
    slice.setPlane(SlicePlane(slicePlaneForOrientation(0).matrix(), 30, 20));
    // The slice now shows something, so its centre stays where setPlane put it. The extent is
    // still reset to zero, so a caller has to give the size again after every change of set.
    slice.setImageSet(other.get());
    EXPECT_EQ(Eigen::Vector3d(0, 0, 0), slice.getPlane().center());
    EXPECT_EQ(0.0, slice.getWidth());
}

TEST_F(GlSliceTest, ReferenceImageOfMixedSets)
{
    auto a = QxTest::greyImage(2, 2, 1, {1});
    auto b = QxTest::greyImage(2, 2, 1, {1});
    auto c = QxTest::greyImage(2, 2, 1, {1});
    struct Case
    {
        const char* what;
        std::vector<int> tags;
        int focus;
        SharedImage* expected;
    };
    // The focus is the reference unless it is tagged 4; then the first image not tagged 4 takes
    // over, and if there is none the focus stays. With tags 4, 4, 0 and focus 1 that is c, with 0,
    // 4, 0 it is a. Tag 2 does not displace the focus.
    const Case cases[] = {
        {"untagged", {0, 0, 0}, 2, c.get()},
        {"focus tagged 4", {4, 4, 0}, 1, c.get()},
        {"focus tagged 4, first untagged", {0, 4, 0}, 1, a.get()},
        {"all tagged 4", {4, 4, 4}, 1, b.get()},
        {"focus tagged 2", {2, 2, 0}, 0, a.get()},
    };
    for (const Case& k : cases) {
        a->setTag(k.tags[0]);
        b->setTag(k.tags[1]);
        c->setTag(k.tags[2]);
        auto set = QxTest::makeSet({a.get(), b.get(), c.get()}, -1, -2, 0, k.focus);
        GlSlice slice;
        slice.setImageSet(set.get());
        EXPECT_EQ(k.expected, slice.getReferenceImage()) << k.what;
    }
}

TEST_F(GlSliceTest, PerpendicularSlicesDrawTheirIntersectionWithDashedSlabEdges)
{
    auto volume = QxTest::greyImage(4, 4, 4, {1});
    auto set = QxTest::makeSet({volume.get()});
    ASSERT_NE(nullptr, volume->getGlImage());
    GlSlice axial(SlicePlane(slicePlaneForOrientation(0).matrix(), 20, 20));
    GlSlice sagittal(SlicePlane(slicePlaneForOrientation(1).matrix(), 20, 20));
    sagittal.setImageSet(set.get());
    // Giving the slice its image set has moved it and dropped its size, so the plane is set once
    // more to make it 20 to either side of the origin.
    sagittal.setPlane(SlicePlane(slicePlaneForOrientation(1).matrix(), 20, 20));
    sagittal.setThickness(8); // slab edges 4 mm to either side

    // Forty pixels cover 40 mm, so x = 0 is the border between pixels 19 and 20, x = 4 that of 23
    // and 24, and x = -4 that of 15 and 16. A line on a border may land on either side, so the
    // counts accept both.
    QxTest::GlFloatTarget target(40, 40);
    QxTest::lookAtPlane(axial.getPlane(), 20, 20);
    ASSERT_TRUE(axial.drawIntersection(&sagittal));
    // The line x = 0 in the sagittal slice's green; the slab edges at x = +-4 dashed.
    const auto green = [&](int x, int y) {
        const Pixel p = target.pixel(x, y);
        return p[1] > 0.1f && p[0] == 0.0f && p[2] == 0.0f;
    };
    int solid = 0, dashedRight = 0, dashedLeft = 0;
    for (int y = 0; y < 40; ++y) {
        // Each row adds at most one, even if both columns are lit, so a count is the number of
        // rows the line touches.
        solid += green(19, y) || green(20, y);
        dashedRight += green(23, y) || green(24, y);
        dashedLeft += green(15, y) || green(16, y);
    }
    // A solid line covers nearly all 40 rows, with two spared for its ends. A dashed one covers
    // about half: the range 12 to 28 rejects both a missing line and a solid one.
    EXPECT_GE(solid, 38);
    EXPECT_GE(dashedRight, 12);
    EXPECT_LE(dashedRight, 28);
    EXPECT_GE(dashedLeft, 12);
    EXPECT_LE(dashedLeft, 28);
    EXPECT_FALSE(green(10, 20));
    EXPECT_FALSE(glIsEnabled(GL_LINE_STIPPLE));

    // Without the thickness lines only the line itself.
    glClear(GL_COLOR_BUFFER_BIT);
    // The switch is on the slice that draws, not on the one with the thickness: sagittal still has
    // its slab of 8, yet its edges are left out.
    axial.setShowThicknessLines(false);
    ASSERT_TRUE(axial.drawIntersection(&sagittal));
    EXPECT_TRUE(green(19, 20) || green(20, 20));
    int edge = 0;
    for (int y = 0; y < 40; ++y)
        edge += green(23, y) || green(24, y);
    EXPECT_EQ(0, edge);

    // Parallel planes: nothing.
    glClear(GL_COLOR_BUFFER_BIT);
    GlSlice parallel(SlicePlane(slicePlaneForOrientation(0).matrix(), 20, 20));
    // Planes that coincide have no single line in common, so the call reports false and the
    // cleared target keeps its zero alpha.
    EXPECT_FALSE(axial.drawIntersection(&parallel));
    for (int x = 0; x < 40; x += 3)
        EXPECT_EQ(0.0f, target.pixel(x, 20)[3]);
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}
