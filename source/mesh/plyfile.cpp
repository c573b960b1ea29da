/*
 * Stores triangle meshes as binary little-endian PLY and reads them back. Vertex and face records
 * have fixed sizes, so the two counts in the header settle how many bytes must follow it. On the
 * way out savePLY opens a temporary and writePLY sends the header, the vertex block and the face
 * block, filling one buffer twice. On the way in loadPLY has readHeader vet the text, compares the
 * counts with the file size before allocating, and decodes the blocks in the same order.
 * loadMeshJob then validates that mesh, adds normals and turns y and z back.
 */
#include "mesh/plyfile.h"

#include "core/logging.h"
#include "core/mesh.h"
#include "core/parallelthreads.h"
#include "core/regularfile.h"
#include "mesh/filereplacement.h"
#include "mesh/meshnormals.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace Quendrix {

namespace {

// One count byte and three 4-byte indices: 1 + 3 * 4 = 13.
constexpr std::size_t kFaceRecordSize = 13;
// A header is a handful of short lines; anything longer is not one of ours.
constexpr std::size_t kMaxHeaderLine = 4096;
// Limits the sum over all lines, since a file of endless short comment lines would never trip the
// limit per line.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;

void putFloat(unsigned char* out, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int k = 0; k < 4; ++k)
        out[k] = static_cast<unsigned char>(bits >> (8 * k));
}

void putInt(unsigned char* out, std::int32_t value)
{
    // Made unsigned first so that the shifts are well defined for negative values too; -1 becomes
    // four bytes of 0xff.
    const auto bits = static_cast<std::uint32_t>(value);
    for (int k = 0; k < 4; ++k)
        out[k] = static_cast<unsigned char>(bits >> (8 * k));
}

std::uint32_t getWord(const unsigned char* in)
{
    // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of
    // 0x80 or more would be shifted into the sign bit.
    return std::uint32_t(in[0]) | (std::uint32_t(in[1]) << 8) | (std::uint32_t(in[2]) << 16) |
           (std::uint32_t(in[3]) << 24);
}

