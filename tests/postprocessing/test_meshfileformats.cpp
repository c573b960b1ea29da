// "Save mesh" without the panel: the dialog's filters, the extension a bare name gets, and each
// of the six formats written to real files.
#include "postprocessing/meshfileformats.h"

#include "core/imagefiles.h"
#include "core/memimage.h"
#include "core/mesh.h"
#include "core/progress.h"
#include "mesh/meshnormals.h"
#include "mesh/plyfile.h"

#include "../mesh/meshchecks.h"
#include "meshshapes.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using Eigen::Vector3d;
using Quendrix::Mesh;
using Quendrix::MeshFileFormat;

namespace {

// Counts the progress reports of one save. EachFormatWritesItsFiles only needs to know whether a
// format reports at all, so the two numbers passed in are dropped.
class CountingProgress : public Quendrix::Progress
{
  public:
    bool update(int, int) override
    {
        ++calls;
        return false;
    }
    int calls = 0;
};

/// A coloured sphere with vertex normals, as the export hands it to the writers.
Mesh exportedSphere()
{
    Mesh mesh = QxTest::icosphere(Vector3d(0, 0, 0), 40, 3);
    // Positions run from -40 to 40 on each axis, so the colour channels run from 0 to 1: x = -40
    // gives 0, x = 0 gives 0.5, x = 40 gives 1.
    for (const Vector3d& v : mesh.vertices)
        mesh.colors.push_back((v + Vector3d::Constant(40)) / 80);
    // There is one colour per vertex in the same order, so the faces' vertex indices serve as
    // colour indices too.
    mesh.colorIndices = mesh.faces;
    // Without this step the STL writer refuses the sphere, as the last test in this file shows.
    Quendrix::computeNormals(mesh);
    return mesh;
}

// A set makes the comparison independent of the order in which the folder is listed, and a
// leftover temporary file shows up as an extra name.
std::set<std::string> filesIn(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace

TEST(MeshFileFormats, FiltersInTheDialogsOrder)
{
    // The panel tests pick a filter by its position, so the order matters as much as the wording.
    // Qt separates filters with ";;".
    const QString all = "Stanford polygon file format (*.ply);;Alias Wavefront Object (UV texture)(*.obj);;"
                        "Alias Wavefront Object (vertex colors)(*.obj);;STL file format (no color)(*.stl);;"
                        "VRML file format (*.wrl);;Trellovan mesh format (*.tmf)";
    EXPECT_EQ(all, Quendrix::meshFileFilterString());

    // The three arrays run parallel to the filters. Two filters share "obj", so the extension
    // alone cannot tell those two formats apart.
    const MeshFileFormat formats[] = {
        MeshFileFormat::Ply, MeshFileFormat::ObjTextured, MeshFileFormat::ObjVertexColors,
        MeshFileFormat::Stl, MeshFileFormat::Vrml,        MeshFileFormat::Tmf};
    const char* extensions[] = {"ply", "obj", "obj", "stl", "wrl", "tmf"};
    const bool progress[] = {false, true, true, false, true, false};
    const QStringList filters = Quendrix::meshFileFilters();
    // Stops here on a wrong count, because the loop below indexes six filters.
    ASSERT_EQ(6, filters.size());
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(filters[i].toStdString());
        EXPECT_EQ(formats[i], Quendrix::meshFileFormat(filters[i]));
        EXPECT_EQ(extensions[i], Quendrix::filterExtension(filters[i]));
        EXPECT_EQ(progress[i], Quendrix::showsSaveProgress(formats[i]));
    }
    // An unknown or missing filter gives an empty result and not a default format, which leaves
    // meshFileFormatFor free to go by the path.
    EXPECT_FALSE(Quendrix::meshFileFormat("All files (*)"));
    EXPECT_FALSE(Quendrix::meshFileFormat(""));
}

TEST(MeshFileFormats, BareNameTakesTheSelectedFiltersExtension)
{
    const QString ply = "Stanford polygon file format (*.ply)";
    const QString tmf = "Trellovan mesh format (*.tmf)";
    const QString uvObj = "Alias Wavefront Object (UV texture)(*.obj)";
    struct Case
    {
        QString path, filter, expected;
    };
    // A trailing dot is completed to ".ply" and not doubled, an unknown filter leaves the name
    // bare, and an empty path stays empty, so a cancelled dialog does not turn into a file named
    // ".ply".
    const Case cases[] = {
        {"/home/u/scan", ply, "/home/u/scan.ply"},
        {"/home/u/scan", tmf, "/home/u/scan.tmf"},
        {"/home/u/scan", uvObj, "/home/u/scan.obj"},
        {"/home/u/scan.", ply, "/home/u/scan.ply"},
        {"/home/u/my.scans/scan", ply, "/home/u/my.scans/scan.ply"}, // a dot in a folder is no extension
        {"/home/u/scan.obj", ply, "/home/u/scan.obj"},               // a chosen extension is kept
        {"/home/u/scan.PLY", ply, "/home/u/scan.PLY"},
        {"/home/u/scan", "All files (*)", "/home/u/scan"},
        {"", ply, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Quendrix::withFilterExtension(c.path, c.filter)) << c.path.toStdString();
}

TEST(MeshFileFormats, FormatFollowsTheFilterElseTheExtension)
{
    struct Case
    {
        QString filter, path;
        MeshFileFormat format;
    };
    // An ".obj" path without a known filter could mean either OBJ format and counts as textured. A
    // path with no extension or an unknown one falls back to PLY.
    const Case cases[] = {
        {"VRML file format (*.wrl)", "/u/scan.ply", MeshFileFormat::Vrml}, // the filter decides
        {"Alias Wavefront Object (vertex colors)(*.obj)", "/u/scan.obj", MeshFileFormat::ObjVertexColors},
        {"", "/u/scan.STL", MeshFileFormat::Stl}, // no filter reported: the extension
        {"All files (*)", "/u/scan.tmf", MeshFileFormat::Tmf},
        {"", "/u/scan.obj", MeshFileFormat::ObjTextured},
        {"", "/u/scan", MeshFileFormat::Ply},
        {"", "/u/scan.xyz", MeshFileFormat::Ply},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.format, Quendrix::meshFileFormatFor(c.filter, c.path)) << c.path.toStdString();
}

TEST(MeshFileFormats, EachFormatWritesItsFiles)
{
    const Mesh sphere = exportedSphere();
    const std::string dir = QxTest::makeTempDir();
    struct Case
    {
        MeshFileFormat format;
        const char* name;
        std::set<std::string> files;
    };
    const Case cases[] = {
        {MeshFileFormat::Ply, "scan.ply", {"scan.ply"}},
        {MeshFileFormat::Tmf, "scan.tmf", {"scan.tmf"}},
        {MeshFileFormat::ObjTextured, "textured.obj", {"textured.obj", "textured.mtl", "textured.png"}},
        {MeshFileFormat::ObjVertexColors, "coloured.obj", {"coloured.obj"}},
        {MeshFileFormat::Stl, "scan.stl", {"scan.stl"}},
        {MeshFileFormat::Vrml, "scan.wrl", {"scan.wrl"}},
    };
    // All cases write into one folder, so the expected names add up: after the third case there
    // are five. A file too many is reported in the case that left it.
    std::set<std::string> expectedFiles;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own copy, because writeExportMesh may put another mesh into the
        // pointer it is handed.
        auto mesh = std::make_unique<Mesh>(sphere);
        // Kept for its address alone, to see afterwards whether the pointer still holds the same
        // mesh.
        const Mesh* handed = mesh.get();
        CountingProgress progress;
        std::vector<Quendrix::SaveStage> stages;
        const QString path = QString::fromStdString(dir + "/" + c.name);
        ASSERT_TRUE(Quendrix::writeExportMesh(mesh, path, c.format, &progress,
                                              [&](Quendrix::SaveStage s) { stages.push_back(s); }));
        ASSERT_TRUE(mesh);
        expectedFiles.insert(c.files.begin(), c.files.end());
        EXPECT_EQ(expectedFiles, filesIn(dir));

        const bool textured = c.format == MeshFileFormat::ObjTextured;
        using Stages = std::vector<Quendrix::SaveStage>;
        // The order counts: the texture has to be computed before anything can be written.
        const Stages expectedStages =
            textured ? Stages{Quendrix::SaveStage::ComputingTexture, Quendrix::SaveStage::Writing}
                     : Stages{Quendrix::SaveStage::Writing};
        EXPECT_EQ(expectedStages, stages);
        // The atlas replaces the mesh it was built from; the other formats write what they got.
        EXPECT_EQ(textured, mesh.get() != handed);
        // Ties the table of formats with a progress dialog to what the writers do: a format said
        // to show progress must report at least once, and the others not at all.
        EXPECT_EQ(Quendrix::showsSaveProgress(c.format), progress.calls > 0);
    }

    const std::string ply = QxTest::readFile(dir + "/scan.ply");
    EXPECT_EQ(ply, QxTest::readFile(dir + "/scan.tmf"));
    // Loading by the ".tmf" name also checks that the loader accepts that extension, not just that
    // the bytes match.
    std::unique_ptr<Mesh> loaded(Quendrix::loadMeshJob(dir + "/scan.tmf"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(sphere.vertices.size(), loaded->vertices.size());
    EXPECT_EQ(sphere.colors.size(), loaded->colors.size());

    const std::string obj = QxTest::readFile(dir + "/textured.obj");
    // A reverse search limited to position 0 looks at the start of the text alone, so the result 0
    // means that the file begins with this line.
    EXPECT_EQ(0u, obj.rfind("mtllib ./textured.mtl\n", 0));
    EXPECT_NE(std::string::npos, QxTest::readFile(dir + "/textured.mtl").find("map_Kd textured.png\n"));
    Quendrix::MemImage* png = nullptr;
    ASSERT_TRUE(Quendrix::loadPNG(dir + "/textured.png", &png));
    // loadPNG returns the image through a raw pointer, which is owned from here on.
    std::unique_ptr<Quendrix::MemImage> texture(png);
    EXPECT_GT(texture->width(), 0);

    // Vertex-colour OBJ: six numbers on every vertex line.
    std::istringstream coloured(QxTest::readFile(dir + "/coloured.obj"));
    std::string line;
    size_t vertexLines = 0;
    // The space after "v" keeps out "vn" and "vt" lines, which would spoil the count.
    while (std::getline(coloured, line))
        if (line.rfind("v ", 0) == 0) {
            ++vertexLines;
            // The line is 74 characters with its newline, and getline drops the newline.
            EXPECT_EQ(74u - 1, line.size());
        }
    EXPECT_EQ(sphere.vertices.size(), vertexLines);

    const std::string stl = QxTest::readFile(dir + "/scan.stl");
    // Binary STL has an 80-byte header, a 4-byte face count and 50 bytes per face; 1280 faces
    // would make 64084 bytes. The check also guards the read at offset 80 below.
    ASSERT_EQ(84 + 50 * sphere.faces.size(), stl.size());
    std::uint32_t faceCount = 0;
    std::memcpy(&faceCount, stl.data() + 80, 4);
    EXPECT_EQ(sphere.faces.size(), faceCount);

    QxTest::expectVrmlParses(QxTest::readFile(dir + "/scan.wrl"), sphere.vertices.size(),
                             sphere.faces.size());
}

TEST(MeshFileFormats, WriterFailureKeepsTheEarlierFile)
{
    const std::string dir = QxTest::makeTempDir();
    ASSERT_TRUE(QxTest::writeFile(dir + "/scan.stl", "earlier"));
    // This sphere skips computeNormals, which makes the STL writer fail.
    auto noNormals = std::make_unique<Mesh>(QxTest::icosphere(Vector3d::Zero(), 10, 1));
    EXPECT_FALSE(Quendrix::writeExportMesh(noNormals, QString::fromStdString(dir + "/scan.stl"),
                                           MeshFileFormat::Stl, nullptr));
    EXPECT_EQ("earlier", QxTest::readFile(dir + "/scan.stl"));
    // A null mesh must be refused before any file is created, so the folder still holds just the
    // earlier STL.
    std::unique_ptr<Mesh> none;
    EXPECT_FALSE(Quendrix::writeExportMesh(none, QString::fromStdString(dir + "/x.ply"), MeshFileFormat::Ply,
                                           nullptr));
    EXPECT_EQ(std::set<std::string>{"scan.stl"}, filesIn(dir));
}
