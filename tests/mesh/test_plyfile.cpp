#include "core/mesh.h"
#include "fifoinplace.h"
#include "logcapture.h"
#include "mesh/plyfile.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

void append(Bytes& bytes, const Bytes& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
}

/// A quad of two triangles with one colour per vertex (the last one unset).
Mesh smallMesh()
{
    Mesh mesh;
    mesh.vertices = {Vector3d(1, 2, 3), Vector3d(0, 0.5, -1), Vector3d(-2, 0, 4), Vector3d(0, 0, 0)};
    mesh.colors = {Vector3d(1, 0.5, 0), Vector3d(0, 0, 1), Vector3d(0.2, 0.6, 1.0 / 255.0),
                   Vector3d(-1, -1, -1)};
    mesh.faces = {Vector3i(0, 1, 2), Vector3i(2, 3, 0)};
    mesh.colorIndices = mesh.faces;
    return mesh;
}

const std::string kColorHeader =
    "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
    "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nelement face 2\n"
    "property list uchar int vertex_indices\nend_header\n";

const Bytes kFaceRecords = {0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                            0x03, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

std::string writeToString(const Mesh& mesh, bool negateYZ, bool rotate, bool* ok = nullptr)
{
    std::ostringstream out(std::ios::binary);
    const bool written = Quendrix::writePLY(mesh, out, negateYZ, rotate);
    if (ok)
        *ok = written;
    return out.str();
}

std::string writeFile(const std::string& name, const std::string& content)
{
    static const std::string dir = QxTest::makeTempDir();
    const std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), std::streamsize(content.size()));
    return path;
}

std::string floatBytes(float value)
{
    unsigned char b[4];
    std::memcpy(b, &value, 4); // the test machine is little-endian like the files
    return std::string(reinterpret_cast<char*>(b), 4);
}

std::string intBytes(std::int32_t value)
{
    unsigned char b[4];
    std::memcpy(b, &value, 4);
    return std::string(reinterpret_cast<char*>(b), 4);
}

/// A file in the writer's layout with the given header lines and raw records.
std::string plyText(const std::vector<std::string>& headerLines, const std::string& data)
{
    std::string text;
    for (const std::string& line : headerLines)
        text += line + "\n";
    return text + data;
}

/// One triangle: vertex records (12 bytes) and one face record.
std::string triangleData(int countByte = 3)
{
    std::string data;
    const float coordinates[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (float c : coordinates)
        data += floatBytes(c);
    data += char(countByte);
    data += intBytes(0) + intBytes(1) + intBytes(2);
    return data;
}

const std::vector<std::string> kTriangleHeader = {"ply",
                                                  "format binary_little_endian 1.0",
                                                  "element vertex 3",
                                                  "property float x",
                                                  "property float y",
                                                  "property float z",
                                                  "element face 1",
                                                  "property list uchar int vertex_indices",
                                                  "end_header"};

std::vector<std::string> replaced(std::vector<std::string> lines, size_t index, const std::string& line)
{
    lines[index] = line;
    return lines;
}

} // namespace

// --- Writing -----------------------------------------------------------------------------------

TEST(PlyWrite, GoldenBytesWithColours)
{
    Bytes expected = bytesOf(kColorHeader);
    append(expected, {
                         0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x40, 0xc0, // 1, -2, -3
                         0xff, 0x7f, 0x00, // 255, 127, 0
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xbf, 0x00, 0x00, 0x80, 0x3f, // 0, -0.5, 1
                         0x00, 0x00, 0xff,                                                       // 0, 0, 255
                         0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0xc0, // -2, -0, -4
                         0x33, 0x99, 0x01,                                                       // 51, 153, 1
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, // 0, -0, -0
                         0x01, 0x01, 0x01, // an unset colour -1 becomes 1
                     });
    append(expected, kFaceRecords);

    bool ok = false;
    const std::string written = writeToString(smallMesh(), true, false, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Bytes(written.begin(), written.end()), expected);
}

