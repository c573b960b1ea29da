#pragma once
// VRML 2.0 export: one IndexedFaceSet with per-vertex colours when there is one colour per vertex.

#include <iosfwd>
#include <string>

namespace Quendrix {

class Mesh;
class Progress;

/// Writes the VRML text line by line (lines end in a single line feed); numbers in the default
/// stream notation with three exponent digits, independent of the locale. y and z are negated
/// with negateYZ. Progress values are reported every 100 elements and once more with
/// (total, total) at the end; cancelling is not possible. False, with nothing written, without
/// vertices or faces, on a bad stream or when a vertex index is out of range; false as well
/// when the stream fails.
bool writeVRML(const Mesh& mesh, std::ostream& out, bool negateYZ, Progress* progress);

/// Writes path through a temporary (FileReplacement); false, with an existing file left as it
/// was, when it cannot be written or the writer fails.
bool saveVRML(const Mesh& mesh, const std::string& path, bool negateYZ, Progress* progress);

} // namespace Quendrix
