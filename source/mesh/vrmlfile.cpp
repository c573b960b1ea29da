/*
 * Writes a mesh as VRML text in one pass: fixed header lines, points, optional colours, face
 * indices and a fixed material. The brackets are opened and closed by separate writeLines calls,
 * so a change to one block has to be matched in a later one. The save function wraps the writer
 * and commits the file only after it succeeds.
 */
#include "mesh/vrmlfile.h"

#include "core/logging.h"
#include "core/mesh.h"
#include "core/progress.h"
#include "mesh/filereplacement.h"
#include "mesh/meshwriters.h"
#include "mesh/numberformat.h"

#include <charconv>
#include <ostream>

namespace Quendrix {

namespace {

void writeLines(std::ostream& out, std::initializer_list<const char*> lines)
{
    for (const char* line : lines)
        out << line << '\n';
}

std::string indexText(int index)
{
    // The longest int, -2147483648, takes 11 characters. to_chars adds no terminator, so the end
    // comes from result.ptr.
    char buffer[16];
    std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), index);
    return std::string(buffer, result.ptr);
}

} // namespace

bool writeVRML(const Mesh& mesh, std::ostream& out, bool negateYZ, Progress* progress)
{
    if (mesh.vertices.empty() || mesh.faces.empty() || !out.good())
        return false;
    // Checked before the first output, so a bad index leaves the stream untouched.
    if (!indicesInRange(mesh.faces, mesh.vertices.size())) {
        LOG4CXX_ERROR(getLogger(), "Cannot write VRML mesh: vertex index out of range");
        return false;
    }

    // Vertices count twice, for points and colours: 1000 vertices and 2000 faces give 40. Without
    // colours the steps end early, and the final update closes the gap.
    const int total = int((mesh.faces.size() + 2 * mesh.vertices.size()) / 100);
    int value = 0;
    auto step = [&](size_t index) {
        if (progress && index % 100 == 0)
            progress->update(value++, total);
    };
    // Negating y and z together is a half turn about x, not a mirroring, so the corner order of
    // the faces can stay.
    const double sign = negateYZ ? -1.0 : 1.0;

    writeLines(out,
               {"#VRML V2.0 utf8", "NavigationInfo {", "type [ \"EXAMINE\", \"ANY\" ]", "}", "Transform {",
                "scale 1 1 1", "translation 0 0 0", "children", "[", "Shape", "{", "geometry IndexedFaceSet",
                "{", "creaseAngle .5", "solid FALSE", "coord Coordinate", "{", "point", "["});
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        step(i);
        const Eigen::Vector3d& v = mesh.vertices[i];
        out << formatGeneral(v.x()) << ' ' << formatGeneral(sign * v.y()) << ' '
            << formatGeneral(sign * v.z()) << ",\n";
    }
    writeLines(out, {"]", "}"});

    // With any other number of colours the block is left out, and the material's diffuse colour
    // applies.
    if (mesh.colors.size() == mesh.vertices.size()) {
        writeLines(out, {"color Color", "{", "color", "["});
        for (size_t i = 0; i < mesh.colors.size(); ++i) {
            step(i);
            const Eigen::Vector3d& c = mesh.colors[i];
            out << formatGeneral(c.x()) << ' ' << formatGeneral(c.y()) << ' ' << formatGeneral(c.z())
                << ",\n";
        }
        writeLines(out, {"]", "}"});
    }

    writeLines(out, {"coordIndex", "["});
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        step(f);
        const Eigen::Vector3i& face = mesh.faces[f];
        // Indices go through the text conversion too: a stream locale could group digits.
        out << indexText(face[0]) << ',' << indexText(face[1]) << ',' << indexText(face[2]) << ",-1,\n";
    }
    writeLines(out, {"]", "}"});

    writeLines(out, {"appearance Appearance", "{", "material Material", "{", "ambientIntensity 0.2",
                     "diffuseColor 0.9 0.9 0.9", "specularColor .1 .1 .1", "shininess .5", "}", "}", "}", "]",
                     "}"});
    if (progress)
        progress->update(total, total);
    // Stream failures are sticky, so this one test covers the earlier writes too.
    return out.good();
}

bool saveVRML(const Mesh& mesh, const std::string& path, bool negateYZ, Progress* progress)
{
    FileReplacement files;
    std::ostream* out = files.add(path);
    // The short-circuit order matters: commit is reached only when the stream was opened and the
    // writer reported success.
    return out && writeVRML(mesh, *out, negateYZ, progress) && files.commit();
}

} // namespace Quendrix
