#pragma once

namespace Quendrix {

class Mesh;

/// Replaces normals and normalIndices by unit vertex normals (normalIndices equal to faces).
/// Faces the half-edge form cannot take are dropped together with their index triples; every
/// other field is kept.
void computeNormals(Mesh& mesh);

} // namespace Quendrix
