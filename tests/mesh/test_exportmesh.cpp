// The widget-free steps of the export: the socket merge, the proportional size boxes and the scale.
#include "mesh/exportmesh.h"

#include "core/mesh.h"
#include "mesh/meshnormals.h"
#include "mesh/rigidtransform.h"

#include "meshshapes.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;

namespace {

// Indices of appended faces must skip the vertices already there: with offset 8, (0, 1, 2) becomes
// (8, 9, 10).
std::vector<Vector3i> offsetTriples(const std::vector<Vector3i>& triples, int offset)
{
    std::vector<Vector3i> result;
    for (const Vector3i& t : triples)
        result.push_back(t + Vector3i::Constant(offset));
    return result;
}

// The elements from position from on. A start beyond the end yields an empty vector instead of an
// invalid iterator range, so an array that came out too short fails the comparison rather than
// crashing the test.
template <typename T> std::vector<T> tail(const std::vector<T>& all, size_t from)
{
    return from <= all.size() ? std::vector<T>(all.begin() + long(from), all.end()) : std::vector<T>();
}

} // namespace

// Each case merges a socket into a copy of a model. Positions and faces are appended every time;
// normals and colours only where the model has one per vertex, since otherwise vertex indices
// could not address them.
TEST(MergeSocket, AppendsTheMovedSocketAndOnlyPerVertexAttributes)
{
    // The fallback colour differs from the socket's own green, so the result tells which of the
    // two was used.
    const Vector3d socketColor(0.1, 0.2, 0.3);
    const Vector3d green(0, 1, 0);
    std::unique_ptr<Mesh> coloredSocket(
        Quendrix::createCylinderMesh(Vector3d(0, 52, 0), Vector3d(0, 1, 0), 30, 4, 12, &green));
    std::unique_ptr<Mesh> plainSocket(
        Quendrix::createCylinderMesh(Vector3d(0, 52, 0), Vector3d(0, 1, 0), 30, 4, 12));
    Mesh socketWithoutNormals = *plainSocket;
    socketWithoutNormals.normals.clear();
    socketWithoutNormals.normalIndices.clear();

    // A turn and a shift, applied to the socket's positions with w = 1.
    Eigen::Affine3d moved =
        Eigen::Translation3d(5, -3, 2) * Eigen::AngleAxisd(EIGEN_PI / 2, Vector3d::UnitY());
    // The turn comes first, then the shift: the cylinder's reference point (0, 52, 0) lies on the
    // turning axis and ends at (5, 49, 2). With w = 0 the shift would be lost.
    const Eigen::Matrix4d matrix = moved.matrix();

    // Model with normals and colours per vertex, plus a single texture coordinate shared by all
    // face corners.
    Mesh full = QxTest::boxMesh(Vector3d(-50, -50, -50), Vector3d(50, 50, 50));
    Quendrix::computeNormals(full);
    full.colors.assign(full.vertices.size(), Vector3d(1, 0, 0));
    full.colorIndices = full.faces;
    full.texCoords = {Vector3d(0, 0, 0)};
    full.texCoordIndices.assign(full.faces.size(), Vector3i(0, 0, 0));
    Mesh plain = QxTest::boxMesh(Vector3d(-50, -50, -50), Vector3d(50, 50, 50));
    Mesh cornerColors = plain; // one colour for all corners: not per vertex
    cornerColors.colors = {Vector3d(1, 0, 0)};
    // The triples are complete, but one colour faces many vertices, so the number of colours does
    // not match the number of vertices.
    cornerColors.colorIndices.assign(plain.faces.size(), Vector3i(0, 0, 0));

    struct Case
    {
        const char* what;
        // References, so the meshes above must outlive the cases; the merge itself works on a
        // copy.
        const Mesh& model;
        const Mesh& socket;
        bool normals, colors;         // appended
        Vector3d expectedSocketColor; // of the appended colours
        // Checked only when true. In the other cases the merge adds faces while the texture or
        // colour triples keep the model's count, so there is no longer one triple per face.
        bool valid;                   // a valid mesh afterwards
    };
    const Case cases[] = {
        {"normals and colours per vertex", full, *coloredSocket, true, true, green, false},
        {"a socket without colours takes the socket colour", full, *plainSocket, true, true, socketColor,
         false},
        {"a socket without normals gets vertex normals", full, socketWithoutNormals, true, true, socketColor,
         false},
        {"a model without normals or colours", plain, *coloredSocket, false, false, green, true},
        {"a model whose colours are not per vertex", cornerColors, *coloredSocket, false, false, green,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh e = c.model;
        const size_t n = e.vertices.size();
        const int offset = int(n);
        Quendrix::mergeSocket(e, c.socket, matrix, socketColor);

        // Stops the test before the loop reads e.vertices[n + i] beyond the end.
        ASSERT_EQ(n + c.socket.vertices.size(), e.vertices.size());
        for (size_t i = 0; i < c.socket.vertices.size(); ++i)
            EXPECT_TRUE(e.vertices[n + i].isApprox(moved * c.socket.vertices[i], 1e-12)) << i;
        // The model's own vertices come first and must be untouched to the last bit, because its
        // faces keep their indices.
        EXPECT_EQ(c.model.vertices, std::vector<Vector3d>(e.vertices.begin(), e.vertices.begin() + long(n)));
        EXPECT_EQ(offsetTriples(c.socket.faces, offset), tail(e.faces, c.model.faces.size()));

        if (c.normals) {
            // The model's and the socket's normals together must again give one per vertex, and
            // the triples one per face.
            ASSERT_EQ(e.vertices.size(), e.normals.size());
            ASSERT_EQ(e.faces.size(), e.normalIndices.size());
            if (!c.socket.normals.empty()) {
                EXPECT_EQ(c.socket.normals, tail(e.normals, n)); // unchanged: the gizmo only translates
                EXPECT_EQ(offsetTriples(c.socket.normalIndices, offset),
                          tail(e.normalIndices, c.model.faces.size()));
            } else {
                // The values of computed normals are not compared, only that each has unit length,
                // which also rules out zero vectors and NaN.
                for (size_t i = n; i < e.normals.size(); ++i)
                    EXPECT_NEAR(1.0, e.normals[i].norm(), 1e-6) << i; // computed in float
            }
        } else {
            // The model's arrays stay exactly as they were, even when the socket brings normals of
            // its own.
            EXPECT_EQ(c.model.normals, e.normals);
            EXPECT_EQ(c.model.normalIndices, e.normalIndices);
        }
        if (c.colors) {
            ASSERT_EQ(e.vertices.size(), e.colors.size());
            for (size_t i = n; i < e.colors.size(); ++i)
                EXPECT_EQ(c.expectedSocketColor, e.colors[i]) << i;
            // Colour triples follow the socket's faces, not its own colour indices, because one
            // colour is appended per socket vertex.
            EXPECT_EQ(offsetTriples(c.socket.faces, offset), tail(e.colorIndices, c.model.faces.size()));
        } else {
            EXPECT_EQ(c.model.colors, e.colors);
            EXPECT_EQ(c.model.colorIndices, e.colorIndices);
        }
        // Texture coordinates are not merged.
        EXPECT_EQ(c.model.texCoords, e.texCoords);
        EXPECT_EQ(c.model.texCoordIndices, e.texCoordIndices);
        if (c.valid) {
            EXPECT_TRUE(e.isValid());
        }
    }
}

TEST(MergeSocket, KeepsAPerVertexMeshWritable)
{
    // What the writers need: one normal and one colour per vertex, triples per face, indices in range.
    Mesh e = QxTest::coloredGrid(5);
    // Gives the grid normals, so that the merge has both attributes to extend. The validity check
    // that follows ties a later failure to the merge.
    Quendrix::computeNormals(e);
    ASSERT_TRUE(e.isValid());
    std::unique_ptr<Mesh> socket(
        Quendrix::createCylinderMesh(Vector3d(2, 6, 0), Vector3d(0, 1, 0), 3, 1, 80));
    // The cylinder was made without a colour, so its vertices take the grey passed here.
    Quendrix::mergeSocket(e, *socket, Eigen::Matrix4d::Identity(), Vector3d(0.8, 0.8, 0.8));
    EXPECT_TRUE(e.isValid());
    EXPECT_EQ(e.vertices.size(), e.normals.size());
    EXPECT_EQ(e.vertices.size(), e.colors.size());
}

TEST(ExportSize, ExtentJoinsTheMovedSocket)
{
    const Mesh model = QxTest::boxMesh(Vector3d(-50, -100, -25), Vector3d(50, 100, 25));
    Mesh socket;
    // Two opposite corners are enough, since they already span the bounding box: 240 x 10 x 240,
    // high above the model.
    socket.vertices = {Vector3d(-120, 197, -120), Vector3d(120, 207, 120)};
    socket.updateBoundingBox();
    struct Case
    {
        const Mesh* socket;
        Vector3d translation;
        Vector3d extent;
    };
    // Without a socket the translation has no effect. In the last case the socket moves to y
    // 202..212 and z -320..-80; joined with the model's -100 and 25 that gives 212 + 100 = 312 and
    // 25 + 320 = 345, while x stays at the socket's own 240.
    const Case cases[] = {
        {nullptr, Vector3d(0, 0, 0), Vector3d(100, 200, 50)},
        {nullptr, Vector3d(999, 999, 999), Vector3d(100, 200, 50)},
        {&socket, Vector3d(0, 0, 0), Vector3d(240, 307, 240)},
        {&socket, Vector3d(10, 5, -200), Vector3d(240, 312, 345)},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Quendrix::exportExtent(model, c.socket, c.translation).isApprox(c.extent))
            << Quendrix::exportExtent(model, c.socket, c.translation).transpose();
}

TEST(ExportSize, EditedBoxKeepsTheProportions)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The extent is in millimetres and the shown size in centimetres, so 100 shows as 10.
    const Vector3d model(100, 200, 50), shown(10, 20, 5);
    const Vector3d flat(100, 0, 50), flatShown(10, 1, 5); // a zero extent shows the box minimum
    struct Case
    {
        const char* what;
        // The extent supplies the proportions, while size holds the box values before the edit.
        Vector3d extent, size;
        int axis;
        double value;
        Vector3d expected;
    };
    // The edited axis takes the value and the others follow in proportion: a height of 10 for an
    // extent of 200 is 0.05 per unit, so 100 becomes 5 and 50 becomes 2.5. An axis whose extent is
    // zero, NaN or vanishingly small keeps its shown size, and editing such an axis changes
    // nothing else. An axis out of range returns the size as it was.
    const Case cases[] = {
        {"width", model, shown, 0, 20, Vector3d(20, 40, 10)},
        {"height", model, shown, 1, 10, Vector3d(5, 10, 2.5)},
        {"depth", model, shown, 2, 10, Vector3d(20, 40, 10)},
        {"flat mesh, width", flat, flatShown, 0, 20, Vector3d(20, 1, 10)},
        {"flat mesh, the flat axis", flat, flatShown, 1, 7, Vector3d(10, 7, 5)},
        {"a single point", Vector3d::Zero(), Vector3d(1, 1, 1), 2, 3, Vector3d(1, 1, 3)},
        {"an extent that is not a number", Vector3d(100, nan, 50), flatShown, 0, 20, Vector3d(20, 1, 10)},
        {"a tiny extent", Vector3d(100, 1e-300, 50), flatShown, 0, 20, Vector3d(20, 1, 10)},
        {"no such axis", model, shown, 3, 99, shown},
    };
    for (const Case& c : cases) {
        const Vector3d result = Quendrix::proportionalExportSize(c.extent, c.size, c.axis, c.value);
        // Checked separately so that a division by an unusable extent is reported as such.
        EXPECT_TRUE(result.allFinite()) << c.what;
        EXPECT_TRUE(result.isApprox(c.expected, 1e-12)) << c.what << ": " << result.transpose();
    }
}

