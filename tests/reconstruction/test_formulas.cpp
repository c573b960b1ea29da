// The per-pixel and per-voxel formulas shared by the host engine and the OpenCL kernels: their edge
// cases on the host, and the same header compiled and run as OpenCL C (through the build-time
// include expansion) giving the host's values.
#include "cltesting.h"
#include "testing.h"

#include "common/reconstructionformulas.h"
#include "reconstruction/clcontext.h"

#include "../../tools/sourcepacker/sourcepacker.h"

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

// Non-finite inputs for the tables below. Comparisons with NaN are false and converting NaN or
// infinity to int is undefined in C++, so a formula has to settle these cases before it converts.
const float kInf = std::numeric_limits<float>::infinity();
const float kNan = std::numeric_limits<float>::quiet_NaN();

} // namespace

TEST(Formulas, NearestPixelAndVoxelStayInRange)
{
    // Serves both tables of this test. In the second one the field pixel holds the expected voxel
    // index, and no entry there expects -1.
    struct Case
    {
        float u;
        int size;
        int pixel; // -1 = outside
    };
    // With 10 pixels the accepted interval is [-0.5, 9.5): -0.5 still belongs to pixel 0, while
    // 9.5 is already outside. Halves round up, so 4.5 gives 5. The entries -0.51 and -0.9 catch a
    // plain cast after adding 0.5, since (int)(-0.9 + 0.5) is 0 and would look like a hit. The
    // 1e20 entries do not fit an int, so the range has to be decided on the float.
    const Case pixels[] = {
        {0.0f, 10, 0},  {-0.5f, 10, 0}, {-0.51f, 10, -1}, {-0.9f, 10, -1},
        {9.49f, 10, 9}, {9.5f, 10, -1}, {1e20f, 10, -1},  {-1e20f, 10, -1},
        {kNan, 10, -1}, {kInf, 10, -1}, {4.5f, 10, 5},    {2.4999f, 10, 2},
    };
    for (const Case& c : pixels)
        EXPECT_EQ(qxNearestPixel(c.u, c.size), c.pixel) << c.u;

    // Voxel lookups clamp instead of refusing: -3 gives 0 and 100 gives 7, the last of 8 voxels.
    // Rounding is the same as for pixels, 0.49 down and 0.5 up. NaN has to end at a valid index
    // too, here 0.
    const Case voxels[] = {
        {-3.0f, 8, 0}, {-0.6f, 8, 0}, {0.49f, 8, 0}, {0.5f, 8, 1}, {6.6f, 8, 7}, {100.0f, 8, 7}, {kNan, 8, 0},
    };
    for (const Case& c : voxels)
        EXPECT_EQ(qxNearestVoxel(c.u, c.size), c.pixel) << c.u;

    // Trilinear set-up: clamped indices, border values outside the volume.
    struct Axis
    {
        float p;
        int i0, i1;
        float frac;
    };
    // On an axis of 8 samples the fraction is p minus the clamped lower index: 2.25 lies between 2
    // and 3 with 0.25, and 9 gives 9 - 7 = 2. A fraction outside 0..1 occurs here only where both
    // indices are equal. Interpolating between two equal samples returns that sample whatever the
    // fraction, which is how the border value continues outside the volume.
    const Axis axes[] = {{2.25f, 2, 3, 0.25f},
                         {-0.5f, 0, 0, -0.5f},
                         {6.5f, 6, 7, 0.5f},
                         {7.0f, 7, 7, 0.0f},
                         {9.0f, 7, 7, 2.0f}};
    for (const Axis& a : axes) {
        // -9 is no index of the axis, so an output the function leaves unset fails the comparisons
        // below.
        int i0 = -9, i1 = -9;
        EXPECT_FLOAT_EQ(qxTrilinearAxis(a.p, 8, &i0, &i1), a.frac) << a.p;
        EXPECT_EQ(i0, a.i0) << a.p;
        EXPECT_EQ(i1, a.i1) << a.p;
    }
}