// The inverse of putFloat. No bit pattern is refused, so a NaN or an infinity in the file arrives
// in the mesh as such.
float getFloat(const unsigned char* in)
{
    const std::uint32_t bits = getWord(in);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

/// Low 8 bits of c * 255 truncated toward zero (so an unset colour -1 is stored as 1).
unsigned char colorByte(double c)
{
    // 0.5 gives 127.5 and is stored as 127, 1.0 gives 255; values above 1 wrap instead of
    // saturating, so 2.0 gives 510 and is stored as 254.
    const double scaled = c * 255.0;
    if (!std::isfinite(scaled))
        return 0;
    // Converting a double beyond the range of long long is undefined, so the value is limited well
    // inside that range first.
    const double limited = std::max(-1.0e15, std::min(1.0e15, scaled));
    return static_cast<unsigned char>(static_cast<long long>(limited) & 0xff);
}

std::string trimmed(const std::string& text)
{
    const char* space = " \t\r\n\v\f";
    const std::size_t begin = text.find_first_not_of(space);
    if (begin == std::string::npos)
        return std::string();
    // The search from the end cannot fail here, because begin has already found a character that
    // is not white space.
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

std::string lowerCase(std::string text)
{
    // tolower is undefined for negative arguments, which a plain char above 0x7f can be; hence the
    // detour through unsigned char.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// Lower case with runs of white space made single spaces.
std::string normalized(const std::string& text)
{
    // Extraction by words swallows tabs and repeated blanks: "Property  float\tX" becomes
    // "property float x".
    std::istringstream words(lowerCase(text));
    std::string word;
    std::string result;
    while (words >> word)
        result += (result.empty() ? "" : " ") + word;
    return result;
}

/// One header line without its line feed; false at the end of the file or for a line too long.
bool readHeaderLine(std::istream& in, std::string& line, std::size_t& headerBytes)
{
    line.clear();
    for (;;) {
        // Reading byte by byte leaves the stream exactly behind the line feed. After "end_header"
        // that is the first data byte, which loadPLY relies on. A carriage return stays in the
        // line and is trimmed by readHeader.
        const int c = in.get();
        if (c == std::char_traits<char>::eof())
            return false;
        if (++headerBytes > kMaxHeaderBytes)
            return false;
        if (c == '\n')
            return true;
        if (line.size() >= kMaxHeaderLine)
            return false;
        line.push_back(static_cast<char>(c));
    }
}

/// A count: a decimal number alone, 0 .. 2^31 - 1; -1 otherwise.
long long parseCount(const std::string& text)
{
    const std::string digits = trimmed(text);
    // Ten digits at most keep stoll from overflowing. The range check then turns 2147483648 into
    // -1, while 2147483647 passes. Signs are refused along with everything else that is not a
    // digit.
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    const long long value = std::stoll(digits);
    return value <= std::numeric_limits<std::int32_t>::max() ? value : -1;
}

// What the header says about the data behind it. alpha implies colors, because readHeader sets it
// for seven vertex properties, which also meet the test for colours.
struct PlyHeader
{
    long long vertexCount = 0;
    long long faceCount = 0;
    bool colors = false;
    bool alpha = false;
};

/// Reads the header up to "end_header" and accepts only the layout the writer produces.
bool readHeader(std::istream& in, PlyHeader& header)
{
    std::size_t headerBytes = 0;
    std::string line;
    if (!readHeaderLine(in, line, headerBytes) || lowerCase(trimmed(line)) != "ply")
        return false;

    // The element that the following property lines belong to; a property ahead of the first
    // element is an error.
    enum class Section { None, Vertex, Face };
    Section section = Section::None;
    bool formatSeen = false;
    bool vertexSeen = false;
    bool faceSeen = false;
    std::vector<std::string> vertexProperties;
    std::vector<std::string> faceProperties;
    for (;;) {
        if (!readHeaderLine(in, line, headerBytes))
            return false;
        // Two forms of the line are kept: lower, for keywords in whatever case and spacing, and
        // text, in which the vertex and face element lines must match exactly.
        const std::string text = trimmed(line);
        const std::string lower = normalized(text);
        if (lower == "end_header")
            break;
        if (lower.empty() || lower.rfind("comment", 0) == 0 || lower.rfind("obj_info", 0) == 0)
            continue;
        if (lower.rfind("format", 0) == 0) {
            // Another encoding would be read as garbage.
            if (lower != "format binary_little_endian 1.0")
                return false;
            formatSeen = true;
        } else if (text.rfind("element vertex", 0) == 0) {
            // 14 is the length of "element vertex"; from "element vertex 8" it leaves " 8", which
            // parseCount trims.
            header.vertexCount = parseCount(text.substr(14));
            if (vertexSeen || faceSeen || header.vertexCount < 0)
                return false;
            vertexSeen = true;
            section = Section::Vertex;
        } else if (text.rfind("element face", 0) == 0) {
            header.faceCount = parseCount(text.substr(12));
            // Faces must be declared after vertices, as loadPLY reads the blocks in that order,
            // and a second declaration is refused.
            if (!vertexSeen || faceSeen || header.faceCount < 0)
                return false;
            faceSeen = true;
            section = Section::Face;
        } else if (lower.rfind("element", 0) == 0) {
            // Other elements (triangle strips, edges, ...) or element lines in another case.
            return false;
        } else if (lower.rfind("property", 0) == 0) {
            if (section == Section::Vertex)
                vertexProperties.push_back(lower);
            else if (section == Section::Face)
                faceProperties.push_back(lower);
            else
                return false;
        }
    }
    if (!formatSeen || !vertexSeen || !faceSeen || header.vertexCount == 0 || header.faceCount == 0)
        return false;

    // The properties decide the record layout, so they must be exactly the writer's.
    const std::vector<std::string> position = {"property float x", "property float y", "property float z"};
    const std::vector<std::string> color = {"property uchar red", "property uchar green",
                                            "property uchar blue"};
    std::vector<std::string> expected = position;
    // Six properties mean colours, seven mean colours and alpha. Other numbers need no test of
    // their own: with 4 or 5 the expected list has three entries, with 8 it has six, and the
    // comparison at the end fails. That comparison also covers names, types and order.
    if (vertexProperties.size() >= 6) {
        header.colors = true;
        expected.insert(expected.end(), color.begin(), color.end());
    }
    if (vertexProperties.size() == 7) {
        header.alpha = true;
        expected.push_back("property uchar alpha");
    }
    return vertexProperties == expected &&
           faceProperties == std::vector<std::string>{"property list uchar int vertex_indices"};
}

} // namespace

bool writePLY(const Mesh& mesh, std::ostream& out, bool negateYZ, bool rotate)
{
    if (mesh.vertices.empty() || mesh.faces.empty() || !out.good())
        return false;
    // A colour count that differs from the vertex count drops the colours without failing.
    const bool withColors = mesh.colors.size() == mesh.vertices.size();
    const std::size_t vertexCount = mesh.vertices.size();
    const std::size_t faceCount = mesh.faces.size();
    // Three floats take 12 bytes, three colour bytes make it 15.
    const std::size_t recordSize = withColors ? 15 : 12;

    std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                         std::to_string(vertexCount) +
                         "\nproperty float x\nproperty float y\nproperty float z\n";
    if (withColors)
        header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    header += "element face " + std::to_string(faceCount) +
              "\nproperty list uchar int vertex_indices\nend_header\n";
    out.write(header.data(), static_cast<std::streamsize>(header.size()));

    std::vector<unsigned char> buffer;
    try {
        // One buffer serves both blocks in turn, so it gets the size of the larger: 8 coloured
        // vertices need 120 bytes, 12 faces 156, so 156 are allocated. The header is in the stream
        // already if this fails; savePLY then does not commit.
        buffer.resize(std::max(vertexCount * recordSize, faceCount * kFaceRecordSize));
    } catch (const std::exception&) {
        LOG4CXX_ERROR(getLogger(), "Could not allocate memory for saving PLY file");
        return false;
    }

    for (std::size_t i = 0; i < vertexCount; ++i) {
        const Eigen::Vector3d& v = mesh.vertices[i];
        double y = v.y();
        double z = v.z();
        if (negateYZ) {
            y = -y;
            z = -z;
        }
        // Works on the values after the negation: y = 1, z = 2 become -1 and -2 there, then y = 2
        // and z = -1 here. The temporary is needed because z is overwritten before y.
        if (rotate) {
            const double turnedY = -z;
            z = y;
            y = turnedY;
        }
        unsigned char* record = &buffer[i * recordSize];
        putFloat(record, static_cast<float>(v.x()));
        putFloat(record + 4, static_cast<float>(y));
        putFloat(record + 8, static_cast<float>(z));
        if (withColors) {
            for (int c = 0; c < 3; ++c)
                record[12 + c] = colorByte(mesh.colors[i][c]);
        }
    }
    out.write(reinterpret_cast<const char*>(buffer.data()),
              static_cast<std::streamsize>(vertexCount * recordSize));

    // Overwrites the vertex records, which the stream has taken by now.
    for (std::size_t f = 0; f < faceCount; ++f) {
        unsigned char* record = &buffer[f * kFaceRecordSize];
        record[0] = 3;
        for (int k = 0; k < 3; ++k)
            putInt(record + 1 + 4 * k, mesh.faces[f][k]);
    }
    out.write(reinterpret_cast<const char*>(buffer.data()),
              static_cast<std::streamsize>(faceCount * kFaceRecordSize));
    // A failed write leaves its error state set in the stream, so this one check answers for the
    // header and both blocks.
    return out.good();
}

bool savePLY(const Mesh& mesh, const std::string& path, bool negateYZ)
{
    FileReplacement files;
    std::ostream* out = files.add(path);
    // The chain stops at the first failure, so commit is reached only after a complete write.
    return out && writePLY(mesh, *out, negateYZ, false) && files.commit();
}

Mesh* loadPLY(const std::string& path)
{
    // The counts are checked against the size of a regular file before anything is made for them;
    // a FIFO or a device has no size to check, and opening a FIFO would wait for a writer.
    RegularFileStream in(path);
    if (in.file().status() == RegularFile::Status::NotRegular)
        LOG4CXX_WARN(getLogger(), "Mesh file " << path << " is not a regular file: not read");
    if (!in)
        return nullptr;
    const std::int64_t fileSize = in.file().size();

    PlyHeader header;
    if (!readHeader(in, header))
        return nullptr;
    // The length of the header in bytes, as readHeader stops right behind its last line feed.
    const std::streamoff dataStart = in.tellg();
    if (dataStart < 0)
        return nullptr;
    // 12, 15 or 16 bytes. The alpha byte counts in the stride but is never decoded.
    const std::size_t recordSize = 12 + (header.colors ? 3 : 0) + (header.alpha ? 1 : 0);
    const auto vertexCount = static_cast<std::size_t>(header.vertexCount);
    const auto faceCount = static_cast<std::size_t>(header.faceCount);
    // Counts below 2^31 keep these products far from overflowing.
    const std::size_t vertexBytes = vertexCount * recordSize;
    const std::size_t faceBytes = faceCount * kFaceRecordSize;
    // 8 plain vertices and 12 faces need 96 + 156 = 252 bytes behind the header. More is accepted
    // and the rest ignored.
    if (static_cast<std::size_t>(fileSize - dataStart) < vertexBytes + faceBytes)
        return nullptr;

    // Owns the mesh until the release at the end, so each early return below frees it.
    std::unique_ptr<Mesh> mesh;
    std::vector<unsigned char> buffer;
    try {
        mesh.reset(new Mesh);
        buffer.resize(std::max(vertexBytes, faceBytes));
        mesh->vertices.resize(vertexCount);
        mesh->faces.resize(faceCount);
        if (header.colors)
            mesh->colors.resize(vertexCount);
    } catch (const std::exception&) {
        LOG4CXX_ERROR(getLogger(), "Could not allocate memory for reading PLY file");
        return nullptr;
    }

    // The size check does not replace this one: read also fails when fewer bytes arrive than were
    // asked for.
    if (!in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(vertexBytes)))
        return nullptr;
    for (std::size_t i = 0; i < vertexCount; ++i) {
        const unsigned char* record = &buffer[i * recordSize];
        mesh->vertices[i] = Eigen::Vector3d(getFloat(record), getFloat(record + 4), getFloat(record + 8));
        // Maps 255 to 1.0. A colour of 0.5, written as 127, comes back as about 0.498.
        if (header.colors)
            mesh->colors[i] = Eigen::Vector3d(record[12], record[13], record[14]) / 255.0;
    }

    if (!in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(faceBytes)))
        return nullptr;
    for (std::size_t f = 0; f < faceCount; ++f) {
        const unsigned char* record = &buffer[f * kFaceRecordSize];
        // A polygon (a quad's count 4) is not ours: reading it as some triangle would lose
        // faces without a word.
        if (record[0] != 3)
            return nullptr;
        // The indices are taken over without a range check; loadMeshJob puts the mesh to isValid
        // before it goes on.
        mesh->faces[f] = Eigen::Vector3i(static_cast<std::int32_t>(getWord(record + 1)),
                                         static_cast<std::int32_t>(getWord(record + 5)),
                                         static_cast<std::int32_t>(getWord(record + 9)));
    }
    try {
        // Colours are stored per vertex, so the colour indices of a face equal its vertex indices.
        // The copy allocates, hence a try of its own.
        if (header.colors)
            mesh->colorIndices = mesh->faces;
    } catch (const std::exception&) {
        LOG4CXX_ERROR(getLogger(), "Could not allocate memory for reading PLY file");
        return nullptr;
    }
    return mesh.release();
}

