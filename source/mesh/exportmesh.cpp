#include "mesh/exportmesh.h"

#include "core/mesh.h"
#include "mesh/meshnormals.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quendrix {

namespace {

// Below a nanometre an axis counts as flat: dividing by it could overflow.
constexpr double kFlatExtent = 1e-6;

void appendOffset(std::vector<Eigen::Vector3i>& to, const std::vector<Eigen::Vector3i>& from, int offset)
{
    to.reserve(to.size() + from.size());
    for (const Eigen::Vector3i& triple : from)
        to.push_back(triple + Eigen::Vector3i::Constant(offset));
}

bool hasTriplesPerFace(const std::vector<Eigen::Vector3i>& triples, const Mesh& mesh)
{
    return triples.size() == mesh.faces.size();
}

} // namespace

void mergeSocket(Mesh& exportMesh, const Mesh& socket, const Eigen::Matrix4d& socketMatrix,
                 const Eigen::Vector3d& socketColor)
{
    Mesh& e = exportMesh;
    const size_t n = e.vertices.size();
    const int offset = int(n);
    const bool normalsPerVertex = e.normals.size() == n;
    const bool colorsPerVertex = e.colors.size() == n;
    // Triples join only a mesh that has one triple per face, so that it keeps one afterwards.
    const bool normalTriples = hasTriplesPerFace(e.normalIndices, e);
    const bool colorTriples = hasTriplesPerFace(e.colorIndices, e);

    // A socket without normals of its own (one triple per face) gets vertex normals; their
    // computation may drop faces, so the copy then stands in for the socket entirely.
    Mesh withNormals;
    const Mesh* s = &socket;
    if (normalsPerVertex && !(socket.normals.size() > 0 && hasTriplesPerFace(socket.normalIndices, socket))) {
        withNormals = socket;
        computeNormals(withNormals);
        s = &withNormals;
    }

    e.vertices.reserve(n + s->vertices.size());
    for (const Eigen::Vector3d& p : s->vertices)
        e.vertices.push_back((socketMatrix * p.homogeneous()).head<3>());
    if (normalsPerVertex)
        e.normals.insert(e.normals.end(), s->normals.begin(), s->normals.end());
    if (colorsPerVertex) {
        if (s->colors.size() == s->vertices.size())
            e.colors.insert(e.colors.end(), s->colors.begin(), s->colors.end());
        else
            e.colors.insert(e.colors.end(), s->vertices.size(), socketColor);
    }
    appendOffset(e.faces, s->faces, offset);
    if (normalsPerVertex && normalTriples)
        appendOffset(e.normalIndices, s->normalIndices, offset);
    if (colorsPerVertex && colorTriples)
        appendOffset(e.colorIndices, hasTriplesPerFace(s->colorIndices, *s) ? s->colorIndices : s->faces,
                     offset);
}

Eigen::Vector3d exportExtent(const Mesh& mesh, const Mesh* socket, const Eigen::Vector3d& socketTranslation)
{
    Eigen::Vector3d lo = mesh.center() - mesh.bboxExtent / 2;
    Eigen::Vector3d hi = mesh.center() + mesh.bboxExtent / 2;
    if (socket) {
        const Eigen::Vector3d c = socket->center() + socketTranslation;
        lo = lo.cwiseMin(c - socket->bboxExtent / 2);
        hi = hi.cwiseMax(c + socket->bboxExtent / 2);
    }
    return hi - lo;
}

bool isFlatExtent(double extent)
{
    return !(std::isfinite(extent) && extent > kFlatExtent);
}

Eigen::Vector3d proportionalExportSize(const Eigen::Vector3d& extent, const Eigen::Vector3d& size, int axis,
                                       double value)
{
    Eigen::Vector3d result = size;
    if (axis < 0 || axis > 2)
        return result;
    result[axis] = value;
    if (isFlatExtent(extent[axis]))
        return result;
    for (int other = 0; other < 3; ++other)
        if (other != axis && !isFlatExtent(extent[other]))
            result[other] = value * extent[other] / extent[axis];
    return result;
}

double exportScale(const Eigen::Vector3d& sizeCm, const Eigen::Vector3d& extentMm)
{
    double scale = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis)
        if (!isFlatExtent(extentMm[axis]))
            scale = std::min(scale, sizeCm[axis] * 10.0 / extentMm[axis]);
    // The boxes hold one decimal, so the three ratios may differ a little: the smallest fits all.
    return std::isfinite(scale) && scale > 0.0 ? scale : 1.0;
}

Eigen::Matrix4d scaleAboutPoint(const Eigen::Vector3d& center, double scale)
{
    Eigen::Affine3d t = Eigen::Translation3d(center) * Eigen::Scaling(scale) * Eigen::Translation3d(-center);
    return t.matrix();
}

} // namespace Quendrix
