#pragma once
// OpenMesh's file reader and writer for TriMesh. The reader must be included before the mesh
// kernel, and its property arrays trip the same GCC false positive as trimesh.h.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <OpenMesh/Core/IO/MeshIO.hh>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "mesh/trimesh.h"
