/*
 * Runs marching cubes at iso value 0 over a distance volume and sends the raw surface through one
 * shared finishing step. Both volume functions work on host memory and differ in element type and
 * extractor. The engine overloads sit on top of them: the CPU one passes its volumes straight
 * through, the GPU one downloads copies first. The offset into the volume frame is handed back
 * separately and is not applied to the vertices.
 */
#include "mesh/meshgeneration.h"

#include "core/logging.h"
#include "core/mesh.h"
#include "core/typedimage.h"
#include "mesh/meshnormals.h"
#include "reconstruction/climage.h"
#include "reconstruction/marchingcubes.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "reconstruction/surfacereconstructiongpu.h"

#include <memory>

namespace Quendrix {

namespace {

// Takes ownership at once, so the mesh is freed if a later step throws; a null from a failed
// extraction passes through.
Mesh* finish(Mesh* extracted)
{
    std::unique_ptr<Mesh> mesh(extracted);
    if (!mesh)
        return nullptr;
    // Welding first, so that the normals average over the faces around each shared vertex.
    mesh->mergeDuplicateVertices();
    if (!mesh->faces.empty())
        computeNormals(*mesh);
    // A mesh without faces skips computeNormals, which would refresh the box itself, so the box is
    // updated here for both cases.
    mesh->updateBoundingBox();
    return mesh.release();
}

} // namespace

Mesh* meshFromCpuVolumes(const TypedImage<float>* distanceVolume,
                         const TypedImage<unsigned char>* colorVolume)
{
    return finish(marchingCubes(distanceVolume, colorVolume, 0.0f, false));
}

Mesh* meshFromHalfVolumes(const TypedImage<unsigned short>* distanceVolume,
                          const TypedImage<unsigned char>* colorVolume)
{
    return finish(marchingCubesParallel(distanceVolume, colorVolume, 0.0f, false));
}

Eigen::Matrix4d meshVolumeOffset(const Eigen::Vector3i& resolution, const Eigen::Vector3d& voxelSize)
{
    Eigen::Matrix4d offset = Eigen::Matrix4d::Identity();
    // For 256 voxels of 2 mm this gives (0.5 - 128) * 2 = -255 mm, half a voxel inside the
    // volume's edge at -256 mm.
    for (int a = 0; a < 3; ++a)
        offset(a, 3) = (0.5 - resolution(a) * 0.5) * voxelSize(a);
    return offset;
}

Mesh* generateMesh(const SurfaceReconstructionCPU& engine, Eigen::Matrix4d* volumeOffset)
{
    if (!engine.tsdfVolume())
        return nullptr;
    // Written before the extraction, so the caller receives the offset even if the mesh then comes
    // back null.
    if (volumeOffset)
        *volumeOffset = meshVolumeOffset(engine.volumeResolution(), engine.voxelSize().cast<double>());
    return meshFromCpuVolumes(engine.tsdfVolume(), engine.colorVolume());
}

Mesh* generateMesh(const SurfaceReconstructionGPU& engine, Eigen::Matrix4d* volumeOffset)
{
    if (!engine.tsdfVolume())
        return nullptr;
    // Whole volumes in one blocking read each, then the extraction runs on the host copies.
    std::unique_ptr<Image> distanceHost(engine.tsdfVolume()->download(true));
    // The cast gives null for a missing image as well as for another element type, so one test
    // covers both.
    const auto* distance = dynamic_cast<const TypedImage<unsigned short>*>(distanceHost.get());
    if (!distance) {
        LOG4CXX_WARN(getLogger(), "Mesh generation: the distance volume could not be downloaded");
        return nullptr;
    }
    // Owns the pixels that color points to, so it has to stay in scope until the extraction has
    // returned.
    std::unique_ptr<Image> colorHost;
    const TypedImage<unsigned char>* color = nullptr;
    if (engine.colorVolume()) {
        colorHost.reset(engine.colorVolume()->download(true));
        color = dynamic_cast<const TypedImage<unsigned char>*>(colorHost.get());
        if (!color)
            LOG4CXX_WARN(getLogger(), "Mesh generation: the colour volume could not be downloaded, the mesh "
                                      "stays without colours");
    }
    Mesh* mesh = meshFromHalfVolumes(distance, color);
    if (mesh && volumeOffset)
        *volumeOffset = meshVolumeOffset(engine.volumeResolution(), engine.voxelSize().cast<double>());
    return mesh;
}

} // namespace Quendrix
