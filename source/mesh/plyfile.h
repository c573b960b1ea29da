#pragma once
// Binary little-endian PLY, also the native ".tmf" mesh format (the same bytes).
//
// Layout: header lines ending in one line feed ("ply", "format binary_little_endian 1.0",
// "element vertex N", "property float x|y|z", with one colour per vertex "property uchar
// red|green|blue", "element face M", "property list uchar int vertex_indices", "end_header"),
// then N records of three floats (plus three colour bytes) and M records of the byte 3 and
// three 32-bit indices. Files hold y and z negated; the loader undoes that.

#include <iosfwd>
#include <string>

namespace Quendrix {

class Mesh;

/// Writes the whole file to a binary stream. With negateYZ y and z are stored negated; with
/// rotate the (possibly negated) values then become y' = -z, z' = y. Colours are written when
/// there is exactly one per vertex, as the low 8 bits of c * 255 truncated. False (nothing
/// written) without vertices or faces or on a bad stream; false as well when a write fails.
bool writePLY(const Mesh& mesh, std::ostream& out, bool negateYZ, bool rotate);

/// Writes the file at path with rotate off, through a temporary that replaces the file only when
/// it was written completely (FileReplacement); false, with an existing file left as it was,
/// when it cannot be written.
bool savePLY(const Mesh& mesh, const std::string& path, bool negateYZ);

/// Reads what writePLY writes (an alpha byte after the colours is accepted and dropped). Null
/// for anything else: another format or property layout, other elements, a face record whose
/// count is not 3, counts of 0 or counts the file is too short for, a cut-short file. The
/// caller owns the mesh.
Mesh* loadPLY(const std::string& path);

/// Reads the file, rejects an invalid mesh, computes vertex normals and negates y and z of
/// vertices and normals. Null on failure, also when no face is left once the normal computation
/// has dropped the faces it cannot take; the caller owns the mesh.
Mesh* loadMeshJob(const std::string& path);

} // namespace Quendrix
