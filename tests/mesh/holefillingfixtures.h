#pragma once
// What the fill-holes suites share: the bunny scan in millimetres, a sphere with a cut cap, and the
// distance of points to a mesh surface.

// OpenMesh's readers register themselves through this header: it comes before the others.
#include "mesh/trimeshio.h"

#include "core/geometry.h"
#include "core/mesh.h"
#include "mesh/meshconversion.h"
#include "mesh/meshnormals.h"

#include "meshshapes.h"
#include "nearestpoint.h"
#include "testing.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace QxTest {

/// The shared data's bunny (metres) in millimetres with vertex normals, read through OpenMesh's
/// reader; null when the file is absent or does not read.
inline std::unique_ptr<Quendrix::Mesh> readBunnyMm()
{
    const std::string path = sharedDataPath("meshes/stanford-bunny.ply");
    Quendrix::TriMesh read;
    if (path.empty() || !OpenMesh::IO::read_mesh(read, path))
        return nullptr;
    std::unique_ptr<Quendrix::Mesh> bunny(Quendrix::triMeshToMesh(&read));
    if (!bunny)
        return nullptr;
    for (Eigen::Vector3d& v : bunny->vertices)
        v *= 1000;
    Quendrix::computeNormals(*bunny);
    bunny->updateBoundingBox();
    return bunny;
}

/// A sphere of radius 50 about the origin with the cap above z = 40 cut off: an open surface with
/// one hole. No normals or colours.
inline Quendrix::Mesh cutCapSphere()
{
    const Quendrix::Mesh sphere = icosphere(Eigen::Vector3d::Zero(), 50, 4);
    Quendrix::Mesh cut;
    std::vector<int> kept(sphere.vertices.size(), -1);
    for (const Eigen::Vector3i& f : sphere.faces) {
        if (std::min({sphere.vertices[size_t(f[0])].z(), sphere.vertices[size_t(f[1])].z(),
                      sphere.vertices[size_t(f[2])].z()}) >= 40)
            continue;
        Eigen::Vector3i face;
        for (int k = 0; k < 3; ++k) {
            int& index = kept[size_t(f[k])];
            if (index < 0) {
                index = int(cut.vertices.size());
                cut.vertices.push_back(sphere.vertices[size_t(f[k])]);
            }
            face[k] = index;
        }
        cut.faces.push_back(face);
    }
    cut.updateBoundingBox();
    return cut;
}

/// Distance from points to a mesh surface: the nearest vertex, then the nearest of the faces
/// around it. Exact enough where the faces are small against the distances measured.
class SurfaceDistance
{
  public:
    SurfaceDistance(const Quendrix::Mesh& mesh, double cell) : m_mesh(mesh), m_vertices(mesh.vertices, cell)
    {
        m_faces.resize(mesh.vertices.size());
        for (size_t f = 0; f < mesh.faces.size(); ++f)
            for (int k = 0; k < 3; ++k)
                m_faces[size_t(mesh.faces[f][k])].push_back(int(f));
    }

    double distance(const Eigen::Vector3d& p) const
    {
        int nearest = -1;
        double best = m_vertices.distance(p, &nearest);
        if (nearest < 0)
            return best;
        for (int f : m_faces[size_t(nearest)]) {
            const Eigen::Vector3i& face = m_mesh.faces[size_t(f)];
            const Quendrix::Geometry::Triangle triangle(m_mesh.vertices[size_t(face[0])],
                                                        m_mesh.vertices[size_t(face[1])],
                                                        m_mesh.vertices[size_t(face[2])]);
            best = std::min(best, triangle.distance(p));
        }
        return best;
    }

    /// Mean distance of the points to the surface.
    double meanDistance(const std::vector<Eigen::Vector3d>& points) const
    {
        double sum = 0;
        for (const Eigen::Vector3d& p : points)
            sum += distance(p);
        return points.empty() ? 0.0 : sum / double(points.size());
    }

  private:
    const Quendrix::Mesh& m_mesh;
    NearestPoint m_vertices;
    std::vector<std::vector<int>> m_faces;
};

} // namespace QxTest
