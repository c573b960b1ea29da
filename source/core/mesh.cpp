/*
 * Copies, measures, checks, cleans and queries an indexed triangle mesh, and builds one as a
 * cylinder. Entry i of faces and entry i of each index array in use describe the same face, so
 * code that drops or reorders faces must treat them alike. The bounding box is stored, not derived
 * on demand: after changing vertices, call updateBoundingBox before relying on center. The mesh
 * owns its texture, so copies clone it.
 */
#include "core/mesh.h"

#include "core/typedimage.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace Quendrix {

namespace {

constexpr double kPi = 3.14159265358979323846;

TypedImage<unsigned char>* cloneTexture(const TypedImage<unsigned char>* texture)
{
    if (!texture)
        return nullptr;
    // The smart pointer holds the clone until the cast has succeeded, so the throw below does not
    // leak it.
    std::unique_ptr<MemImage> copy(texture->clone());
    auto* typed = dynamic_cast<TypedImage<unsigned char>*>(copy.get());
    // A copy must not silently lose its texture.
    if (!typed)
        throw std::bad_alloc();
    copy.release();
    return typed;
}

/// Twice the signed area of the triangle (a, b, p) in the x-y plane.
double crossXY(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double x, double y)
{
    // Positive when the point lies left of the line from a to b. With a = (0, 0), b = (2, 0) and
    // the point (0, 3) this is 2 * 3 - 0 * 0 = 6, for a triangle of area 3.
    return (b.x() - a.x()) * (y - a.y()) - (b.y() - a.y()) * (x - a.x());
}

} // namespace

Mesh::Mesh()
    : bboxMin(Eigen::Vector3d::Zero()), centerOffset(Eigen::Vector3d::Zero()),
      bboxExtent(Eigen::Vector3d::Zero()), matrix(Eigen::Matrix4d::Identity())
{
}

Mesh::Mesh(const Mesh& other)
    : vertices(other.vertices), normals(other.normals), texCoords(other.texCoords), colors(other.colors),
      faces(other.faces), normalIndices(other.normalIndices), texCoordIndices(other.texCoordIndices),
      colorIndices(other.colorIndices), texture(cloneTexture(other.texture)), bboxMin(other.bboxMin),
      centerOffset(other.centerOffset), bboxExtent(other.bboxExtent), matrix(other.matrix)
{
}

Mesh& Mesh::operator=(const Mesh& other)
{
    if (this == &other)
        return *this;
    // Clone first so that a failing copy leaves this mesh as it was.
    TypedImage<unsigned char>* newTexture = cloneTexture(other.texture);
    vertices = other.vertices;
    normals = other.normals;
    texCoords = other.texCoords;
    colors = other.colors;
    faces = other.faces;
    normalIndices = other.normalIndices;
    texCoordIndices = other.texCoordIndices;
    colorIndices = other.colorIndices;
    delete texture;
    texture = newTexture;
    bboxMin = other.bboxMin;
    centerOffset = other.centerOffset;
    bboxExtent = other.bboxExtent;
    matrix = other.matrix;
    return *this;
}

Mesh::~Mesh()
{
    delete texture;
}

void Mesh::clear()
{
    vertices.clear();
    normals.clear();
    texCoords.clear();
    colors.clear();
    faces.clear();
    normalIndices.clear();
    texCoordIndices.clear();
    colorIndices.clear();
    bboxMin.setZero();
    centerOffset.setZero();
    bboxExtent.setZero();
    setTexture(nullptr);
}

void Mesh::updateBoundingBox()
{
    if (vertices.empty())
        return;
    // Starting from a real vertex rather than zero keeps the origin out of the box: x values from
    // 5 to 9 give a minimum of 5 and an extent of 4.
    Eigen::Vector3d lo = vertices.front();
    Eigen::Vector3d hi = vertices.front();
    for (const Eigen::Vector3d& v : vertices) {
        lo = lo.cwiseMin(v);
        hi = hi.cwiseMax(v);
    }
    bboxMin = lo;
    bboxExtent = hi - lo;
}

Eigen::Vector3d Mesh::center() const
{
    return bboxMin + 0.5 * bboxExtent;
}

void Mesh::centerAtOrigin(bool storeOffset)
{
    updateBoundingBox();
    const Eigen::Vector3d c = center();
    // A box that is already centred ends here, so centerOffset keeps its earlier value even with
    // storeOffset.
    if (c == Eigen::Vector3d::Zero())
        return;
    if (storeOffset)
        centerOffset = c;
    for (Eigen::Vector3d& v : vertices)
        v -= c;
    // The box has to follow the moved vertices: x from 2 to 6 has centre 4 and becomes -2 to 2.
    updateBoundingBox();
}

