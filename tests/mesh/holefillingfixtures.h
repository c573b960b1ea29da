#pragma once
// What the fill-holes suites share: the bunny scan in millimetres, real scans of a room and of a desk
// (box50's frames fused by the CPU engine), a sphere with a cut cap, and the distance of points to a
// mesh surface.

// OpenMesh's readers register themselves through this header: it comes before the others.
#include "mesh/trimeshio.h"

#include "core/geometry.h"
#include "core/imagefiles.h"
#include "core/memimage.h"
#include "core/mesh.h"
#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "mesh/meshconversion.h"
#include "mesh/meshgeneration.h"
#include "mesh/meshnormals.h"
#include "reconstruction/surfacereconstructioncpu.h"

#include "meshshapes.h"
#include "nearestpoint.h"
#include "testing.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace QxTest {

/// A mesh and what it shows, for tables of cases.
struct NamedMesh
{
    const char* what;
    Quendrix::Mesh mesh;
};

/// Meshes whose points outline no surface for the solver: no faces, one face of no area, faces
/// folded onto one line.
inline std::vector<NamedMesh> meshesOutliningNoSurface()
{
    Quendrix::Mesh sliver; // one face of no area
    sliver.vertices = {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(10, 0, 0), Eigen::Vector3d(20, 0, 0)};
    sliver.faces = {Eigen::Vector3i(0, 1, 2)};
    Quendrix::Mesh line; // faces folded onto one line
    for (int i = 0; i < 40; ++i)
        line.vertices.emplace_back(3.0 * i, 2.0 * i, -1.0 * i);
    for (int i = 0; i + 2 < 40; ++i)
        line.faces.emplace_back(i, i + 1, i + 2);
    return {{"no faces", Quendrix::Mesh()}, {"a face of no area", sliver}, {"faces on one line", line}};
}

/// A mesh of the shared data given in metres, in millimetres with vertex normals, read through
/// OpenMesh's reader; null when the file is absent or does not read.
inline std::unique_ptr<Quendrix::Mesh> readSharedMeshMm(const std::string& relative)
{
    const std::string path = sharedDataPath(relative);
    Quendrix::TriMesh read;
    if (path.empty() || !OpenMesh::IO::read_mesh(read, path))
        return nullptr;
    std::unique_ptr<Quendrix::Mesh> mesh(Quendrix::triMeshToMesh(&read));
    if (!mesh)
        return nullptr;
    for (Eigen::Vector3d& v : mesh->vertices)
        v *= 1000;
    Quendrix::computeNormals(*mesh);
    mesh->updateBoundingBox();
    return mesh;
}

/// The bunny scan, with 5 holes.
inline std::unique_ptr<Quendrix::Mesh> readBunnyMm()
{
    return readSharedMeshMm("meshes/stanford-bunny.ply");
}

/// A marching-cubes scan of a room, open wherever the camera did not look.
inline std::unique_ptr<Quendrix::Mesh> readRoomScanMm()
{
    return readSharedMeshMm("meshes/room-scan-1cm.ply");
}

/// box50's 50 frames tracked and fused by the CPU engine into a cube of the given resolution, 600 mm
/// a side, 450 mm ahead of the first camera, as a scan's mesh comes out of it: colours and vertex
/// normals. Null without the shared data.
inline std::unique_ptr<Quendrix::Mesh> scanBox50(int resolution)
{
    const std::string folder = sharedDataPath("rgbd/box50");
    std::ifstream intrinsics(folder + "/intrinsics.K.txt");
    Eigen::Matrix3d k;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            intrinsics >> k(r, c);
    if (folder.empty() || !intrinsics)
        return nullptr;
    Quendrix::ReconstructionParameters parameters;
    parameters.setVolumeResolution(resolution, resolution, resolution);
    parameters.setVolumeSize(600.0, 600.0, 600.0);
    parameters.setVolumeTransformation(Eigen::Affine3d(Eigen::Translation3d(0, 0, 450)).matrix());
    parameters.setNumberOfSensors(1);
    parameters.setDepthWidth(0, 640);
    parameters.setDepthHeight(0, 480);
    parameters.setDepthIntrinsics(0, k);
    Quendrix::SurfaceReconstructionCPU engine;
    if (!engine.init(&parameters))
        return nullptr;
    for (int i = 0; i < 50; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%04d.png", i);
        Quendrix::MemImage* depth = nullptr;
        Quendrix::MemImage* color = nullptr;
        const bool read = Quendrix::loadPNG(folder + "/depth/depth_" + name, &depth) &&
                          Quendrix::loadPNG(folder + "/color/color_" + name, &color);
        std::unique_ptr<Quendrix::MemImage> depthImage(depth), colorImage(color);
        auto* d = dynamic_cast<Quendrix::TypedImage<unsigned short>*>(depth);
        auto* c = dynamic_cast<Quendrix::TypedImage<unsigned char>*>(color);
        if (!read || !d || !c)
            return nullptr;
        // Every frame is tracked against the model and fused where tracking held.
        if (engine.processFrame(d, c, &k, nullptr, nullptr, true, nullptr, true, nullptr, false) < 0)
            return nullptr;
    }
    std::unique_ptr<Quendrix::Mesh> scan(Quendrix::generateMesh(engine));
    if (scan)
        Quendrix::computeNormals(*scan);
    return scan;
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
