#pragma once
// Wavefront OBJ export: with a material file and a PNG texture for meshes that carry a texture
// atlas, otherwise with one colour per vertex (or none).
//
// Numbers are written as "%+10.3e" with three exponent digits, so every vertex, normal and
// texture coordinate line has a fixed length. Face indices are 1-based and written without leading
// zeros (importers misread them); each corner ("v/t/n") is padded with leading blanks to a fixed
// width, from the digit count of the larger of the vertex and texture-coordinate counts, so face
// lines have a fixed length too.

#include <iosfwd>
#include <string>

namespace Quendrix {

class Mesh;
class Progress;

/// Writes the OBJ text to obj, and for a textured mesh (texture-coordinate triples present and a
/// non-empty stem) the material to mtl and the texture image as PNG to png. Normals are written
/// when there is one normal triple per face; vertex colours when colour triples exist and the
/// mesh is not written textured. y and z are negated with negateYZ. Progress values are
/// reported every 100 elements; cancelling is not possible.
/// False, with nothing written, for a mesh without vertices or faces, a bad stream, or
/// inconsistent input (index out of range, attribute arrays of the wrong size); false as well
/// when the companion streams or the texture image are missing (the OBJ text is then written).
bool writeOBJ(const Mesh& mesh, std::ostream& obj, const std::string& textureExtension,
              const std::string& stem, std::ostream* mtl, std::ostream* png, bool negateYZ,
              Progress* progress);

/// The material and texture files written beside a textured OBJ at path: path with the extensions
/// ".mtl" and ".png".
struct ObjCompanionPaths
{
    std::string mtl;
    std::string png;
};
ObjCompanionPaths objCompanionPaths(const std::string& path);

/// True when a companion of a textured OBJ at path would be the OBJ file itself (a name ending in
/// ".mtl" or ".png", compared without regard to case).
bool objCompanionsCollide(const std::string& path);

/// Writes path. With textured, a texture image and texture-coordinate triples, the material and
/// texture go to the sibling files with the extensions ".mtl" and ".png". All files are written
/// through temporaries and put in place together, the material and texture before the OBJ
/// (FileReplacement). False, with existing files left as they were, when a file cannot be
/// written, the writer fails, or the textured OBJ's name would be taken by its own companion.
bool saveOBJ(const Mesh& mesh, const std::string& path, bool negateYZ, Progress* progress, bool textured);

} // namespace Quendrix