bool Mesh::isValid() const
{
    if (vertices.empty() || faces.empty())
        return false;

    struct Attribute
    {
        size_t size;
        const std::vector<Eigen::Vector3i>* indices;
    };
    const Attribute attributes[] = {{normals.size(), &normalIndices},
                                    {texCoords.size(), &texCoordIndices},
                                    {colors.size(), &colorIndices}};

    // Index arrays are judged only for attributes that have data; leftover triples of an empty
    // attribute do not make the mesh invalid.
    for (const Attribute& a : attributes) {
        if (a.size > 0 && a.indices->size() != faces.size())
            return false;
    }

    auto allWithin = [](const std::vector<Eigen::Vector3i>& triples, size_t count) {
        for (const Eigen::Vector3i& t : triples) {
            for (int k = 0; k < 3; ++k) {
                if (t[k] < 0 || static_cast<size_t>(t[k]) >= count)
                    return false;
            }
        }
        return true;
    };
    if (!allWithin(faces, vertices.size()))
        return false;
    for (const Attribute& a : attributes) {
        if (a.size > 0 && !allWithin(*a.indices, a.size))
            return false;
    }
    return true;
}

void Mesh::removeDegenerateFaces()
{
    // An attribute needs both its data and its indices to be carried over; otherwise its new index
    // array stays empty.
    const bool keepNormals = !normalIndices.empty() && !normals.empty();
    const bool keepTexCoords = !texCoordIndices.empty() && !texCoords.empty();
    const bool keepColors = !colorIndices.empty() && !colors.empty();

    std::vector<Eigen::Vector3i> newFaces, newNormalIndices, newTexCoordIndices, newColorIndices;
    newFaces.reserve(faces.size());

    // An index array shorter than faces (an inconsistent mesh) must not be read past its end.
    auto take = [](bool keep, const std::vector<Eigen::Vector3i>& from, size_t i,
                   std::vector<Eigen::Vector3i>& to) {
        if (keep && i < from.size())
            to.push_back(from[i]);
    };

    // Counts from the last face down to 0 without wrapping the unsigned index. Faces A, B, C with
    // B = (2, 2, 5) come out as C, A, and the index triples are taken in the same pass, so they
    // stay aligned.
    for (size_t i = faces.size(); i-- > 0;) {
        const Eigen::Vector3i& f = faces[i];
        if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2])
            continue;
        newFaces.push_back(f);
        take(keepNormals, normalIndices, i, newNormalIndices);
        take(keepTexCoords, texCoordIndices, i, newTexCoordIndices);
        take(keepColors, colorIndices, i, newColorIndices);
    }

    // Swapped only after the loop, which still reads the old arrays.
    faces.swap(newFaces);
    normalIndices.swap(newNormalIndices);
    texCoordIndices.swap(newTexCoordIndices);
    colorIndices.swap(newColorIndices);
}

bool Mesh::faceHeightAt(int face, double x, double y, double& z) const
{
    const Eigen::Vector3i& f = faces[face];
    const Eigen::Vector3d& p0 = vertices[f[0]];
    const Eigen::Vector3d& p1 = vertices[f[1]];
    const Eigen::Vector3d& p2 = vertices[f[2]];

    // Twice the signed projected area; a sliver has no meaningful height.
    const double det = crossXY(p0, p1, p2.x(), p2.y());
    // Also protects the division by n.z() below. On every false return z is left unwritten.
    if (std::abs(det) < 1e-14)
        return false;

    // Strictly on the same side of every edge as the opposite corner; the edge lines count as outside.
    if (crossXY(p1, p2, x, y) * crossXY(p1, p2, p0.x(), p0.y()) <= 0.0)
        return false;
    // Multiplying by the opposite corner's own value makes the test independent of the winding.
    // For corners (0, 0), (4, 0), (0, 4) and the point (1, 1), this edge gives 4 * 16, which is
    // positive, so the point is on the inner side.
    if (crossXY(p2, p0, x, y) * crossXY(p2, p0, p1.x(), p1.y()) <= 0.0)
        return false;
    // The corner opposite this edge is p2, whose cross product is already known as det.
    if (crossXY(p0, p1, x, y) * det <= 0.0)
        return false;

    const Eigen::Vector3d n = (p1 - p0).cross(p2 - p0); // n.z() equals det
    // Solves the plane equation through p0 for z. Corners (0, 0, 0), (4, 0, 4), (0, 4, 0) give n =
    // (-16, 0, 16), so at (1, 1) the height is 0 + 16 / 16 = 1.
    z = p0.z() - (n.x() * (x - p0.x()) + n.y() * (y - p0.y())) / n.z();
    return true;
}

void Mesh::setTexture(TypedImage<unsigned char>* image)
{
    // Without this check, setting the current texture again would delete it and keep a dangling
    // pointer.
    if (image == texture)
        return;
    delete texture;
    texture = image;
}

