#pragma once
// The widget-free parts of the panel's tools: the decimation's edge limits, the colour
// adjustment baked into a mesh, and the stand (socket) under a model.

#include <Eigen/Core>

namespace Quendrix {

class Mesh;

/// The decimation's edge limits (mm) for "Max. edge length": minimum min(v, 1), maximum
/// max(v, 1), and one more than the minimum when the two would be equal.
struct DecimationEdges
{
    double minEdge;
    double maxEdge;
};
DecimationEdges decimationEdges(int maxEdgeLength);

/// One colour channel (0..1) after the adjustment: gamma as a power (not when 1), then contrast
/// about 0.5 and brightness as an offset, clamped to 0..1.
double adjustColorChannel(double channel, double brightness, double contrast, double gamma);

/// Bakes the adjustment into every colour of mesh. Colours marked unobserved (a negative
/// channel) keep their mark, as the preview leaves them too.
void bakeColorAdjustment(Mesh& mesh, double brightness, double contrast, double gamma);

/// The socket's diameter and height (cm) offered for a model of that extent (mm): 1.2 times its
/// wider horizontal side, 2.5 % of its height.
Eigen::Vector2d socketDefaultSize(const Eigen::Vector3d& modelExtent);

/// A closed 80-segment cylinder on the y axis under a model whose box has that centre and
/// height (mm): its centre 0.505 × height below the model's, so that its top reaches a little
/// into the model's lowest part (+y points to the ground). Diameter and height in cm; one
/// colour per vertex when color is given. The caller owns the mesh, its box is stored.
Mesh* createSocketMesh(const Eigen::Vector3d& modelCenter, double modelHeight, double diameterCm,
                       double heightCm, const Eigen::Vector3d* color);

} // namespace Quendrix
