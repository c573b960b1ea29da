#pragma once
// The half-edge triangle mesh that every mesh algorithm works on.

// OpenMesh's property arrays append default-constructed vectors whose components it leaves
// uninitialised on purpose; GCC reports that wherever the code gets inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace Quendrix {

/// Single-precision points and normals, byte colours, 2-D texture coordinates. Normals, colours
/// and texture coordinates exist on request; status bits exist from construction, so elements can
/// be deleted and the mesh compacted at any time.
struct TriMeshTraits : public OpenMesh::DefaultTraits
{
    typedef OpenMesh::Vec3f Point;
    typedef OpenMesh::Vec3f Normal;
    typedef OpenMesh::Vec3uc Color;
    typedef OpenMesh::Vec2f TexCoord2D;

    VertexAttributes(OpenMesh::Attributes::Status);
    HalfedgeAttributes(OpenMesh::Attributes::PrevHalfedge | OpenMesh::Attributes::Status);
    EdgeAttributes(OpenMesh::Attributes::Status);
    FaceAttributes(OpenMesh::Attributes::Status);
};

class TriMesh : public OpenMesh::TriMesh_ArrayKernelT<TriMeshTraits>
{
};

} // namespace Quendrix
