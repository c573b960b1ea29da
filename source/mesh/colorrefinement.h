#pragma once
// Recolours a finished mesh from the colour frames kept during the scan: every frame is projected
// onto the mesh, vertices whose depth agrees with the frame's depth take the colour of their
// pixel, weighted toward frames that see the surface head-on; vertices no frame saw are filled
// from their neighbours.

#include <Eigen/Core>

namespace Quendrix {

class Mesh;
class Progress;
class ReconstructionParameters;
class TrackedSequence;

/// T maps mesh coordinates into the volume frame of the frames' cameras. The mesh needs one
/// normal per vertex. True when the colours were replaced; false without store, frames or
/// normals, or when cancelled (then the colours stay as they were). Rewrites the stored frames'
/// marked flags: set for frames used (or unreadable), cleared for skipped ones.
bool textureMeshFromFrames(Mesh* mesh, TrackedSequence* store, const Eigen::Matrix4d& T,
                           const ReconstructionParameters* settings, Progress* progress);

} // namespace Quendrix
