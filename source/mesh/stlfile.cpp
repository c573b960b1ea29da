/*
 * Turns an indexed mesh into a binary STL file. The mesh is checked first, then the whole file is
 * laid out in one memory buffer and written in a single call, so a refused mesh leaves the stream
 * untouched. Saving to a path wraps this in a file replacement that is committed only after the
 * write has succeeded.
 */
#include "mesh/stlfile.h"

#include "core/logging.h"
#include "core/mesh.h"
#include "mesh/filereplacement.h"
#include "mesh/meshwriters.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <vector>

namespace Quendrix {

namespace {

constexpr size_t kHeaderBytes = 80;
// Twelve 4-byte floats (normal and three corners) and the 2-byte attribute count.
constexpr size_t kFacetBytes = 50;

// Writes the lowest byte first whatever the machine's own order, as STL wants: 258 becomes 2, 1,
// 0, 0.
void putUInt32(unsigned char* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Narrows to 32 bits and moves p past the value, so that successive calls fill a facet in order.
void putFloat(unsigned char*& p, double value)
{
    const float f = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    putUInt32(p, bits);
    p += 4;
}

// A sign of -1 flips y and z together, which is a half turn about x and no mirroring, so the
// corner order still fits the normal.
void putVector(unsigned char*& p, const Eigen::Vector3d& v, double sign)
{
    putFloat(p, v.x());
    putFloat(p, sign * v.y());
    putFloat(p, sign * v.z());
}

} // namespace

bool writeSTL(const Mesh& mesh, std::ostream& out, bool negateYZ)
{
    // These cases are refused without a log entry, unlike the problems below.
    if (mesh.vertices.empty() || mesh.normals.size() != mesh.vertices.size() || mesh.faces.empty())
        return false;
    const bool withNormals = !mesh.normalIndices.empty();
    const char* problem = nullptr;
    if (!indicesInRange(mesh.faces, mesh.vertices.size()))
        problem = "vertex index out of range";
    else if (withNormals && mesh.normalIndices.size() != mesh.faces.size())
        problem = "the normal triples do not match the faces";
    else if (withNormals && !indicesInRange(mesh.normalIndices, mesh.normals.size()))
        problem = "normal index out of range";
    else if (mesh.faces.size() > std::numeric_limits<uint32_t>::max())
        problem = "too many faces";
    if (problem) {
        LOG4CXX_ERROR(getLogger(), "Cannot write .stl mesh: " << problem);
        return false;
    }

    const double sign = negateYZ ? -1.0 : 1.0;
    std::vector<unsigned char> buffer;
    try {
        // Two faces need 80 + 4 + 2 * 50 = 184 bytes. The zero fill also supplies the header.
        buffer.assign(kHeaderBytes + 4 + mesh.faces.size() * kFacetBytes, 0);
    } catch (const std::bad_alloc&) {
        LOG4CXX_ERROR(getLogger(), "Could not allocate memory for saving .stl file");
        return false;
    }
    // The cast loses nothing, as larger face counts were refused above.
    putUInt32(buffer.data() + kHeaderBytes, static_cast<uint32_t>(mesh.faces.size()));
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        unsigned char* p = buffer.data() + kHeaderBytes + 4 + f * kFacetBytes;
        Eigen::Vector3d normal = Eigen::Vector3d::Zero();
        if (withNormals) {
            const Eigen::Vector3i& n = mesh.normalIndices[f];
            const Eigen::Vector3d sum = mesh.normals[n[0]] + mesh.normals[n[1]] + mesh.normals[n[2]];
            const double length = sum.norm();
            // A zero or non-finite sum has no direction; zero is what readers expect then.
            if (length > 0.0 && std::isfinite(length))
                normal = sum / length;
        }
        putVector(p, normal, sign);
        for (int k = 0; k < 3; ++k)
            putVector(p, mesh.vertices[mesh.faces[f][k]], sign);
        // The attribute byte count stays zero from the buffer's initialisation.
    }
    out.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(buffer.size()));
    return out.good();
}

bool saveSTL(const Mesh& mesh, const std::string& path, bool negateYZ)
{
    FileReplacement files;
    std::ostream* out = files.add(path);
    // The order matters: commit is reached only when the file was opened and the mesh was written
    // whole.
    return out && writeSTL(mesh, *out, negateYZ) && files.commit();
}

} // namespace Quendrix