TEST(PlyWrite, GoldenBytesWithoutColoursAndTurned)
{
    Mesh mesh = smallMesh();
    mesh.colors.pop_back(); // not one per vertex: written without colour properties
    Bytes expected =
        bytesOf("ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                "property float z\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n");
    // Both flags: (x, y, z) is stored as (x, z, -y).
    append(expected,
           {
               0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00, 0xc0, // 1, 3, -2
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xbf, 0x00, 0x00, 0x00, 0xbf, // 0, -1, -0.5
               0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x80, 0x40, 0x00, 0x00, 0x00, 0x80, // -2, 4, -0
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, // 0, 0, -0
           });
    append(expected, kFaceRecords);
    const std::string written = writeToString(mesh, true, true);
    EXPECT_EQ(Bytes(written.begin(), written.end()), expected);
}

TEST(PlyWrite, CoordinateFlags)
{
    Mesh mesh;
    mesh.vertices = {Vector3d(1, 2, 3)};
    mesh.faces = {Vector3i(0, 0, 0)};
    struct Case
    {
        bool negateYZ, rotate;
        float x, y, z;
    };
    const Case cases[] = {
        {false, false, 1, 2, 3}, {true, false, 1, -2, -3}, {false, true, 1, -3, 2}, {true, true, 1, 3, -2}};
    for (const Case& c : cases) {
        const std::string written = writeToString(mesh, c.negateYZ, c.rotate);
        const std::string header = "end_header\n";
        const size_t data = written.find(header) + header.size();
        EXPECT_EQ(written.substr(data, 12), floatBytes(c.x) + floatBytes(c.y) + floatBytes(c.z))
            << c.negateYZ << c.rotate;
    }
}

TEST(PlyWrite, RefusesEmptyMeshesAndBadStreams)
{
    Mesh noFaces;
    noFaces.vertices = {Vector3d(1, 2, 3)};
    bool ok = true;
    EXPECT_EQ(writeToString(noFaces, true, false, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(writeToString(Mesh(), true, false, &ok), "");
    EXPECT_FALSE(ok);

    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    EXPECT_FALSE(Quendrix::writePLY(smallMesh(), broken, true, false));

    EXPECT_FALSE(Quendrix::savePLY(smallMesh(), QxTest::makeTempDir() + "/missing/folder/mesh.ply", true));
}

TEST(PlyWrite, SaveWritesTheSameBytesAndTruncates)
{
    const std::string path = writeFile("save.tmf", std::string(5000, 'x'));
    ASSERT_TRUE(Quendrix::savePLY(smallMesh(), path, true));
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, writeToString(smallMesh(), true, false));
}

// --- Reading -----------------------------------------------------------------------------------

TEST(PlyRead, RoundTripThroughTheLoadJob)
{
    const Mesh original = smallMesh();
    const std::string path = writeFile("roundtrip.ply", "");
    ASSERT_TRUE(Quendrix::savePLY(original, path, true));

    std::unique_ptr<Mesh> raw(Quendrix::loadPLY(path));
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->vertices.size(), 4u);
    EXPECT_EQ(raw->vertices[0], Vector3d(1, -2, -3)); // as stored: y and z negated
    EXPECT_EQ(raw->faces, original.faces);
    EXPECT_EQ(raw->colorIndices, original.faces);
    ASSERT_EQ(raw->colors.size(), 4u);
    EXPECT_EQ(raw->colors[0], Vector3d(1, 127 / 255.0, 0));
    EXPECT_EQ(raw->colors[3], Vector3d(1, 1, 1) / 255.0);
    EXPECT_TRUE(raw->normals.empty());

    std::unique_ptr<Mesh> loaded(Quendrix::loadMeshJob(path));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->vertices.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(loaded->vertices[i], original.vertices[i]);
    ASSERT_EQ(loaded->normals.size(), 4u);
    EXPECT_EQ(loaded->normalIndices, loaded->faces);
    // The normal of vertex 1 is the normal of face (0, 1, 2), in the original orientation.
    const Vector3d n = (original.vertices[1] - original.vertices[0])
                           .cross(original.vertices[2] - original.vertices[0])
                           .normalized();
    EXPECT_NEAR(loaded->normals[1].dot(n), 1.0, 1e-6);
}

TEST(PlyRead, AcceptedVariants)
{
    // Upper case for the first line, the end line and the colour and alpha lines; an alpha byte
    // per vertex that is dropped; comments.
    std::string data;
    const float coordinates[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (int v = 0; v < 3; ++v) {
        data += floatBytes(coordinates[3 * v]) + floatBytes(coordinates[3 * v + 1]) +
                floatBytes(coordinates[3 * v + 2]);
        data += std::string{char(10 * v), char(20), char(30), char(99)};
    }
    data += char(3) + intBytes(0) + intBytes(1) + intBytes(2);
    const std::string path =
        writeFile("variants.ply", plyText({"PLY", "format binary_little_endian 1.0", "comment made by hand",
                                           "element vertex 3", "property float x", "property float y",
                                           "property float z", "PROPERTY UCHAR RED", "property uchar green",
                                           "property uchar blue", "Property Uchar Alpha", "element face 1",
                                           "property list uchar int vertex_indices", "  END_HEADER  "},
                                          data));
    std::unique_ptr<Mesh> mesh(Quendrix::loadPLY(path));
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->colors.size(), 3u);
    EXPECT_EQ(mesh->colors[2], Vector3d(20, 20, 30) / 255.0);
    EXPECT_EQ(mesh->vertices[2], Vector3d(0, 1, 0));
    EXPECT_EQ(mesh->faces[0], Vector3i(0, 1, 2));
}

TEST(PlyRead, PolygonRecordsAreRefused)
{
    // A quad's count 4 (or any count but 3) in any record refuses the file: reading it as the face
    // (0, 0, 0) lost the face without a word.
    for (const char count : {char(4), char(0), char(2)}) {
        SCOPED_TRACE(int(count));
        std::string twoFaces = triangleData(count) + char(3) + intBytes(2) + intBytes(1) + intBytes(0);
        EXPECT_FALSE(std::unique_ptr<Mesh>(Quendrix::loadPLY(
            writeFile("polygon.ply", plyText(replaced(kTriangleHeader, 6, "element face 2"), twoFaces)))));
        std::string secondWrong = triangleData() + count + intBytes(2) + intBytes(1) + intBytes(0);
        EXPECT_FALSE(std::unique_ptr<Mesh>(Quendrix::loadPLY(
            writeFile("polygon.ply", plyText(replaced(kTriangleHeader, 6, "element face 2"), secondWrong)))));
    }
}

TEST(PlyRead, BrokenAndForeignFilesGiveNull)
{
    const std::string good = plyText(kTriangleHeader, triangleData());
    ASSERT_TRUE(std::unique_ptr<Mesh>(Quendrix::loadPLY(writeFile("good.ply", good))));
    const size_t headerSize = good.size() - triangleData().size();

    struct Case
    {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not a ply", "solid cube\nendsolid\n"},
        {"no end line", plyText({kTriangleHeader.begin(), kTriangleHeader.end() - 1}, "")},
        {"cut in the header", good.substr(0, 40)},
        {"cut in the vertices", good.substr(0, headerSize + 20)},
        {"cut in the faces", good.substr(0, good.size() - 1)},
        {"more vertices than the file holds",
         plyText(replaced(kTriangleHeader, 2, "element vertex 4"), triangleData())},
        {"more faces than the file holds",
         plyText(replaced(kTriangleHeader, 6, "element face 2"), triangleData())},
        {"huge counts", plyText(replaced(replaced(kTriangleHeader, 2, "element vertex 2147483647"), 6,
                                         "element face 2147483647"),
                                triangleData())},
        {"count beyond 32 bits",
         plyText(replaced(kTriangleHeader, 2, "element vertex 4294967299"), triangleData())},
        {"negative count", plyText(replaced(kTriangleHeader, 6, "element face -1"), triangleData())},
        {"count not a number", plyText(replaced(kTriangleHeader, 2, "element vertex three"), triangleData())},
        {"no faces", plyText(replaced(kTriangleHeader, 6, "element face 0"), triangleData())},
        {"no vertices", plyText(replaced(kTriangleHeader, 2, "element vertex 0"), triangleData())},
        {"element line in upper case",
         plyText(replaced(kTriangleHeader, 2, "ELEMENT VERTEX 3"), triangleData())},
        {"ascii",
         plyText(replaced(kTriangleHeader, 1, "format ascii 1.0"), "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n")},
        {"big endian", plyText(replaced(kTriangleHeader, 1, "format binary_big_endian 1.0"), triangleData())},
        {"double coordinates", plyText(replaced(kTriangleHeader, 3, "property double x"), triangleData())},
        {"other vertex property",
         plyText(replaced(kTriangleHeader, 5, "property float z\nproperty float nx"), triangleData())},
        {"unsigned face indices",
         plyText(replaced(kTriangleHeader, 7, "property list uchar uint vertex_indices"), triangleData())},
        {"extra element", plyText(replaced(kTriangleHeader, 7,
                                           "property list uchar int vertex_indices\nelement edge 1\n"
                                           "property int vertex1"),
                                  triangleData() + intBytes(0))},
        {"triangle strips", plyText(replaced(replaced(kTriangleHeader, 6, "element tristrips 1"), 7,
                                             "property list int int vertex_indices"),
                                    triangleData())},
        {"endless first line", std::string(100000, 'p')},
    };
    for (const Case& c : cases) {
        QxTest::LogCapture log;
        std::unique_ptr<Mesh> mesh(Quendrix::loadPLY(writeFile("broken.ply", c.content)));
        EXPECT_FALSE(mesh) << c.name;
        EXPECT_TRUE(log.empty()) << c.name << ": " << log.all();
        EXPECT_FALSE(std::unique_ptr<Mesh>(Quendrix::loadMeshJob(writeFile("broken.ply", c.content))))
            << c.name;
    }
    EXPECT_FALSE(std::unique_ptr<Mesh>(Quendrix::loadPLY(QxTest::makeTempDir() + "/absent.ply")));
}

TEST(PlyRead, OnlyRegularFilesAreRead)
{
    // A FIFO in place of the mesh held the reader until a writer came, and a device would have
    // been read as a mesh: both file types, through the reader and the load job.
    struct Case
    {
        const char* name;
        std::optional<QxTest::NotRegularInPlace::Kind> kind; ///< none: a folder
    };
    const Case cases[] = {
        {"fifo.tmf", QxTest::NotRegularInPlace::Fifo},
        {"fifo.ply", QxTest::NotRegularInPlace::Fifo},
        {"zero.tmf", QxTest::NotRegularInPlace::EndlessDevice},
        {"zero.ply", QxTest::NotRegularInPlace::EndlessDevice},
        {"folder.tmf", std::nullopt},
    };
    const std::string folder = QxTest::makeTempDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        std::optional<QxTest::NotRegularInPlace> inPlace;
        if (c.kind) {
            inPlace.emplace(path, *c.kind);
            ASSERT_TRUE(inPlace->made());
        } else {
            ASSERT_TRUE(std::filesystem::create_directory(path));
        }
        QxTest::LogCapture log;
        EXPECT_FALSE(std::unique_ptr<Mesh>(Quendrix::loadPLY(path)));
        EXPECT_FALSE(std::unique_ptr<Mesh>(Quendrix::loadMeshJob(path)));
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>(2, "Mesh file " + path + " is not a regular file: not read"));
        EXPECT_FALSE(inPlace && inPlace->readerBlocked()) << "the reader waited for a writer on the FIFO";
    }
}

