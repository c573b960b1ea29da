/*
 * Cuts a mesh down to an oriented box. Corner positions are taken into the box's own frame, where
 * the box is aligned with the axes; triangles fully inside pass straight through, and the others
 * are clipped against the six side planes in turn. What remains is taken back by the matrix and
 * written into the same mesh with three separate vertices per triangle, which the closing calls
 * then tidy up. Normals and colours travel with the corners and are interpolated at cuts.
 */
#include "mesh/cropping.h"

#include "core/logging.h"
#include "core/mesh.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <cmath>

namespace Quendrix {

namespace {

/// One corner of a triangle with its attributes.
struct Corner
{
    Eigen::Vector3d position;
    Eigen::Vector3d normal;
    Eigen::Vector3d color;
};

Corner cornerOf(const ColoredTriangle& t, int i)
{
    return {t.corner(i), t.normals[i], t.colors[i]};
}

ColoredTriangle makeTriangle(const Corner& a, const Corner& b, const Corner& c)
{
    ColoredTriangle t(a.position, b.position, c.position);
    t.normals[0] = a.normal;
    t.normals[1] = b.normal;
    t.normals[2] = c.normal;
    t.colors[0] = a.color;
    t.colors[1] = b.color;
    t.colors[2] = c.color;
    return t;
}

/// Where the plane cuts the edge a -> b, with the attributes mixed by distance along the edge.
Corner cutEdge(const Corner& a, const Corner& b, const Eigen::Vector3d& planePoint,
               const Eigen::Vector3d& planeNormal)
{
    const Eigen::Vector3d edge = b.position - a.position;
    // Solves for the point of the line that lies on the plane. Callers pass ends strictly on
    // opposite sides, so the divisor is not zero: with a at distance -1 and b at 3, t = 1 / 4.
    const double t = planeNormal.dot(planePoint - a.position) / planeNormal.dot(edge);
    Corner cut;
    cut.position = a.position + t * edge;
    const double length = edge.norm();
    const double s = length > 0.0 ? (cut.position - a.position).norm() / length : 0.0;
    cut.normal = a.normal + s * (b.normal - a.normal);
    cut.color = a.color + s * (b.color - a.color);
    return cut;
}

} // namespace

bool isInsideBox(const Eigen::Vector3d& point, const Eigen::Vector3d& centre, const Eigen::Vector3d& extent)
{
    // The extent is the full side length, so centre 0 and extent 2 accept -1 to 1 with both ends
    // included. The negated comparison makes NaN count as outside.
    for (int i = 0; i < 3; ++i)
        if (!(std::abs(point[i] - centre[i]) <= extent[i] / 2))
            return false;
    return true;
}

std::vector<ColoredTriangle> clipTriangleByPlane(const ColoredTriangle& triangle,
                                                 const Eigen::Vector3d& planePoint,
                                                 const Eigen::Vector3d& planeNormal)
{
    // The sides come from the signed distances of the corners, so a corner lying on the plane or
    // a cut close to a corner cannot pick the wrong pieces.
    double d[3];
    int kept = 0;
    int outside = 0;
    for (int i = 0; i < 3; ++i) {
        // The normal points away from the side that is kept: zero or negative distances stay,
        // positive ones go. A triangle with a NaN distance is dropped whole.
        d[i] = planeNormal.dot(triangle.corner(i) - planePoint);
        if (std::isnan(d[i]))
            return {};
        kept += d[i] <= 0.0 ? 1 : 0;
        outside += d[i] > 0.0 ? 1 : 0;
    }
    // This also returns triangles that only touch the plane, or lie in it, unchanged and uncut.
    if (outside == 0)
        return {triangle};
    if (kept == 0)
        return {};

    Corner c[3] = {cornerOf(triangle, 0), cornerOf(triangle, 1), cornerOf(triangle, 2)};
    if (d[0] == 0.0 || d[1] == 0.0 || d[2] == 0.0) {
        // The plane runs through a corner: at most one triangle remains, the outside corner
        // moved onto the plane along its edge to the inside corner.
        int inside = -1;
        // At least one corner is outside at this point, so out is always set. Distances (0, -1, 2)
        // give inside = 1 and out = 2, whereas (0, 0, 2) has nothing strictly inside and yields no
        // triangle.
        int out = -1;
        for (int i = 0; i < 3; ++i) {
            if (d[i] < 0.0)
                inside = i;
            else if (d[i] > 0.0)
                out = i;
        }
        if (inside < 0)
            return {};
        // The cut replaces the outside corner in its own slot, so the winding of the triangle is
        // preserved.
        c[out] = cutEdge(c[inside], c[out], planePoint, planeNormal);
        return {makeTriangle(c[0], c[1], c[2])};
    }

    // The corner alone on its side sits between the two cut edges.
    const bool k0 = d[0] <= 0.0;
    // No distance is zero here and both sides are occupied, so exactly one of the three flags
    // differs from the other two.
    const bool k1 = d[1] <= 0.0;
    const bool k2 = d[2] <= 0.0;
    std::vector<ColoredTriangle> pieces;
    // If the lone corner is outside, the remaining quad becomes two triangles; if it is inside,
    // one triangle remains. Distances (-1, 2, -1) give (S, E, 2) and (S, 2, 0), while (1, -2, 1)
    // gives (S, 1, E). In each branch the corners are listed in the original winding order.
    if (k0 == k2) { // corner 1 alone: edges 0 -> 1 and 1 -> 2
        const Corner S = cutEdge(c[0], c[1], planePoint, planeNormal);
        const Corner E = cutEdge(c[1], c[2], planePoint, planeNormal);
        if (k2)
            pieces.push_back(makeTriangle(S, E, c[2]));
        if (k1)
            pieces.push_back(makeTriangle(S, c[1], E));
        if (k2 && k0)
            pieces.push_back(makeTriangle(S, c[2], c[0]));
    } else if (k1 == k2) { // corner 0 alone: edges 0 -> 1 and 2 -> 0
        const Corner S = cutEdge(c[0], c[1], planePoint, planeNormal);
        const Corner E = cutEdge(c[2], c[0], planePoint, planeNormal);
        if (k1 && k2)
            pieces.push_back(makeTriangle(S, c[1], c[2]));
        if (k2)
            pieces.push_back(makeTriangle(S, c[2], E));
        if (k0)
            pieces.push_back(makeTriangle(S, E, c[0]));
    } else { // corner 2 alone: edges 1 -> 2 and 2 -> 0
        const Corner S = cutEdge(c[1], c[2], planePoint, planeNormal);
        const Corner E = cutEdge(c[2], c[0], planePoint, planeNormal);
        if (k2)
            pieces.push_back(makeTriangle(S, c[2], E));
        if (k0)
            pieces.push_back(makeTriangle(S, E, c[0]));
        if (k0 && k1)
            pieces.push_back(makeTriangle(S, c[0], c[1]));
    }
    return pieces;
}

Mesh* cropMeshTask(Mesh* mesh, const Eigen::Vector3d& centre, const Eigen::Vector3d& extent,
                   const Eigen::Matrix4d& matrix)
{
    if (!mesh)
        return nullptr;
    const Eigen::Matrix4d inverse = matrix.inverse();
    // Inverting a singular matrix yields infinite or NaN entries. The test must come before the
    // mesh is cleared, so that the input can be returned intact.
    if (!inverse.allFinite()) {
        LOG4CXX_WARN(getLogger(), "Crop box matrix cannot be inverted; the mesh is left as it is");
        return mesh;
    }

    // The result is rebuilt in the same object, so the input has to be copied before clear().
    const Mesh source(*mesh);
    mesh->clear();
    const size_t faceCount = source.faces.size();
    const size_t vertexCount = source.vertices.size();
    // Attributes whose index triples do not fit the faces are dropped rather than read out of range.
    auto usable = [&](const std::vector<Eigen::Vector3d>& values,
                      const std::vector<Eigen::Vector3i>& indices) {
        if (values.empty() || indices.size() != faceCount)
            return false;
        for (const Eigen::Vector3i& t : indices)
            for (int k = 0; k < 3; ++k)
                if (t[k] < 0 || size_t(t[k]) >= values.size())
                    return false;
        return true;
    };
    const bool withNormals = usable(source.normals, source.normalIndices);
    const bool withColors = usable(source.colors, source.colorIndices);

    const Eigen::Vector3d half = extent / 2;
    // Points and normals are paired by index. The normals face out of the box, which makes the
    // clipping keep the inner side.
    const Eigen::Vector3d planePoints[6] = {
        centre + Eigen::Vector3d(0, half.y(), 0), centre - Eigen::Vector3d(0, half.y(), 0),
        centre + Eigen::Vector3d(half.x(), 0, 0), centre - Eigen::Vector3d(half.x(), 0, 0),
        centre + Eigen::Vector3d(0, 0, half.z()), centre - Eigen::Vector3d(0, 0, half.z())};
    const Eigen::Vector3d planeNormals[6] = {Eigen::Vector3d(0, 1, 0), Eigen::Vector3d(0, -1, 0),
                                             Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(-1, 0, 0),
                                             Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(0, 0, -1)};
    auto toBox = [&](const Eigen::Vector3d& p) -> Eigen::Vector3d {
        // The fourth component is dropped without a division, so the matrix is expected to be
        // affine, with 0 0 0 1 as its last row.
        return (inverse * p.homogeneous()).head<3>();
    };

    std::vector<ColoredTriangle> result;
    std::vector<ColoredTriangle> work;
    std::vector<ColoredTriangle> next;
    for (size_t f = 0; f < faceCount; ++f) {
        const Eigen::Vector3i& face = source.faces[f];
        // Faces that refer to missing vertices are left out. The attribute triples stay aligned
        // because they are read by the source index f.
        if ((face.array() < 0).any() || (face.array() >= int(vertexCount)).any())
            continue;
        ColoredTriangle t(toBox(source.vertices[face[0]]), toBox(source.vertices[face[1]]),
                          toBox(source.vertices[face[2]]));
        for (int k = 0; k < 3; ++k) {
            if (withNormals)
                t.normals[k] = source.normals[source.normalIndices[f][k]];
            // Only positions are moved into the box frame; normals and colours keep their original
            // values and need no conversion on the way back.
            if (withColors)
                t.colors[k] = source.colors[source.colorIndices[f][k]];
        }
        if (isInsideBox(t.A, centre, extent) && isInsideBox(t.B, centre, extent) &&
            isInsideBox(t.C, centre, extent)) {
            result.push_back(t);
            continue;
        }
        work.assign(1, t);
        // Each plane turns a piece into at most two, and the output of one plane is the input of
        // the next. A triangle outside the box ends with an empty list, which stops the loop
        // early.
        for (int plane = 0; plane < 6 && !work.empty(); ++plane) {
            next.clear();
            for (const ColoredTriangle& piece : work) {
                std::vector<ColoredTriangle> parts =
                    clipTriangleByPlane(piece, planePoints[plane], planeNormals[plane]);
                next.insert(next.end(), parts.begin(), parts.end());
            }
            work.swap(next);
        }
        result.insert(result.end(), work.begin(), work.end());
    }

    const size_t keptCount = result.size();
    mesh->vertices.reserve(3 * keptCount);
    mesh->faces.reserve(keptCount);
    if (withNormals) {
        mesh->normals.reserve(3 * keptCount);
        mesh->normalIndices.reserve(keptCount);
    }
    if (withColors) {
        mesh->colors.reserve(3 * keptCount);
        mesh->colorIndices.reserve(keptCount);
    }
    for (size_t k = 0; k < keptCount; ++k) {
        const ColoredTriangle& t = result[k];
        for (int i = 0; i < 3; ++i) {
            mesh->vertices.push_back((matrix * t.corner(i).homogeneous()).head<3>());
            if (withNormals)
                mesh->normals.push_back(t.normals[i]);
            if (withColors)
                mesh->colors.push_back(t.colors[i]);
        }
        // All lists grow in step, three entries per triangle, so one triple serves the faces and
        // both attributes. Triangle k = 2 uses entries 6, 7 and 8.
        const int first = int(3 * k);
        const Eigen::Vector3i triple(first, first + 1, first + 2);
        mesh->faces.push_back(triple);
        if (withNormals)
            mesh->normalIndices.push_back(triple);
        if (withColors)
            mesh->colorIndices.push_back(triple);
    }

    // The clean-up has to follow the rebuild: until vertices are merged, neighbouring triangles
    // share none. The bounding box is updated last, when the vertices are final.
    mesh->removeDegenerateFaces();
    mesh->mergeDuplicateVertices();
    mesh->mergeCloseVertices(0.00001);
    mesh->updateBoundingBox();
    return mesh;
}

} // namespace Quendrix