void Mesh::setMatrix(const double* values)
{
    // Reads 16 doubles, so values must point to that many; values[12] lands in row 0, column 3.
    matrix = Eigen::Map<const Eigen::Matrix4d>(values);
}

Mesh* createCylinderMesh(const Eigen::Vector3d& center, const Eigen::Vector3d& axis, double radius,
                         double height, int segments, const Eigen::Vector3d* color)
{
    const int n = std::max(segments, 3); // fewer rim vertices make no closed cylinder
    Mesh* mesh = new Mesh;

    // Vertices 0 to n - 1 form the bottom ring and n to 2n - 1 the top ring; 2n is the bottom
    // centre and 2n + 1 the top centre. Four segments give 10 vertices and 16 faces.
    mesh->vertices.resize(2 * n + 2);
    mesh->normals.resize(2 * n + 2);
    for (int i = 0; i < n; ++i) {
        const double phi = double(i) / n * 2.0 * kPi;
        const double c = std::cos(phi), s = std::sin(phi);
        mesh->vertices[i] = Eigen::Vector3d(radius * c, radius * s, -height / 2);
        mesh->vertices[n + i] = Eigen::Vector3d(radius * c, radius * s, height / 2);
        mesh->normals[i] = mesh->normals[n + i] = Eigen::Vector3d(c, s, 0.0);
    }
    mesh->vertices[2 * n] = Eigen::Vector3d(0.0, 0.0, -height / 2);
    mesh->normals[2 * n] = Eigen::Vector3d(0.0, 0.0, -1.0);
    mesh->vertices[2 * n + 1] = Eigen::Vector3d(0.0, 0.0, height / 2);
    mesh->normals[2 * n + 1] = Eigen::Vector3d(0.0, 0.0, 1.0);

    mesh->faces.reserve(4 * n);
    mesh->normalIndices.reserve(4 * n);
    // The bottom cap runs against the ring's direction so that its faces point down. All its
    // corners use the centre's normal, which shades the cap flat with a sharp rim.
    for (int m = 0; m < n; ++m) {
        mesh->faces.emplace_back((m + 1) % n, m, 2 * n);
        mesh->normalIndices.emplace_back(2 * n, 2 * n, 2 * n);
    }
    for (int i = 1; i <= n; ++i) {
        mesh->faces.emplace_back(2 * n + 1, n + i - 1, n + (i % n));
        mesh->normalIndices.emplace_back(2 * n + 1, 2 * n + 1, 2 * n + 1);
    }
    for (int i = 1; i <= n; ++i) {
        // Wraps the last segment back to the start: with n = 4, i = 4 joins rim vertex 3 to vertex
        // 0.
        const int k = i % n;
        mesh->faces.emplace_back(i - 1, k, n + i - 1);
        // Rim normals share the numbering of the rim vertices, so the face triple serves as the
        // normal triple and the side is shaded round.
        mesh->normalIndices.push_back(mesh->faces.back());
        mesh->faces.emplace_back(n + i - 1, k, n + k);
        mesh->normalIndices.push_back(mesh->faces.back());
    }

    if (color) {
        mesh->colors.assign(2 * n + 2, *color);
        // Colours are per vertex, so this copy of the face triples has to wait until the last face
        // is in.
        mesh->colorIndices = mesh->faces;
    }

    // A zero or non-finite axis leaves the cylinder standing along z.
    const double axisLength = axis.norm();
    const Eigen::Vector3d a = axisLength > 0.0 && std::isfinite(axisLength)
                                  ? Eigen::Vector3d(axis / axisLength)
                                  : Eigen::Vector3d::UnitZ();
    const double cosAngle = a.z();
    // Close to the z direction, up or down, the rotation axis below would have almost no length,
    // so the cylinder is only moved.
    if (std::abs(cosAngle) < 0.9999999999) {
        // Turns +z onto the axis.
        const Eigen::Vector3d rotationAxis = Eigen::Vector3d(a.y(), -a.x(), 0.0).normalized();
        // For a = (1, 0, 0) this is -90 degrees about (0, -1, 0), which takes +z to +x.
        const Eigen::Matrix3d r = Eigen::AngleAxisd(-std::acos(cosAngle), rotationAxis).toRotationMatrix();
        // Rotation comes before the shift because it turns about the origin; normals are
        // directions and are only rotated.
        for (Eigen::Vector3d& v : mesh->vertices)
            v = r * v + center;
        for (Eigen::Vector3d& nrm : mesh->normals)
            nrm = r * nrm;
    } else {
        for (Eigen::Vector3d& v : mesh->vertices)
            v += center;
    }

    // Comes last, since the box must describe the turned and moved vertices.
    mesh->updateBoundingBox();
    return mesh;
}

} // namespace Quendrix
