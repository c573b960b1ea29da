/*
 * Writes a mesh as OBJ text, with an MTL and a PNG file beside it when it is textured. saveOBJ
 * picks the target files and opens them through FileReplacement, writeOBJ fills the streams, and
 * the files are committed only if that succeeded. writeOBJ validates all counts and indices before
 * its first byte, then writes vertices, normals, texture coordinates and faces as blocks. Within a
 * block each record has the same length, so its position in the buffer follows from its index
 * alone.
 */
#include "mesh/objfile.h"

#include "core/imagefiles.h"
#include "core/logging.h"
#include "core/mesh.h"
#include "core/progress.h"
#include "core/typedimage.h"
#include "mesh/filereplacement.h"
#include "mesh/meshwriters.h"
#include "mesh/numberformat.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <new>
#include <ostream>
#include <vector>

namespace Quendrix {

namespace {

/// The one material of a textured OBJ, named by its faces and defined in its MTL file.
constexpr const char* kMaterialName = "material_0";

/// Counts progress steps across all blocks of one file.
class ProgressCounter
{
  public:
    // A null progress turns all reporting off; total is the number of steps expected for the whole
    // file.
    ProgressCounter(Progress* progress, int total) : m_progress(progress), m_total(total) {}
    /// Called for element index within its block.
    void element(size_t index)
    {
        // The index restarts with every block while m_value runs on, so the blocks share one
        // scale. Each block reports at its elements 0, 100, 200 and so on.
        if (m_progress && index % 100 == 0)
            m_progress->update(m_value++, m_total);
    }
    void finish()
    {
        // The steps can fall short of the total, for example when normals are counted but not
        // written; this closes the gap.
        if (m_progress && m_value < m_total)
            m_progress->update(m_total, m_total);
    }

