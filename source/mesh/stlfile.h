#pragma once
// Binary STL export.

#include <iosfwd>
#include <string>

namespace Quendrix {

class Mesh;

/// Writes 80 zero bytes, the face count (32-bit) and per face the facet normal, the three corner
/// positions (32-bit floats) and a 16-bit zero. The facet normal is the normalised sum of the
/// face's three normals; it is zero when the mesh has no normal triples or when the sum has no
/// length or is not finite. y and z are negated with negateYZ. False, with nothing written,
/// without vertices or faces, when the normal count differs from the vertex count, or when an
/// index is out of range; false as well when the stream fails.
bool writeSTL(const Mesh& mesh, std::ostream& out, bool negateYZ);

/// Writes path through a temporary (FileReplacement); false, with an existing file left as it
/// was, when it cannot be written or the writer fails.
bool saveSTL(const Mesh& mesh, const std::string& path, bool negateYZ);

} // namespace Quendrix
