#pragma once
// Fill holes: the whole surface is replaced by a watertight screened Poisson surface through the
// mesh's vertices and normals, which keeps the colours of the mesh it came from.

#include "mesh/poisson.h"

#include <Eigen/Core>

#include <string>

namespace Quendrix {

class Mesh;

/// Octree depth for a reconstruction volume of the given resolution: ceil(log2(largest side)),
/// clamped to 5..12, so the surface is about as fine as the scan's voxels.
int holeFillingDepth(const Eigen::Vector3i& volumeResolution);

/// The solver options of hole filling: depth and both subdivision depths from the volume
/// resolution, one thread per processor, the remaining fields at the solver's usual values.
/// Read the resolution on the GUI thread and hand the options to the job.
PoissonReconstruction::Options holeFillingOptions(const Eigen::Vector3i& volumeResolution);

/// The fill-holes job: a new closed mesh with vertex normals, its box, and colours blended from
/// mesh when mesh has one colour per vertex; mesh is only read. A mesh without one normal per
/// vertex is given vertex normals for the solver, and faces much larger than the solver's cells
/// give it points inside them too. Null for a null mesh or when the reconstruction fails or
/// finds no surface (logged as "Error in Poisson Reconstruction"). closed, when given, tells
/// whether every edge of the result joins two faces (false when it could not be closed at the
/// walls of the solver's cube). solverFailure, when given, says why the solver failed when that is
/// why there is no result, and is empty otherwise. The caller owns the mesh.
Mesh* fillHoles(const Mesh* mesh, const PoissonReconstruction::Options& options, bool* closed = nullptr,
                std::string* solverFailure = nullptr);

} // namespace Quendrix