TEST(ExportSize, ScaleIsTheSmallestRatioOverAxesWithExtent)
{
    struct Case
    {
        const char* what;
        Vector3d sizeCm, extentMm;
        double scale;
    };
    // Each ratio is 10 * sizeCm / extentMm. The rounded boxes give 2, 2.005 and 2.02, and the
    // smallest wins, so the export does not exceed a box. With every axis flat there is no ratio
    // at all and the scale falls back to 1.
    const Case cases[] = {
        {"unchanged", Vector3d(10, 20, 5), Vector3d(100, 200, 50), 1.0},
        {"doubled", Vector3d(20, 40, 10), Vector3d(100, 200, 50), 2.0},
        {"rounded boxes", Vector3d(20, 40.1, 10.1), Vector3d(100, 200, 50), 2.0},
        {"halved by the depth", Vector3d(20, 40, 2.5), Vector3d(100, 200, 50), 0.5},
        {"flat axis left out", Vector3d(20, 1, 10), Vector3d(100, 0, 50), 2.0},
        {"every axis flat", Vector3d(7, 7, 7), Vector3d(0, 0, 0), 1.0},
    };
    for (const Case& c : cases) {
        const double s = Quendrix::exportScale(c.sizeCm, c.extentMm);
        // A minimum taken over no axis could otherwise end up infinite.
        EXPECT_TRUE(std::isfinite(s)) << c.what;
        EXPECT_DOUBLE_EQ(c.scale, s) << c.what;
    }
}