TEST(Formulas, TangentsAcrossHolesAndEdges)
{
    const QxVec3 none = qxInvalidVec3();
    // Three points on one slope: z falls by 1 from left to p and by 1 again from p to right. The
    // central difference is halved, (999 - 1001) / 2 = -1, so it agrees with both one-sided
    // differences and one expected dz fits the valid cases.
    const QxVec3 p = qxVec3(0.0f, 0.0f, 1000.0f);
    const QxVec3 left = qxVec3(-2.0f, 0.0f, 1001.0f), right = qxVec3(2.0f, 0.0f, 999.0f);
    const QxVec3 farRight = qxVec3(2.4f, 0.0f, 1200.0f); // a wall 200 mm behind
    struct Case
    {
        const char* name;
        QxVec3 before, after;
        bool valid;
        float dz; // z of the tangent
    };
    // A neighbour counts only if it is valid and close enough in depth. farRight differs from p by
    // 200, far above the limit of 30 passed below, so in the edge case the left side alone gives
    // the tangent. Between two such neighbours no side is left and the result is invalid, just as
    // between two holes.
    const Case cases[] = {
        {"both sides: central", left, right, true, -1.0f},
        {"hole after: one-sided back", left, none, true, -1.0f},
        {"hole before: one-sided ahead", none, right, true, -1.0f},
        {"edge after: the own surface's side", left, farRight, true, -1.0f},
        {"holes on both sides", none, none, false, 0.0f},
        {"a spike between two walls", farRight, farRight, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QxVec3 t = qxTangent(c.before, p, c.after, 30.0f);
        // Validity is asserted first because the z of an invalid tangent has no expected value; it
        // is compared only for the valid cases.
        ASSERT_EQ(qxIsValid(t), c.valid);
        if (c.valid) {
            EXPECT_FLOAT_EQ(t.z, c.dz);
        }
    }
    // Depth jumps: holes are no jumps, measured differences beyond the threshold are.
    EXPECT_FALSE(qxDepthJump(10000, 0, 500));
    // The threshold itself is still no jump: a difference of 500 passes and 501 does not. The
    // check with 9499 shows that the sign of the difference does not matter.
    EXPECT_FALSE(qxDepthJump(10000, 10500, 500));
    EXPECT_TRUE(qxDepthJump(10000, 10501, 500));
    EXPECT_TRUE(qxDepthJump(10000, 9499, 500));
    // A hole between two pixels of one surface takes their mean, across a jump nothing.
    EXPECT_EQ(qxFillGap(10000, 10400, 500), 10200);
    // 0 is the answer for "not filled", the same value that marks a missing depth. It is returned
    // when the two sides differ by more than the threshold (600 > 500) and when one of the sides
    // is itself a hole.
    EXPECT_EQ(qxFillGap(10000, 10600, 500), 0);
    EXPECT_EQ(qxFillGap(0, 10000, 500), 0);
}

TEST(Formulas, RayBoxWithAxisParallelRays)
{
    // A cube of side 2 around the origin, so the expected ray parameters can be read off directly:
    // a ray along z from z = -5 enters at z = -1 after 4 and leaves at z = 1 after 6.
    const QxVec3 lo = qxVec3(-1.0f, -1.0f, -1.0f), hi = qxVec3(1.0f, 1.0f, 1.0f);
    float tn, tf;
    EXPECT_TRUE(qxIntersectRayBox(lo, hi, qxVec3(0.5f, 0.0f, -5.0f), qxVec3(0.0f, 0.0f, 1.0f), &tn, &tf));
    EXPECT_FLOAT_EQ(tn, 4.0f);
    EXPECT_FLOAT_EQ(tf, 6.0f);
    // The ray does not move in x and starts at 1.5, outside the cube's x range. A zero direction
    // component therefore has to reject the ray when the origin is outside that pair of planes,
    // and must not restrict it when the origin is inside, as in the hit above.
    EXPECT_FALSE(qxIntersectRayBox(lo, hi, qxVec3(1.5f, 0.0f, -5.0f), qxVec3(0.0f, 0.0f, 1.0f), &tn, &tf));
    // From inside the box the near parameter is negative.
    EXPECT_TRUE(qxIntersectRayBox(lo, hi, qxVec3(0.0f, 0.0f, 0.0f), qxVec3(0.6f, 0.8f, 0.0f), &tn, &tf));
    EXPECT_LT(tn, 0.0f);
    // In x the ray would leave at 1 / 0.6 = 1.67 and in y at 1 / 0.8 = 1.25; the smaller one is
    // the exit.
    EXPECT_FLOAT_EQ(tf, 1.25f);
}

TEST(Formulas, DistanceUpdate)
{
    // The first argument is the measured distance, the second that of the voxel, the third the
    // truncation mu. The distance is their difference divided by mu: (1000 - 1010) / 20 = -0.5,
    // negative behind the surface.
    float s = 0.0f, w = 0.0f;
    EXPECT_FALSE(qxTsdfSample(1000.0f, 1020.1f, 20.0f, &s, &w)); // more than mu behind
    ASSERT_TRUE(qxTsdfSample(1000.0f, 1010.0f, 20.0f, &s, &w));
    EXPECT_FLOAT_EQ(s, -0.5f);
    // Behind the surface the weight drops below 1: halfway through the band it is 0.5. In front it
    // stays at 1, as the next sample shows.
    EXPECT_FLOAT_EQ(w, 0.5f);
    // The raw value would be (1000 - 900) / 20 = 5, cut to 1. Free space in front of the surface
    // is a sample in its own right, unlike the voxel too far behind, which is refused.
    ASSERT_TRUE(qxTsdfSample(1000.0f, 900.0f, 20.0f, &s, &w)); // far in front: clamped
    EXPECT_EQ(s, 1.0f);
    EXPECT_EQ(w, 1.0f);

    // An unobserved voxel holds NaN with weight 0. A running average would compute 0 * NaN, which
    // is NaN, and the voxel could not recover, so weight 0 must lead to a plain copy of sample and
    // weight.
    float f = kNan, weight = 0.0f;
    qxTsdfUpdate(&f, &weight, -0.25f, 0.75f, 128.0f); // first observation is taken as it is
    EXPECT_EQ(f, -0.25f);
    EXPECT_EQ(weight, 0.75f);
    f = 0.5f;
    weight = 128.0f;
    // The average divides by the uncapped sum of the weights, 128 + 1 = 129, giving 63.5 / 129,
    // about 0.492. Only the stored weight is cut back to 128, so a full voxel keeps following new
    // measurements.
    qxTsdfUpdate(&f, &weight, -0.5f, 1.0f, 128.0f); // at the cap the average still moves
    EXPECT_FLOAT_EQ(f, (128.0f * 0.5f - 0.5f) / 129.0f);
    EXPECT_EQ(weight, 128.0f);

    // A distance of exactly 1 is what clamping produces, so it says only that the voxel is
    // somewhere in front of the surface. Such a voxel gets no colour.
    EXPECT_TRUE(qxColorSampleUsable(0.99f));
    EXPECT_FALSE(qxColorSampleUsable(1.0f));
}

TEST(Formulas, ColourBlendKeepsEqualColoursAndCaps)
{
    // Blending a colour with itself must return it exactly for the stored weights 1 to 32 and for
    // sample weights from tiny to 2. A rounding error of one step here would be repeated with
    // further frames and make a constant colour drift.
    for (int c0 = 1; c0 <= 32; ++c0)
        for (float wc : {0.001f, 0.3f, 1.0f, 1.7f, 2.0f})
            for (int v = 0; v <= 255; v += 3) {
                // The factor depends only on the two weights, not on the channel value, so one
                // factor can serve all channels of a voxel. It has to be computed from the same
                // weights that are passed to the blend.
                const float f = qxBlendFactor(wc, static_cast<float>(c0));
                ASSERT_EQ(qxBlendChannel(v, v, wc, static_cast<float>(c0), f), v)
                    << v << " " << wc << " " << c0;
            }
    EXPECT_EQ(qxBlendChannel(255, 255, 2.0f, 32.0f, qxBlendFactor(2.0f, 32.0f)), 255);
    EXPECT_EQ(qxBlendChannel(200, 100, 1.0f, 1.0f, qxBlendFactor(1.0f, 1.0f)), 150);
    EXPECT_EQ(qxNextColorWeight(2.0f, 31.0f, 32), 32);
    EXPECT_EQ(qxNextColorWeight(0.9f, 3.0f, 32), 3);
    // A missing normal is passed on as a NaN weight rather than as 0, so the caller has to test
    // for it before blending.
    EXPECT_TRUE(std::isnan(qxColorSampleWeight(1.0f, kNan)));
}

TEST(Formulas, ColourPixelNeverOutsideTheColourImage)
{
    // The flags rank in argument order: the first one set decides, whatever the later ones say.
    // Scaling by the image sizes is the fallback when none is set.
    EXPECT_EQ(qxColorLookupMode(true, true, true), QX_COLOR_LOOKUP_MAPPING);
    EXPECT_EQ(qxColorLookupMode(false, true, true), QX_COLOR_LOOKUP_SAME);
    EXPECT_EQ(qxColorLookupMode(false, false, true), QX_COLOR_LOOKUP_PROJECTION);
    EXPECT_EQ(qxColorLookupMode(false, false, false), QX_COLOR_LOOKUP_SCALED);

    // Negative start values are outside the image, so the successful lookup below must really
    // write both outputs.
    int cx = -5, cy = -5;
    EXPECT_FALSE(qxColorPixelFromMapping(kInf, kInf, 64, 48, &cx, &cy));
    EXPECT_FALSE(qxColorPixelFromMapping(kNan, 3.0f, 64, 48, &cx, &cy));
    // 63.6 rounds to column 64, one past the last column of a 64 pixel wide image, and is refused.
    // 63.4 in the next call rounds to 63 and is accepted.
    EXPECT_FALSE(qxColorPixelFromMapping(63.6f, 3.0f, 64, 48, &cx, &cy));
    ASSERT_TRUE(qxColorPixelFromMapping(63.4f, 47.2f, 64, 48, &cx, &cy));
    EXPECT_EQ(cx, 63);
    EXPECT_EQ(cy, 47);

    // Centre-scaled pixels of every depth pixel, for sizes up and down.
    const int sizes[][4] = {
        {640, 480, 1280, 960}, {640, 480, 320, 240}, {640, 480, 7, 5}, {13, 11, 640, 480}};
    // The first two numbers are the depth image's width and height, the last two those of the
    // colour image. The sizes include a strong reduction to 7 x 5 and an enlargement from 13 x 11
    // with no whole-number ratio, where rounding at the last row or column would show first.
    for (const auto& s : sizes)
        for (int y = 0; y < s[1]; ++y)
            for (int x = 0; x < s[0]; ++x) {
                qxColorPixelScaled(x, y, s[0], s[1], s[2], s[3], &cx, &cy);
                ASSERT_TRUE(cx >= 0 && cx < s[2] && cy >= 0 && cy < s[3]) << x << "," << y;
            }

    // Projection: a camera looking the same way 10 mm to the left sees the point shifted; points
    // a rounding error outside the colour image are clamped onto it, others refused.
    QxInverseIntrinsics inv{1.0f / 100.0f, 1.0f / 100.0f, -32.0f / 100.0f, -24.0f / 100.0f};
    // Identity rotation, given as rows, and a shift of 10 along x, taking depth camera coordinates
    // to colour camera coordinates.
    QxRigid shift{qxVec3(1, 0, 0), qxVec3(0, 1, 0), qxVec3(0, 0, 1), qxVec3(10.0f, 0.0f, 0.0f)};
    QxIntrinsics color{100.0f, 100.0f, 32.0f, 24.0f};
    // Pixel (32, 24) is the principal point, so at depth 1000 it becomes (0, 0, 1000), after the
    // shift (10, 0, 1000), and lands at u = 100 * 10 / 1000 + 32 = 33.
    ASSERT_TRUE(qxColorPixelFromProjection(32, 24, 1000.0f, inv, shift, color, 64, 48, &cx, &cy));
    EXPECT_EQ(cx, 33);
    EXPECT_EQ(cy, 24);
    // Column 63 back-projects to x = 310, moves to 320 and lands at u = 64. The image ends at
    // 63.5, so this is half a pixel too far, well beyond a rounding error, and is refused. The
    // depth of 0 below is refused because there is no point to project.
    EXPECT_FALSE(qxColorPixelFromProjection(63, 24, 1000.0f, inv, shift, color, 64, 48, &cx, &cy));
    EXPECT_FALSE(qxColorPixelFromProjection(32, 24, 0.0f, inv, shift, color, 64, 48, &cx, &cy));
}

TEST(Formulas, IcpTermsAndAssociation)
{
    const QxVec3 p = qxVec3(10.0f, -20.0f, 500.0f), m = qxVec3(11.0f, -19.0f, 503.0f),
                 n = qxVec3(0.0f, 0.6f, -0.8f);
    float j[6], t[27];
    // The residual is the distance from p to m along the normal: m - p = (1, 1, 3), so 0.6 * 1 -
    // 0.8 * 3 = -1.8. The first entry of the row is the x component of n cross p, 0.6 * 500 - 0.8
    // * 20 = 284. The order of the cross product fixes the sign of the rotation that is solved
    // for.
    const float r = qxIcpRow(p, m, n, j);
    EXPECT_FLOAT_EQ(r, 0.6f * 1.0f - 0.8f * 3.0f);
    EXPECT_FLOAT_EQ(j[0], 0.6f * 500.0f - (-0.8f) * -20.0f);
    // The 27 terms are the upper triangle of the symmetric 6 x 6 matrix, row by row (6 + 5 + 4 + 3
    // + 2 + 1 = 21), followed by the 6 products with the residual. Hence index 5 ends the first
    // row, 6 starts the second on the diagonal, 20 is the last diagonal entry and 21 begins the
    // right-hand side. Code that unpacks the sums depends on this order.
    qxIcpTerms(j, r, t);
    EXPECT_EQ(t[0], j[0] * j[0]);
    EXPECT_EQ(t[5], j[0] * j[5]);
    EXPECT_EQ(t[6], j[1] * j[1]);
    EXPECT_EQ(t[20], j[5] * j[5]);
    EXPECT_EQ(t[21], j[0] * r);
    EXPECT_EQ(t[26], j[5] * r);

    const float cos20 = std::cos(20.0f * 3.14159265f / 180.0f);
    const QxVec3 up = qxVec3(0.0f, 0.0f, -1.0f);
    // p lies at z = 500, so the distances here are 99 and, in the next check, exactly 100: the
    // distance limit itself is already refused.
    EXPECT_TRUE(qxIcpCompatible(p, up, qxVec3(10.0f, -20.0f, 599.0f), up, 100.0f, cos20));
    EXPECT_FALSE(qxIcpCompatible(p, up, qxVec3(10.0f, -20.0f, 600.0f), up, 100.0f, cos20));
    // The points coincide, so only the normals decide: their dot product is 0.866, below cos 20
    // degrees, about 0.940. An invalid normal is refused as well, even at distance 0.
    EXPECT_FALSE(qxIcpCompatible(p, up, p, qxVec3(0.0f, 0.5f, -0.866f), 100.0f, cos20)); // 30 degrees
    EXPECT_FALSE(qxIcpCompatible(p, qxInvalidVec3(), p, up, 100.0f, cos20));
}

TEST(Formulas, ClippedVoxelLinesKeepEveryVoxelTheTestsAccept)
{
    // Random voxel lines in front of, beside, behind and through the camera, some nearly parallel
    // to the planes that bound the image: the clipped range holds every voxel whose camera point
    // projects into the image and lies within the far limit, and drops most of the others.
    std::mt19937 random(7);
    // The generator has a fixed seed, so a failing line number names the same line in the next run
    // with the same library.
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const QxIntrinsics k{525.0f, 520.0f, 319.5f, 239.5f};
    const int w = 640, h = 480, n = 256;
    long long inside = 0, kept = 0, total = 0;
    for (int line = 0; line < 20000; ++line) {
        // Start depths run from -500 to 2500, so some lines begin behind the camera and may pass
        // through its plane, where the projection divides by a z near 0.
        QxVec3 a = qxVec3(1500.0f * unit(random), 1200.0f * unit(random), 1000.0f + 1500.0f * unit(random));
        QxVec3 b = qxVec3(unit(random), unit(random), unit(random));
        // With x / z = -320 / 525 the direction is parallel to the plane where u = 319.5 - 320 =
        // -0.5. The distance to that plane then hardly changes along the line, the hardest case
        // for computing where the line crosses it.
        if (line % 4 == 1) // along the left boundary plane of the image: u = -0.5 for every voxel
            b = qxVec3(-(k.cx + 0.5f) / k.fx * 4.0f, 0.3f * unit(random), 4.0f);
        // Here the start point itself lies on that plane, so the crossing falls on the first voxel
        // and rounding decides on which side it is.
        if (line % 4 == 2)
            a = qxVec3(-(k.cx + 0.5f) / k.fx * a.z, a.y, a.z);
        // Rescaled to a spacing of 4 between voxels, so a line spans 255 * 4 = 1020.
        b = qxScale(b, 4.0f / qxLength(b));
        // On every third line the limit is out of reach, since z is at most about 2500 + 1020, and
        // the image planes alone clip. On the others it lies between 900 and 1700 and cuts through
        // many of the lines.
        const float farLimit = line % 3 == 0 ? 6553.5f + 20.0f : 900.0f + 400.0f * (unit(random) + 1.0f);
        // An empty range to start with: no index satisfies both i >= -1 and i <= -2.
        int first = -1, last = -2;
        const bool any = qxClipVoxelLine(a, b, n, k, w, h, farLimit, &first, &last);
        for (int i = 0; i < n; ++i) {
            const QxVec3 pc = qxAdd(a, qxScale(b, static_cast<float>(i)));
            // The reference is the plain per-voxel test, evaluated without the clipping. The point
            // is computed as a + i * b rather than by repeated addition, so no error builds up
            // along the line.
            const bool accepted = qxVoxelPixel(pc, k, w, h) >= 0 && pc.z <= farLimit;
            inside += accepted;
            ++total;
            const bool inRange = any && i >= first && i <= last;
            kept += inRange;
            // Only this direction is strict: losing an accepted voxel would leave a gap in the
            // fused volume. A voxel kept needlessly costs time only, as the per-voxel test can
            // still refuse it, so the surplus is bounded in total after the loop.
            if (accepted) {
                ASSERT_TRUE(inRange) << "line " << line << ", voxel " << i << " of [" << first << ", " << last
                                     << "]";
            }
        }
    }
    // Keeps the test from passing emptily: of 20000 * 256 = 5120000 voxels at least a twentieth
    // must really be accepted.
    EXPECT_GT(inside, total / 20);
    // The surplus may be a fifth of the accepted voxels plus 4 per line on average, leaving room
    // for a margin at both ends of a range. A clip that simply returned the whole line would have
    // to fail here.
    EXPECT_LT(kept, inside + inside / 5 + 4 * 20000);
}

namespace {

/// Which pixels pass the depth-jump test, given directly.
struct UsableFlags
{
    const bool* p;
    int w;
};
// Overload chosen by the type of the first argument, so that a table of flags can take the place
// of a depth image in qxFusionDepth. The two unnamed ints are ignored because the row width comes
// with the flags. There is no bounds check: x and y must lie inside the table.
bool qxUsableAt(UsableFlags m, int, int, int x, int y)
{
    return m.p[y * m.w + x];
}

} // namespace

TEST(Formulas, GapBridgingTakesTheFirstPairOfOneSurface)
{
    // A 5 x 5 depth image (raw units) whose centre has no depth. Across (left, right) lies a
    // jump, along (up, down) one surface; the diagonals are one surface too.
    unsigned short d[25];
    for (unsigned short& v : d)
        v = 9000;
    // Index is y * 5 + x, so 12 is the centre (2, 2), 11 and 13 are its left and right neighbours,
    // 7 and 17 those above and below. The diagonal neighbours keep 9000, a value that tells in the
    // result which pair was used.
    d[12] = 0;
    d[11] = 10000;
    d[13] = 10700;
    d[7] = 10100;
    d[17] = 10300;
    const QxHostDepth depth{d, 5};
    bool usable[25];
    std::fill(std::begin(usable), std::end(usable), true);
    const UsableFlags flags{usable, 5};
    struct Case
    {
        const char* name;
        int unusable; // a pixel whose depth is not used, or -1
        int expected;
    };
    // The pairs are tried in the order across, along, diagonals. 10000 and 10700 are too far
    // apart, so 10100 and 10300 give 10200. With pixel 17 unusable that pair drops out as well and
    // the diagonal gives 9000. In the last case the pair across is close enough and wins although
    // the others would do too.
    const Case cases[] = {
        {"across jumps: along is taken", -1, 10200},
        {"along unusable: the first diagonal", 17, 9000},
        {"across usable, one surface", -2, 10250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Flags and right neighbour are set anew for each case, since the previous one may have
        // changed them.
        std::fill(std::begin(usable), std::end(usable), true);
        // The marker -2 also means that no pixel is unusable, but it lowers the right neighbour to
        // 10499. That is 499 from the left one, and the mean 10249.5 is rounded up to the expected
        // 10250.
        d[13] = c.unusable == -2 ? 10700 - 1 - 200 : 10700;
        if (c.unusable >= 0)
            usable[c.unusable] = false;
        EXPECT_EQ(qxFusionDepth(depth, flags, 5, 5, 2, 2), c.expected);
    }
    // A measured pixel keeps its own depth when usable and is not fused otherwise; border pixels
    // are never bridged.
    std::fill(std::begin(usable), std::end(usable), true);
    EXPECT_EQ(qxFusionDepth(depth, flags, 5, 5, 1, 2), 10000);
    // An unusable pixel with a measurement gives 0 and is not bridged from its neighbours: only
    // missing depth is filled, so a measurement at a jump is not replaced by an invented one.
    usable[11] = false;
    EXPECT_EQ(qxFusionDepth(depth, flags, 5, 5, 1, 2), 0);
    // Pixel (0, 2) has no left neighbour, so a hole there stays a hole.
    d[10] = 0;
    EXPECT_EQ(qxFusionDepth(depth, flags, 5, 5, 0, 2), 0);

    // The 7x7 test itself: a pixel 3 columns from a jump sees it, one 4 columns away does not;
    // pixels without depth are no jump.
    unsigned short wide[9 * 9];
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            wide[y * 9 + x] = x < 6 ? 10000 : 11000;
    // A hole at (1, 4), inside the windows of the pixels tested below.
    wide[4 * 9 + 1] = 0;
    const QxHostDepth image{wide, 9};
    // The window around column 3 covers columns 0 to 6 and reaches the first 11000. Around column
    // 2 it ends at column 5; the part left of the image is no obstacle, and neither is the hole at
    // (1, 4).
    EXPECT_FALSE(qxDepthUsable(image, 9, 9, 3, 4));
    EXPECT_TRUE(qxDepthUsable(image, 9, 9, 2, 4));
    EXPECT_FALSE(qxDepthUsable(image, 9, 9, 1, 4));            // no depth
    // The image is passed as the second argument too, so usability comes from the real window test
    // here instead of from given flags.
    EXPECT_EQ(qxFusionDepth(image, image, 9, 9, 1, 4), 10000); // bridged between (0, 4) and (2, 4)
}

TEST(Formulas, BilateralWeightTableGivesTheComputedWeights)
{
    std::mt19937 random(3);
    std::uniform_int_distribution<int> depth(9000, 12000);
    const int w = 23, h = 17;
    std::vector<unsigned short> image(static_cast<size_t>(w * h));
    // The row length 23 is no multiple of 7, so the holes move sideways from row to row and fall
    // on different places of the filter window, borders included.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = i % 7 == 3 ? 0 : static_cast<unsigned short>(depth(random)); // holes and jumps
    QxBilateral computed = qxBilateral(2, 4.5f, 300.0f);
    // Finds the first depth difference whose weight is 0 at distance 0, where the spatial part
    // does not reduce it. From there on the table needs no entries, because a larger difference
    // adds nothing. The loop ends because the exponential of a large negative number becomes 0 in
    // float.
    int tableSize = 1;
    while (qxBilateralWeight(0.0f, static_cast<float>(tableSize), 4.5f, 300.0f) > 0.0f)
        ++tableSize;
    // One row per squared pixel distance, one column per depth difference. With radius 2 the
    // largest squared distance is 2 * 2 + 2 * 2 = 8, hence 9 rows. Some of them, such as 3, belong
    // to no pixel offset but keep the index simple: d2 * tableSize + diff.
    std::vector<float> table(static_cast<size_t>(9 * tableSize));
    for (int d2 = 0; d2 < 9; ++d2)
        for (int diff = 0; diff < tableSize; ++diff)
            table[static_cast<size_t>(d2 * tableSize + diff)] =
                qxBilateralWeight(static_cast<float>(d2), static_cast<float>(diff), 4.5f, 300.0f);
    // Same parameters, differing only in the table. The struct merely points to the vector's data,
    // so the vector must outlive it and must not be resized.
    QxBilateral tabled = computed;
    tabled.table = table.data();
    tabled.tableSize = tableSize;
    const QxHostDepth source{image.data(), w};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = qxBilateralPixel(source, w, h, x, y, computed);
            // Exact equality is required: the table holds results of the same weight function for
            // whole-number arguments, so both ways sum the same values.
            ASSERT_EQ(qxBilateralPixel(source, w, h, x, y, tabled), a) << x << "," << y;
            // The filter smooths measured pixels only. A hole stays 0 even when its neighbours
            // have depth.
            if (image[static_cast<size_t>(y * w + x)] == 0) {
                ASSERT_EQ(a, 0);
            }
        }
}

TEST(Formulas, ColourRuleOfAVoxel)
{
    const int red[3] = {200, 10, 10};
    struct Case
    {
        const char* name;
        float s, sw, nz;
        int c0;
        bool changes;
        int r, weight; // red channel and colour weight afterwards
    };
    // The voxel starts at 50 in every channel. Head-on the sample weighs 2, so (2 * 50 + 2 * 200)
    // / 4 = 125. At the grazing angle it weighs 2 * 0.5 * 0.2 = 0.2, so (100 + 40) / 2.2 = 63.6,
    // rounded to 64, and the weight 2.2 is stored as 2. In the capped case 1950 / 33 = 59.1 is
    // divided by the full sum before the weight is cut to 32. A first colour is copied and starts
    // with weight 1.
    const Case cases[] = {
        {"first colour copied", 0.3f, 1.0f, -0.9f, 0, true, 200, 1},
        {"first colour needs a normal", 0.3f, 1.0f, kNan, 0, false, 50, 0},
        {"outside the truncation band", 1.0f, 1.0f, -0.9f, 0, false, 50, 0},
        {"blended head-on", 0.3f, 1.0f, -1.0f, 2, true, 125, 4},
        {"blended behind the surface, at a grazing angle", -0.5f, 0.5f, -0.2f, 2, true, 64, 2},
        {"capped", 0.2f, 1.0f, -1.0f, 31, true, 59, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int rgb[3] = {50, 50, 50};
        int c0 = c.c0;
        // When nothing changes, the function must return false and leave colour and weight as they
        // were; the two checks that follow cover that with 50 and 0.
        EXPECT_EQ(qxFuseColor(c.s, c.sw, c.nz, red, rgb, &c0, QX_MAX_COLOR_WEIGHT), c.changes);
        EXPECT_EQ(rgb[0], c.r);
        EXPECT_EQ(c0, c.weight);
    }
}

// ------------------------------------------------------------------------------------------------
// The header as OpenCL C

namespace {

// Evaluations run on both sides; emit() records a value. Only functions of the header (no macros
// that differ between the languages) so that the text means the same in both.
#define QX_FORMULA_PROBE                                                                                     \
    QxInverseIntrinsics ik;                                                                                  \
    ik.ifx = 1.0f / 525.0f;                                                                                  \
    ik.ify = 1.0f / 520.0f;                                                                                  \
    ik.icx = -319.5f / 525.0f;                                                                               \
    ik.icy = -239.5f / 520.0f;                                                                               \
    QxIntrinsics k;                                                                                          \
    k.fx = 525.0f;                                                                                           \
    k.fy = 520.0f;                                                                                           \
    k.cx = 319.5f;                                                                                           \
    k.cy = 239.5f;                                                                                           \
    QxVec3 v = qxBackProject(100.0f, 37.0f, 853.7f, ik);                                                     \
    emit(v.x);                                                                                               \
    emit(v.y);                                                                                               \
    emit(v.z);                                                                                               \
    float u, w;                                                                                              \
    qxProject(v, k, &u, &w);                                                                                 \
    emit(u);                                                                                                 \
    emit(w);                                                                                                 \
    emit(qxNearestPixel(u, 640));                                                                            \
    emit(qxBilateralWeight(5.0f, 120.0f, 4.5f, 300.0f));                                                     \
    emit(qxPyramidAccepts(1000, 1899, 900));                                                                 \
    QxVec3 t = qxTangent(qxVec3(-1.5f, 0.0f, 1000.0f), qxVec3(0.0f, 0.0f, 1000.5f),                          \
                         qxVec3(1.5f, 0.1f, 1001.0f), 30.0f);                                                \
    QxVec3 s = qxTangent(qxInvalidVec3(), qxVec3(0.0f, 0.0f, 1000.0f), qxVec3(0.2f, 3.0f, 999.0f), 30.0f);   \
    QxVec3 n = qxNormalFromTangents(s, t);                                                                   \
    emit(n.x);                                                                                               \
    emit(n.y);                                                                                               \
    emit(n.z);                                                                                               \
    emit(qxTruncation(3.90625f, 15.0f, 5.0f));                                                               \
    emit(qxRayStep(0.5f, 19.53125f, 3.90625f));                                                              \
    emit(qxGradientDivisions(2.5f));                                                                         \
    QxVec3 voxel = qxVec3(3.90625f, 3.90625f, 4.0f);                                                         \
    QxVec3 res = qxVec3(256.0f, 256.0f, 200.0f);                                                             \
    QxVec3 g = qxWorldToVoxel(qxVec3(-120.3f, 17.7f, 250.0f), voxel, res);                                   \
    emit(g.x);                                                                                               \
    emit(g.z);                                                                                               \
    QxVec3 b = qxVoxelToWorld(g, voxel, res);                                                                \
    emit(b.y);                                                                                               \
    float tn, tf;                                                                                            \
    emit(qxIntersectRayBox(qxVec3(-500.0f, -500.0f, -400.0f), qxVec3(500.0f, 500.0f, 400.0f),                \
                           qxVec3(10.0f, -20.0f, -1000.0f), qxVec3(0.1f, 0.2f, 0.9746794f), &tn, &tf));      \
    emit(tn);                                                                                                \
    emit(tf);                                                                                                \
    emit(qxNearestVoxel(17.5f, 256));                                                                        \
    int i0, i1;                                                                                              \
    emit(qxTrilinearAxis(254.75f, 256, &i0, &i1));                                                           \
    emit(i0);                                                                                                \
    emit(i1);                                                                                                \
    emit(qxTrilinear(1.0f, 0.5f, 0.25f, -0.5f, 0.0f, -1.0f, 0.75f, 0.3f, 0.25f, 0.5f, 0.125f));              \
    emit(qxSurfaceCrossing(0.0f, 0.0f));                                                                     \
    emit(qxBackfaceCrossing(-0.1f, 0.2f));                                                                   \
    QxVec3 a = qxVec3(10.0f, 10.0f, 10.0f), c = qxVec3(10.0f, 10.0f, 12.5f);                                 \
    float fa = 0.4f, fc = -0.6f;                                                                             \
    qxBisect(&a, &c, &fa, &fc, qxVec3(10.0f, 10.0f, 11.25f), -0.1f);                                         \
    QxVec3 q = qxRefinedPoint(a, c, fa, fc);                                                                 \
    emit(q.z);                                                                                               \
    QxVec3 nn = qxNormalFromGradient(qxVec3(0.01f, -0.02f, -0.2f));                                          \
    emit(nn.z);                                                                                              \
    emit(qxShade(qxVec3(0.0f, 0.0f, 1.0f), nn));                                                             \
    emit(qxBackgroundGrey(100, 480));                                                                        \
    float jac[6];                                                                                            \
    float terms[27];                                                                                         \
    float r = qxIcpRow(qxVec3(10.0f, -20.0f, 500.0f), qxVec3(11.0f, -19.0f, 503.0f), nn, jac);               \
    qxIcpTerms(jac, r, terms);                                                                               \
    emit(terms[4]);                                                                                          \
    emit(terms[25]);                                                                                         \
    emit(qxIcpCompatible(qxVec3(0.0f, 0.0f, 500.0f), nn, qxVec3(1.0f, 0.0f, 520.0f), nn, 100.0f,             \
                         0.9396926f));                                                                       \
    emit(qxRayLength(600.0f, 20.0f, 1234.5f, k));                                                            \
    emit(qxDepthJump(10000, 10501, 500));                                                                    \
    float sd, sw;                                                                                            \
    emit(qxTsdfSample(1000.0f, 1012.5f, 19.53125f, &sd, &sw));                                               \
    emit(sd);                                                                                                \
    emit(sw);                                                                                                \
    float f = 0.25f, fw = 7.0f;                                                                              \
    qxTsdfUpdate(&f, &fw, sd, sw, 128.0f);                                                                   \
    emit(f);                                                                                                 \
    emit(fw);                                                                                                \
    float wc = qxColorSampleWeight(sw, -0.8f);                                                               \
    emit(qxBlendChannel(200, 17, wc, 5.0f, qxBlendFactor(wc, 5.0f)));                                        \
    emit(qxNextColorWeight(wc, 5.0f, 32));                                                                   \
    int cx, cy;                                                                                              \
    emit(qxColorLookupMode(false, false, true));                                                             \
    emit(qxColorPixelFromMapping(100.4f, 200.6f, 1280, 960, &cx, &cy));                                      \
    emit(cx);                                                                                                \
    emit(cy);                                                                                                \
    QxRigid dc;                                                                                              \
    dc.r0 = qxVec3(1.0f, 0.0f, 0.0f);                                                                        \
    dc.r1 = qxVec3(0.0f, 1.0f, 0.0f);                                                                        \
    dc.r2 = qxVec3(0.0f, 0.0f, 1.0f);                                                                        \
    dc.t = qxVec3(-25.0f, 0.0f, 0.0f);                                                                       \
    emit(qxColorPixelFromProjection(300, 200, 1000.0f, ik, dc, k, 640, 480, &cx, &cy));                      \
    emit(cx);                                                                                                \
    emit(cy);                                                                                                \
    qxColorPixelScaled(639, 479, 640, 480, 1280, 720, &cx, &cy);                                             \
    emit(cx);                                                                                                \
    emit(cy);                                                                                                \
    QxColorLookup lookup;                                                                                    \
    lookup.hasMapping = 0;                                                                                   \
    lookup.hasProjection = 1;                                                                                \
    lookup.depthInverse = ik;                                                                                \
    lookup.color = k;                                                                                        \
    lookup.depthToColor = dc;                                                                                \
    emit(qxColorPixelOf(lookup, 0, 300, 200, 10000, 640, 480, 1280, 960));                                   \
    QxVoxelLine line = qxVoxelLineAlong(dc, voxel, res, 2, 17, 40, 0);                                       \
    emit(line.a.x);                                                                                          \
    emit(line.b.z);                                                                                          \
    int first = -1, last = -1;                                                                               \
    QxVec3 lineStart = qxVec3(-300.0f, 20.0f, 700.0f);                                                       \
    emit(qxClipVoxelLine(lineStart, qxVec3(3.9f, 0.1f, 0.2f), 256, k, 640, 480, 2000.0f, &first, &last));    \
    emit(first);                                                                                             \
    emit(last);                                                                                              \
    emit(qxVoxelPixel(qxVec3(10.0f, -20.0f, 900.0f), k, 640, 480));                                          \
    float tf2 = 0.3f, tw2 = 4.0f, ts2, tsw2;                                                                 \
    emit(qxFuseDistance(905.0f, qxVec3(10.0f, -20.0f, 890.0f), 19.53125f, 128.0f, &tf2, &tw2, &ts2, &tsw2)); \
    emit(tf2);                                                                                               \
    emit(tw2);                                                                                               \
    int pixelRgb[3] = {200, 10, 10};                                                                         \
    int voxelRgb[3] = {50, 60, 70};                                                                          \
    int weightRgb = 3;                                                                                       \
    emit(qxFuseColor(ts2, tsw2, -0.7f, pixelRgb, voxelRgb, &weightRgb, 32));                                 \
    emit(voxelRgb[0]);                                                                                       \
    emit(weightRgb);                                                                                         \
    QxMat3 inverseProjection;                                                                                \
    inverseProjection.c0 = qxVec3(1.0f / 525.0f, 0.0f, 0.0f);                                                \
    inverseProjection.c1 = qxVec3(0.0f, 1.0f / 520.0f, 0.0f);                                                \
    inverseProjection.c2 = qxVec3(-319.5f / 525.0f, -239.5f / 520.0f, 1.0f);                                 \
    QxRaycast cast = qxRaycast(inverseProjection, qxVec3(0.0f, 0.0f, -1000.0f), voxel, res, 2.5f);           \
    QxRay ray;                                                                                               \
    emit(qxRaySetup(cast, 100, 300, &ray));                                                                  \
    emit(ray.start.z);                                                                                       \
    emit(ray.delta.x);                                                                                       \
    emit(ray.steps);                                                                                         \
    emit(cast.gradientOffset);

// Two steps are needed: the operand of # is not macro-expanded, so a single macro would yield the
// name QX_FORMULA_PROBE instead of its text. Both are variadic because the expanded probe contains
// commas outside parentheses, as in "float u, w;", which would otherwise count as several
// arguments.
#define QX_TEXT_(...) #__VA_ARGS__
#define QX_TEXT(...) QX_TEXT_(__VA_ARGS__)

std::vector<float> hostProbe()
{
    std::vector<float> out;
    // The counterpart of the kernel's emit macro. Taking a float converts the int and bool results
    // just as the cast in the kernel does, so both sides yield one flat list in the same order.
    auto emit = [&out](float value) { out.push_back(value); };
    QX_FORMULA_PROBE
    return out;
}

/// The probe kernel through the build-time include expansion, as the OpenCL engine's programs get it.
std::string probeSource(std::string& error)
{
    const std::string dir = QxTest::makeTempDir();
    const std::string file = dir + "/FormulaProbe.cl";
    // The header is included before emit is defined, so the macro cannot alter the header's text.
    // The counter emitted gives each value the next slot, matching push_back on the host. The
    // stream is a temporary that ends with this statement, which closes the file before it is read
    // back below.
    std::ofstream(file) << "#include \"common/reconstructionformulas.h\"\n"
                           "#define emit(v) out[emitted++] = (float)(v)\n"
                           "__kernel void probe(__global float* out)\n{\n    int emitted = 0;\n    "
                        << QX_TEXT(QX_FORMULA_PROBE) << "\n}\n";
    std::string text;
    std::vector<std::string> used;
    // The return value is not used: the caller treats an empty text as failure and prints error.
    SourcePacker::preprocess(file, std::string(QX_SOURCE_DIR) + "/resources/kernels", text, used, error);
    return text;
}

} // namespace

TEST(Formulas, ExpandedHeaderCompilesAsOpenClCAndAgreesWithTheHost)
{
    std::string error;
    const std::string source = probeSource(error);
    // Both checks on the expanded text come before OpenCL is required, so the include expansion is
    // tested without a device.
    ASSERT_FALSE(source.empty()) << error;
    EXPECT_EQ(source.find("#include \""), std::string::npos); // quoted includes are expanded
    QX_REQUIRE_OPENCL();
    // Context, device and queue are borrowed from the default context and are not released here,
    // unlike the program, kernel and buffer created below.
    ClContext* context = ClContext::defaultContext();
    cl_context ctx = context->context()->id();
    cl_device_id device = context->device()->id();
    cl_command_queue queue = context->queue()->id();

    const char* text = source.c_str();
    cl_int err = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(ctx, 1, &text, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    // With -Werror a warning of the OpenCL compiler fails the test too, so the header has to stay
    // free of them.
    err = clBuildProgram(program, 1, &device, "-Werror", nullptr, nullptr);
    if (err != CL_SUCCESS) {
        size_t size = 0;
        // The first call asks only for the length of the log, the second fetches the text into a
        // string of that size.
        clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
        std::string log(size, '\0');
        clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, &log[0], nullptr);
        // Released before FAIL, which returns from the test at once.
        clReleaseProgram(program);
        FAIL() << "OpenCL build failed:\n" << log;
    }
    const std::vector<float> host = hostProbe();
    // One slot more than the host has values, all preset to a marker. If the kernel emits one
    // value too many the last slot changes; if it emits too few, slots before it keep the marker
    // and differ from the host's values.
    std::vector<float> device_values(host.size() + 1, -12345.0f);
    cl_kernel kernel = clCreateKernel(program, "probe", &err);
    ASSERT_EQ(err, CL_SUCCESS);
    // Copying the vector in carries the markers to the device. Without that, slots the kernel does
    // not write would have undefined contents.
    cl_mem buffer = clCreateBuffer(ctx, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                   device_values.size() * sizeof(float), device_values.data(), &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof(cl_mem), &buffer), CL_SUCCESS);
    // A single work item, because the kernel numbers its outputs with a private counter; several
    // items would all write the same slots.
    const size_t one = 1;
    ASSERT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &one, &one, 0, nullptr, nullptr), CL_SUCCESS);
    // The blocking read returns only when the values have arrived, so they can be compared, and
    // the buffer released, right afterwards.
    ASSERT_EQ(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, device_values.size() * sizeof(float),
                                  device_values.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    clReleaseMemObject(buffer);
    clReleaseKernel(kernel);
    clReleaseProgram(program);

    EXPECT_EQ(device_values[host.size()], -12345.0f); // the kernel emitted as many values as the host
    for (size_t i = 0; i < host.size(); ++i) {
        // OpenCL allows a few ulp for division, square root and exp.
        const float tolerance = 4e-6f * std::max(1.0f, std::abs(host[i]));
        // The tolerance is relative above 1 and absolute below: about 0.004 for a value near 1000,
        // 0.000004 for a small one. Flags and small indices must therefore match exactly. The
        // number in the message is the zero-based position among the emit calls of the probe.
        EXPECT_NEAR(device_values[i], host[i], tolerance) << "value " << i;
    }
}
