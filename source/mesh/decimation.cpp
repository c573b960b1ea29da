#include "mesh/decimation.h"

#include "core/mesh.h"
#include "mesh/meshconversion.h"
#include "mesh/trimesh.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModNormalFlippingT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>
#include "mesh/modcolor.h"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <memory>
#include <new>

namespace Quendrix {

namespace {

void updateNormals(TriMesh& mesh)
{
    if (!mesh.has_face_normals())
        mesh.request_face_normals();
    if (!mesh.has_vertex_normals())
        mesh.request_vertex_normals();
    mesh.update_face_normals();
    mesh.update_vertex_normals();
    if (mesh.has_halfedge_normals())
        mesh.update_halfedge_normals(0.8);
    mesh.update_vertex_normals();
}

}  // namespace

TriMesh* decimateTriMesh(TriMesh* mesh, double minEdge, double maxEdge, bool preserveColors)
{
    if (!mesh)
        return nullptr;
    updateNormals(*mesh);
    {
        typedef OpenMesh::Decimater::DecimaterT<TriMesh> Decimater;
        Decimater decimater(*mesh);

        OpenMesh::Decimater::ModQuadricT<TriMesh>::Handle quadric;
        OpenMesh::Decimater::ModNormalFlippingT<TriMesh>::Handle normalFlipping;
        OpenMesh::Decimater::ModColorT<TriMesh>::Handle color;
        decimater.add(quadric);
        decimater.add(normalFlipping);
        decimater.add(color);

        OpenMesh::Decimater::ModColorT<TriMesh>& colorModule = decimater.module(color);
        colorModule.colorThreshold = int((preserveColors ? 0.05 : 2.0) * 255 + 0.5);
        const int r = int(minEdge + 0.5);
        const int s = int(maxEdge + 0.5);
        colorModule.minSqrDistance = double(r) * r;
        colorModule.maxSqrDistance = double(s) * s;

        if (decimater.initialize())
            decimater.decimate_to_faces(0, 1);
    }
    mesh->garbage_collection(true, true, true);
    updateNormals(*mesh);
    return mesh;
}

Mesh* decimateMeshTask(const Mesh* mesh, double minEdge, double maxEdge, bool preserveColors)
{
    if (!mesh)
        return nullptr;
    try {
        std::unique_ptr<TriMesh> tri(meshToTriMesh(mesh));
        if (!tri)
            return nullptr;
        decimateTriMesh(tri.get(), minEdge, maxEdge, preserveColors);
        return triMeshToMesh(tri.get());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace Quendrix