  private:
    Progress* m_progress;
    int m_total;
    int m_value = 0;
};

/// Formats count fixed-length records into one buffer and hands it to the stream in one call.
template <typename Writer>
void writeRecords(std::ostream& out, size_t count, size_t recordLength, ProgressCounter& counter,
                  Writer writeRecord)
{
    // The whole block is held in memory: a million plain vertices of 38 bytes take 38 MB.
    // writeRecord must fill exactly recordLength bytes, since a shorter record would leave zero
    // bytes in the file and a longer one would run into the next.
    std::vector<char> buffer(count * recordLength + 1, '\0');
    for (size_t i = 0; i < count; ++i) {
        counter.element(i);
        writeRecord(i, buffer.data() + i * recordLength);
    }
    out.write(buffer.data(), std::streamsize(count * recordLength));
}

/// "tag x y z ..." with values in E-format; returns the position after the last value.
char* putValues(char* p, const char* tag, const double* values, int count)
{
    // The tag is copied without its terminating zero. Each value then takes 12 characters, a space
    // and an 11-character number, which the record lengths in writeOBJ rely on.
    while (*tag)
        *p++ = *tag++;
    for (int i = 0; i < count; ++i) {
        *p++ = ' ';
        formatExponent(values[i], p);
        p += kExponentFieldWidth;
    }
    return p;
}

} // namespace

// A false result can come after part of the output has been written, so the caller has to discard
// the streams' content in that case. The material and the image are written after the OBJ text,
// and their streams are needed only for a textured mesh.
bool writeOBJ(const Mesh& mesh, std::ostream& obj, const std::string& textureExtension,
              const std::string& stem, std::ostream* mtl, std::ostream* png, bool negateYZ,
              Progress* progress)
{
    if (mesh.vertices.empty() || mesh.faces.empty() || !obj.good())
        return false;

    // These flags decide the layout of the whole file. A texture takes precedence over vertex
    // colours, and normals are left out without an error when their triples do not match the faces
    // in number.
    const bool textured = !mesh.texCoordIndices.empty() && !stem.empty();
    const bool withNormals = mesh.normalIndices.size() == mesh.faces.size();
    const bool withColors = !mesh.colorIndices.empty() && !textured;
    const size_t vertexCount = mesh.vertices.size();

    // Normals and colours are written one per vertex, so their index triples may only name
    // vertices that have an entry.
    const char* problem = nullptr;
    // Only the first problem found is reported. Apart from guarding array access, the range checks
    // bound the digits of every index, which the fixed face length below depends on. Colours go
    // out by vertex position, so the values in colorIndices are not consulted.
    if (!indicesInRange(mesh.faces, vertexCount))
        problem = "vertex index out of range";
    else if (withNormals && mesh.normals.size() != vertexCount)
        problem = "the normal count differs from the vertex count";
    else if (withNormals && !indicesInRange(mesh.normalIndices, vertexCount))
        problem = "normal index out of range";
    else if (withColors && mesh.colors.size() != vertexCount)
        problem = "the colour count differs from the vertex count";
    else if (textured && mesh.texCoordIndices.size() != mesh.faces.size())
        problem = "the texture coordinate triples do not match the faces";
    else if (textured && !indicesInRange(mesh.texCoordIndices, mesh.texCoords.size()))
        problem = "texture coordinate index out of range";
    if (problem) {
        LOG4CXX_ERROR(getLogger(), "Cannot write .obj mesh: " << problem);
        return false;
    }

    const size_t texCoordCount = mesh.texCoords.size();
    // One step per 100 elements, matching the interval in ProgressCounter.
    const int total = int((texCoordCount + mesh.faces.size() + mesh.normals.size() + vertexCount) / 100);
    ProgressCounter counter(progress, total);
    // Negating y and z together is a half turn about the x axis, not a mirroring, so the faces
    // keep their winding.
    const double sign = negateYZ ? -1.0 : 1.0;

    try {
        if (textured)
            obj << "mtllib ./" << stem << ".mtl\n";

        // Tag, values and newline: 1 + 3 * 12 + 1 = 38, or 1 + 6 * 12 + 1 = 74 with the colour
        // appended. The lengths 39 for "vn" and 27 for "vt" follow in the same way from a
        // two-letter tag and three or two values.
        const size_t vertexLength = withColors ? 74 : 38;
        writeRecords(obj, vertexCount, vertexLength, counter, [&](size_t i, char* p) {
            const Eigen::Vector3d& v = mesh.vertices[i];
            // The last three values stay unused unless colours are written.
            double values[6] = {v.x(), sign * v.y(), sign * v.z(), 0.0, 0.0, 0.0};
            if (withColors) {
                const Eigen::Vector3d& c = mesh.colors[i];
                values[3] = c.x();
                values[4] = c.y();
                values[5] = c.z();
            }
            p = putValues(p, "v", values, withColors ? 6 : 3);
            *p = '\n';
        });

        if (withNormals) {
            writeRecords(obj, vertexCount, 39, counter, [&](size_t i, char* p) {
                const Eigen::Vector3d& n = mesh.normals[i];
                const double values[3] = {n.x(), sign * n.y(), sign * n.z()};
                p = putValues(p, "vn", values, 3);
                *p = '\n';
            });
        }

        if (textured) {
            writeRecords(obj, texCoordCount, 27, counter, [&](size_t i, char* p) {
                const Eigen::Vector3d& t = mesh.texCoords[i];
                // The vertical texture coordinate is flipped, so 0.25 is written as 0.75.
                const double values[2] = {t.x(), 1.0 - t.y()};
                p = putValues(p, "vt", values, 2);
                *p = '\n';
            });
        }

        // Without it importers leave the faces untextured.
        if (textured)
            obj << "usemtl " << kMaterialName << "\n";

        // One width serves all indices of a corner, so it comes from the larger count. Normals
        // need no term of their own because their count equals the vertex count here.
        const int digits = decimalDigits(static_cast<long long>(std::max(vertexCount, texCoordCount)));
        const int perCorner = (textured && withNormals) ? 3 : (textured || withNormals) ? 2 : 1;
        // 'f', three corners of a space plus cornerWidth characters, and the newline: 1 + 3 * (1 +
        // perCorner * digits + 2) + 1. With 5000 vertices, no more texture coordinates, and all
        // three indices per corner, digits is 4, a corner takes 14 characters and a record 47. A
        // change to the corner layout must change this formula too.
        const size_t faceLength = size_t(11 + 3 * perCorner * digits);
        // Every corner ("v/t/n") is right-aligned in a field of fixed width, so that the records
        // keep their fixed length; indices with leading zeros are misread by common importers.
        const int cornerWidth = perCorner * digits + 2;
        writeRecords(obj, mesh.faces.size(), faceLength, counter, [&](size_t f, char* p) {
            *p++ = 'f';
            for (int k = 0; k < 3; ++k) {
                char corner[3 * 24 + 2];
                char* c = corner;
                // Stored indices count from 0 while OBJ counts from 1. Both slashes are written
                // even if the middle or last index is absent, which accounts for the 2 in
                // cornerWidth.
                c += formatPaddedIndex(mesh.faces[f][k] + 1LL, 1, c);
                *c++ = '/';
                if (textured)
                    c += formatPaddedIndex(mesh.texCoordIndices[f][k] + 1LL, 1, c);
                *c++ = '/';
                if (withNormals)
                    c += formatPaddedIndex(mesh.normalIndices[f][k] + 1LL, 1, c);
                const int length = int(c - corner);
                *p++ = ' ';
                // With four digits, "7/7/7" has 5 of 14 characters and gets 9 more spaces in
                // front.
                for (int i = length; i < cornerWidth; ++i)
                    *p++ = ' ';
                std::memcpy(p, corner, size_t(length));
                p += length;
            }
            *p = '\n';
        });
    } catch (const std::bad_alloc&) {
        LOG4CXX_ERROR(getLogger(), "Could not allocate memory for saving .obj file");
        return false;
    }
    // Stream errors do not throw by default, so a failed write shows only in the stream's state.
    if (!obj.good())
        return false;

    if (textured) {
        if (!mtl || !mtl->good()) {
            LOG4CXX_ERROR(getLogger(), "Tried to write textured .obj mesh without .mtl file");
            return false;
        }
        *mtl << "newmtl " << kMaterialName << "\n"
             << "Ka 0.200000 0.200000 0.200000\n"
             << "Kd 1.000000 1.000000 1.000000\n"
             << "Ks 1.000000 1.000000 1.000000\n"
             << "Tr 1.000000\n"
             << "illum 2\n"
             << "Ns 0.000000\n"
             << "map_Kd " << stem << "." << textureExtension << "\n";
        // The textured flag was derived from the coordinates and the stem alone, so a missing
        // image is noticed only here.
        if (!png || !png->good() || !mesh.texture) {
            LOG4CXX_ERROR(getLogger(), "Tried to write textured .obj mesh without texture image file");
            return false;
        }
        if (!writeImageToStream(*png, "png", mesh.texture))
            return false;
        if (!mtl->good())
            return false;
    }

    counter.finish();
    return true;
}

ObjCompanionPaths objCompanionPaths(const std::string& path)
{
    // Only the last extension is replaced: "scan.v2.obj" leads to "scan.v2.mtl" and "scan.v2.png".
    return {std::filesystem::u8path(path).replace_extension(".mtl").u8string(),
            std::filesystem::u8path(path).replace_extension(".png").u8string()};
}

bool objCompanionsCollide(const std::string& path)
{
    std::string extension = std::filesystem::u8path(path).extension().u8string();
    // Lower case makes "scan.PNG" count as a collision too, since it names the same file as
    // "scan.png" on a file system that ignores case.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension == ".mtl" || extension == ".png";
}

bool saveOBJ(const Mesh& mesh, const std::string& path, bool negateYZ, Progress* progress, bool textured)
{
    FileReplacement files;
    // A request for texture without an image or coordinates falls through to the plain OBJ below.
    if (textured && mesh.texture && !mesh.texCoordIndices.empty()) {
        if (objCompanionsCollide(path)) {
            LOG4CXX_ERROR(getLogger(), "Cannot write textured .obj mesh "
                                           << path << ": its material or texture file would replace it");
            return false;
        }
        const ObjCompanionPaths companions = objCompanionPaths(path);
        // The material and the texture take their places before the OBJ that names them.
        std::ostream* mtl = files.add(companions.mtl);
        // Each file is added only if the one before it succeeded, so the single test of obj covers
        // all three.
        std::ostream* png = mtl ? files.add(companions.png) : nullptr;
        std::ostream* obj = png ? files.add(path) : nullptr;
        if (!obj)
            return false;
        // The stem goes into the OBJ and MTL text without a directory, so the three files refer to
        // each other only while they stay together.
        const std::string stem = std::filesystem::u8path(companions.mtl).stem().u8string();
        // The short circuit keeps commit from running after a failed write.
        return writeOBJ(mesh, *obj, "png", stem, mtl, png, negateYZ, progress) && files.commit();
    }
    std::ostream* obj = files.add(path);
    return obj && writeOBJ(mesh, *obj, "", "", nullptr, nullptr, negateYZ, progress) && files.commit();
}

} // namespace Quendrix
