/*
 * Smooths a mesh by way of OpenMesh's Jacobi Laplace smoother. The background job converts the
 * plain mesh to a TriMesh, has it smoothed in place and converts the result back, so the caller's
 * mesh is only read.
 */
#include "mesh/smoothing.h"

#include "core/mesh.h"
#include "mesh/meshconversion.h"
#include "mesh/trimesh.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <OpenMesh/Tools/Smoother/JacobiLaplaceSmootherT.hh>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <memory>
#include <new>

namespace Quendrix {

TriMesh* smoothTriMesh(TriMesh* mesh, int iterations)
{
    if (!mesh)
        return nullptr;
    {
        OpenMesh::Smoother::JacobiLaplaceSmootherT<TriMesh> smoother(*mesh);
        smoother.initialize(OpenMesh::Smoother::JacobiLaplaceSmootherT<TriMesh>::Tangential_and_Normal,
                            OpenMesh::Smoother::JacobiLaplaceSmootherT<TriMesh>::C1);
        // Setting the tolerance is what switches on the local error check in every iteration.
        smoother.set_absolute_local_error(1.0f);
        // A negative count becomes 0; cast to unsigned it would turn into billions of iterations.
        smoother.smooth(iterations > 0 ? static_cast<unsigned int>(iterations) : 0u);
    }
    // The smoother's scope has ended by now, so its own properties are off the mesh before the
    // elements are compacted.
    mesh->garbage_collection(true, true, true);
    if (!mesh->has_face_normals())
        mesh->request_face_normals();
    if (!mesh->has_vertex_normals())
        mesh->request_vertex_normals();
    // Vertex normals are built from the face normals, so the faces come first.
    mesh->update_face_normals();
    mesh->update_vertex_normals();
    if (mesh->has_halfedge_normals())
        mesh->update_halfedge_normals(0.8);
    mesh->update_vertex_normals();
    return mesh;
}

Mesh* smoothMeshTask(const Mesh* mesh, int iterations)
{
    if (!mesh)
        return nullptr;
    try {
        std::unique_ptr<TriMesh> tri(meshToTriMesh(mesh));
        if (!tri)
            return nullptr;
        smoothTriMesh(tri.get(), iterations);
        return triMeshToMesh(tri.get());
    } catch (const std::bad_alloc&) {
        // Only running out of memory becomes null; other exceptions pass on to the caller.
        return nullptr;
    }
}

} // namespace Quendrix