TEST(ExportSize, EditedWidthScalesTheExportAboutItsCentre)
{
    Mesh mesh = QxTest::boxMesh(Vector3d(-40, -80, 5), Vector3d(60, 120, 55)); // 100 × 200 × 50
    // The centre is (10, 20, 30), away from the origin, so scaling about the wrong point would
    // move it and fail below.
    const Vector3d center = mesh.center();
    const Vector3d extent = Quendrix::exportExtent(mesh, nullptr, Vector3d::Zero());
    const Vector3d shown = extent / 10;
    EXPECT_TRUE(shown.isApprox(Vector3d(10, 20, 5)));

    // Runs the steps in the order they depend on each other: the edited width gives the box sizes,
    // these give the scale, and the scale gives the transform.
    const Vector3d edited = Quendrix::proportionalExportSize(extent, shown, 0, 20);
    EXPECT_TRUE(edited.isApprox(Vector3d(20, 40, 10))) << edited.transpose();
    const double scale = Quendrix::exportScale(edited, extent);
    EXPECT_DOUBLE_EQ(2.0, scale);

    Quendrix::transformMesh(&mesh, Quendrix::scaleAboutPoint(center, scale));
    // Read without an explicit update, so transformMesh has to refresh the bounding box itself.
    EXPECT_TRUE(mesh.bboxExtent.isApprox(Vector3d(200, 400, 100))) << mesh.bboxExtent.transpose();
    EXPECT_TRUE(mesh.center().isApprox(center)) << mesh.center().transpose();
    EXPECT_TRUE(mesh.bboxMin.allFinite());

    // A flat mesh scales by its other axes and stays flat.
    Mesh sheet = QxTest::boxMesh(Vector3d(0, 0, 0), Vector3d(100, 0, 50));
    const Vector3d sheetExtent = Quendrix::exportExtent(sheet, nullptr, Vector3d::Zero());
    // The depth goes from 5 to 10, so the width doubles to 20 while the flat height keeps its
    // shown 1.
    const Vector3d sheetSize = Quendrix::proportionalExportSize(sheetExtent, Vector3d(10, 1, 5), 2, 10);
    const double sheetScale = Quendrix::exportScale(sheetSize, sheetExtent);
    EXPECT_DOUBLE_EQ(2.0, sheetScale);
    Quendrix::transformMesh(&sheet, Quendrix::scaleAboutPoint(sheet.center(), sheetScale));
    EXPECT_TRUE(sheet.bboxExtent.isApprox(Vector3d(200, 0, 100))) << sheet.bboxExtent.transpose();
    // Catches single bad coordinates that the bounding box might not reveal.
    for (const Vector3d& v : sheet.vertices)
        EXPECT_TRUE(v.allFinite());
}