TEST(PlyRead, LoadJobRejectsInvalidMeshes)
{
    // Readable, but a face names a vertex that does not exist.
    std::string data = triangleData();
    data.replace(data.size() - 4, 4, intBytes(7));
    const std::string path = writeFile("invalid.ply", plyText(kTriangleHeader, data));
    std::unique_ptr<Mesh> raw(Quendrix::loadPLY(path));
    ASSERT_TRUE(raw);
    EXPECT_FALSE(raw->isValid());
    EXPECT_FALSE(std::unique_ptr<Mesh>(Quendrix::loadMeshJob(path)));
}

TEST(PlyRead, LoadJobRejectsMeshesLeftWithoutFaces)
{
    // The reader takes faces that use a vertex twice; the normal computation drops them. Nothing
    // but such faces leaves a mesh without any.
    struct Case
    {
        const char* name;
        std::vector<Vector3i> faces;
        bool loads; ///< with the one whole face (0, 1, 2)
    };
    const Case cases[] = {
        {"one face repeats a vertex", {Vector3i(0, 0, 1)}, false},
        {"one face of one vertex", {Vector3i(2, 2, 2)}, false},
        {"every face repeats one", {Vector3i(0, 1, 1), Vector3i(2, 0, 2), Vector3i(1, 2, 1)}, false},
        {"one whole face among them", {Vector3i(0, 1, 1), Vector3i(0, 1, 2)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = triangleData().substr(0, 36); // the three vertex records
        for (const Vector3i& face : c.faces)
            data += char(3) + intBytes(face[0]) + intBytes(face[1]) + intBytes(face[2]);
        const std::string path = writeFile(
            "collapsing.tmf",
            plyText(replaced(kTriangleHeader, 6, "element face " + std::to_string(c.faces.size())), data));
        std::unique_ptr<Mesh> raw(Quendrix::loadPLY(path));
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->faces.size(), c.faces.size());
        std::unique_ptr<Mesh> loaded(Quendrix::loadMeshJob(path));
        if (!c.loads) {
            EXPECT_FALSE(loaded);
            continue;
        }
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->faces, std::vector<Vector3i>{Vector3i(0, 1, 2)});
        EXPECT_EQ(loaded->normals.size(), 3u);
    }
}

TEST(PlyRead, SharedMeshFiles)
{
    QX_REQUIRE_SHARED_DATA("meshes/stanford-bunny.ply");
    // The writer's layout: read in full.
    std::unique_ptr<Mesh> bunny(Quendrix::loadMeshJob(QxTest::sharedDataPath("meshes/stanford-bunny.ply")));
    ASSERT_TRUE(bunny);
    EXPECT_EQ(bunny->vertices.size(), 35947u);
    EXPECT_EQ(bunny->normals.size(), bunny->vertices.size());
    EXPECT_TRUE(bunny->isValid());

    // Triangle strips, and double coordinates: not ours, rejected rather than misread.
    for (const char* name : {"meshes/igea.ply", "meshes/room-scan-1cm.ply"}) {
        const std::string path = QxTest::sharedDataPath(name);
        if (path.empty())
            continue;
        EXPECT_FALSE(std::unique_ptr<Mesh>(Quendrix::loadPLY(path))) << name;
    }
}
