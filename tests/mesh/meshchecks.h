#pragma once
// Shape checks of result meshes for the post-processing suites: closedness and pieces as the
// mesh library sees them, which side of a surface is solid; the VRML text as a reader takes it.

#include "core/mesh.h"
#include "mesh/components.h"
#include "mesh/meshconversion.h"
#include "mesh/trimesh.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace QxTest {

/// isClosedMesh of the half-edge form; false when the conversion fails or drops a face.
inline bool isClosed(const Quendrix::Mesh& mesh)
{
    std::vector<int> triangleOfFace;
    std::unique_ptr<Quendrix::TriMesh> tri(Quendrix::meshToTriMesh(&mesh, &triangleOfFace));
    if (!tri)
        return false;
    for (int t : triangleOfFace)
        if (t < 0)
            return false;
    return Quendrix::isClosedMesh(tri.get());
}

/// The piece (component representative, as labelComponents finds it) of every vertex; -1 for a
/// vertex no face uses. count receives the number of pieces.
inline std::vector<int> vertexPieces(const Quendrix::Mesh& mesh, int* count = nullptr)
{
    std::unique_ptr<Quendrix::TriMesh> tri(Quendrix::meshToTriMesh(&mesh));
    std::vector<int> pieces(mesh.vertices.size(), -1);
    if (!tri)
        return pieces;
    std::vector<int> parent, faceCounts;
    std::vector<float> areas;
    const OpenMesh::FPropHandleT<int> label = Quendrix::labelComponents(tri.get(), parent, faceCounts, areas);
    std::set<int> distinct;
    for (Quendrix::TriMesh::FaceHandle f : tri->faces()) {
        const int piece = parent[size_t(tri->property(label, f))];
        distinct.insert(piece);
        for (Quendrix::TriMesh::VertexHandle v : tri->fv_range(f))
            pieces[size_t(v.idx())] = piece;
    }
    if (count)
        *count = int(distinct.size());
    return pieces;
}

inline int pieceCount(const Quendrix::Mesh& mesh)
{
    int count = 0;
    vertexPieces(mesh, &count);
    return count;
}

/// Checks the VRML text the way a reader takes it: brackets and braces nest, the point list has
/// one triple per vertex and the index list one "a,b,c,-1," group per face.
/// How often the surface winds around the point (the solid angle it spans over 4 pi): 1 inside a
/// closed mesh wound outward, 0 outside.
inline double windingNumber(const Quendrix::Mesh& mesh, const Eigen::Vector3d& point)
{
    double sum = 0;
    for (const Eigen::Vector3i& f : mesh.faces) {
        const Eigen::Vector3d a = mesh.vertices[size_t(f[0])] - point,
                              b = mesh.vertices[size_t(f[1])] - point,
                              c = mesh.vertices[size_t(f[2])] - point;
        const double la = a.norm(), lb = b.norm(), lc = c.norm();
        sum +=
            2 * std::atan2(a.dot(b.cross(c)), la * lb * lc + a.dot(b) * lc + b.dot(c) * la + c.dot(a) * lb);
    }
    return sum / (4 * M_PI);
}

inline void expectVrmlParses(const std::string& text, size_t vertices, size_t faces)
{
    ASSERT_EQ(0u, text.rfind("#VRML V2.0 utf8\n", 0));
    std::vector<char> open;
    for (char c : text) {
        if (c == '{' || c == '[')
            open.push_back(c);
        if (c == '}' || c == ']') {
            ASSERT_FALSE(open.empty());
            ASSERT_EQ(c == '}' ? '{' : '[', open.back());
            open.pop_back();
        }
    }
    EXPECT_TRUE(open.empty());

    auto block = [&](const std::string& name) {
        const size_t start = text.find(name + "\n[\n");
        EXPECT_NE(std::string::npos, start) << name;
        const size_t from = start + name.size() + 3;
        return text.substr(from, text.find(']', from) - from);
    };
    std::istringstream points(block("point"));
    std::string line;
    size_t pointCount = 0;
    while (std::getline(points, line)) {
        double x, y, z;
        char comma = 0;
        std::istringstream in(line);
        ASSERT_TRUE(in >> x >> y >> z >> comma) << line;
        EXPECT_EQ(',', comma);
        ++pointCount;
    }
    EXPECT_EQ(vertices, pointCount);
    std::istringstream indices(block("coordIndex"));
    size_t faceCount = 0;
    while (std::getline(indices, line)) {
        int a, b, c, end;
        char s1, s2, s3, s4;
        std::istringstream in(line);
        ASSERT_TRUE(in >> a >> s1 >> b >> s2 >> c >> s3 >> end >> s4) << line;
        EXPECT_EQ(-1, end);
        EXPECT_TRUE(a >= 0 && b >= 0 && c >= 0 && size_t(std::max({a, b, c})) < vertices);
        ++faceCount;
    }
    EXPECT_EQ(faces, faceCount);
}

} // namespace QxTest