// The order matters: a mesh that fails isValid never reaches computeNormals, and the test for
// remaining faces has to follow it because that call can drop some.
Mesh* loadMeshJob(const std::string& path)
{
    std::unique_ptr<Mesh> mesh(loadPLY(path));
    if (!mesh || !mesh->isValid())
        return nullptr;
    if (mesh->normals.size() != mesh->vertices.size())
        computeNormals(*mesh);
    // Faces that use a vertex twice are dropped with the normals: a file of nothing else would
    // show as an empty mesh.
    if (mesh->faces.empty())
        return nullptr;

    // Each iteration touches just its own element, so the threads need no locking.
    auto negateYZ = [](std::vector<Eigen::Vector3d>& points) {
        const long long n = static_cast<long long>(points.size());
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
        for (long long i = 0; i < n; ++i) {
            points[std::size_t(i)].y() = -points[std::size_t(i)].y();
            points[std::size_t(i)].z() = -points[std::size_t(i)].z();
        }
    };
    // Negating two axes is a half turn about x, not a mirroring. The winding of the faces stays
    // right, and the normals can be turned along with the vertices instead of being computed
    // again.
    negateYZ(mesh->vertices);
    negateYZ(mesh->normals);
    // Must come after the negation, which moves the extent in y and z.
    mesh->updateBoundingBox();
    return mesh.release();
}

} // namespace Quendrix
