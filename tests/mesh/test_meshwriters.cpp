/*
 * Holds the OBJ, STL and VRML writers to exact expected text or bytes, along with the number
 * formatting that such text relies on. Most tests start from one small fixture, add normals,
 * colours or a texture to it, write it to a string stream and compare the whole output. With the
 * axis flag set, y and z are negated on output, which is why the expected strings contain negative
 * zeros. Other tests give the writers unusable meshes, colliding file names or absent streams and
 * check what is refused, logged and left unwritten. Longer strips exercise column padding and
 * progress steps.
 */
#include "core/imagefiles.h"
#include "core/mesh.h"
#include "core/progress.h"
#include "core/typedimage.h"
#include "logcapture.h"
#include "mesh/numberformat.h"
#include "mesh/objfile.h"
#include "mesh/stlfile.h"
#include "mesh/vrmlfile.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;

namespace {

/// Two triangles over four vertices; the last vertex has a large z to show the exponent.
Mesh fixture()
{
    Mesh mesh;
    // The values exercise sign and rounding: with y and z negated, -0.25 becomes +2.500e-001 and
    // 1234567 becomes -1.235e+006.
    mesh.vertices = {Vector3d(0, 0, 0), Vector3d(1.5, 0, 0), Vector3d(1.5, 2, -0.25),
                     Vector3d(0, 2, 1234567)};
    mesh.faces = {Vector3i(0, 1, 2), Vector3i(0, 2, 3)};
    return mesh;
}

void addNormals(Mesh& mesh)
{
    // The third normal differs from the rest but still has unit length, so a normal written for
    // the wrong vertex shows in the expected output.
    mesh.normals = {Vector3d(0, 0, 1), Vector3d(0, 0, 1), Vector3d(0, 0.6, 0.8), Vector3d(0, 0, 1)};
    mesh.normalIndices = mesh.faces;
}

void addColors(Mesh& mesh)
{
    // Four different colours, so an exchange of two vertices would be noticed. The grey has no
    // exact byte value, but the writers print it as 0.5.
    mesh.colors = {Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(0, 0, 1), Vector3d(0.5, 0.5, 0.5)};
    mesh.colorIndices = mesh.faces;
}

void addTexture(Mesh& mesh)
{
    // The value 0.75 is unequal to its complement, so it reveals whether the second coordinate is
    // flipped on output.
    mesh.texCoords = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(1, 0.75, 0), Vector3d(0, 1, 0)};
    mesh.texCoordIndices = mesh.faces;
    auto* image = new Quendrix::TypedImage<unsigned char>(5121, 2, 2, 1, 3);
    const unsigned char pixels[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
    // The 2 x 2 image with three channels takes exactly the 12 bytes of the array, and its four
    // pixels all differ.
    std::memcpy(image->pixels(), pixels, sizeof(pixels));
    mesh.setTexture(image);
}

// Expected lines for negated y and z. Negating 0 gives -0, whose sign is printed, while x keeps
// its plus. Each number takes 11 characters, so a line has 38 with its line break.
const std::string kPlainVertices = "v +0.000e+000 -0.000e+000 -0.000e+000\n"
                                   "v +1.500e+000 -0.000e+000 -0.000e+000\n"
                                   "v +1.500e+000 -2.000e+000 +2.500e-001\n"
                                   "v +0.000e+000 -2.000e+000 -1.235e+006\n";

// Normals are negated in y and z like the positions, so they keep fitting the surface.
const std::string kNormalLines = "vn +0.000e+000 -0.000e+000 -1.000e+000\n"
                                 "vn +0.000e+000 -0.000e+000 -1.000e+000\n"
                                 "vn +0.000e+000 -6.000e-001 -8.000e-001\n"
                                 "vn +0.000e+000 -0.000e+000 -1.000e+000\n";

using QxTest::readFile;

// Writes a mesh without companion streams, which suits meshes that have no texture. The result of
// the writer is handed back through ok if the caller wants it.
std::string objText(const Mesh& mesh, bool negateYZ, bool* ok = nullptr)
{
    std::ostringstream out;
    const bool written = Quendrix::writeOBJ(mesh, out, "", "", nullptr, nullptr, negateYZ, nullptr);
    if (ok)
        *ok = written;
    return out.str();
}

// Keeps the reported steps in the order they arrive, so that a test can compare the whole
// sequence.
class RecordingProgress : public Quendrix::Progress
{
  public:
    bool update(int value, int maximum) override
    {
        calls.emplace_back(value, maximum);
        return true; // cancelling is not offered by the writers
    }
    std::vector<std::pair<int, int>> calls;
};

/// A strip of count vertices (count - 2 triangles).
Mesh strip(int count)
{
    Mesh mesh;
    // The integer division puts two vertices on each x: (0, 0), (0, 1), (1, 0), (1, 1) and so on.
    for (int i = 0; i < count; ++i)
        mesh.vertices.push_back(Vector3d(i / 2, i % 2, 0));
    // Odd triangles swap their last two corners, which keeps the winding the same along the strip:
    // (0, 1, 2) is followed by (1, 3, 2). Fewer than three vertices give no faces.
    for (int i = 0; i + 2 < count; ++i)
        mesh.faces.push_back(i % 2 ? Vector3i(i, i + 2, i + 1) : Vector3i(i, i + 1, i + 2));
    return mesh;
}

} // namespace

TEST(NumberFormat, ExponentFormHasThreeExponentDigitsAndFixedWidth)
{
    // 9.9996 does not fit three decimals and rounds up to 10, which moves the exponent to 1.
    // Infinity has no exponent and is filled with blanks on the left to the same 11 characters.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.5, "+1.500e+000"},    {-0.25, "-2.500e-001"},
        {0.0, "+0.000e+000"},    {-0.0, "-0.000e+000"},
        {1e-300, "+1.000e-300"}, {-1.23456e200, "-1.235e+200"},
        {9.9996, "+1.000e+001"}, {std::numeric_limits<double>::infinity(), "       +inf"}};
    for (const auto& c : cases) {
        // One character more than the field, all zero, so the text is terminated even if only the
        // field itself is filled.
        char text[Quendrix::kExponentFieldWidth + 1] = {};
        Quendrix::formatExponent(c.first, text);
        EXPECT_EQ(c.second, std::string(text)) << c.first;
    }
}

TEST(NumberFormat, GeneralFormMatchesStreamNotationWithThreeExponentDigits)
{
    // Six significant digits are kept, so 1234567 is rounded to 1.23457e+006 while 123456 stays
    // whole. Small numbers change to the exponent form between 0.0001 and 0.00001.
    const std::vector<std::pair<double, std::string>> cases = {{0.000000123, "1.23e-007"},
                                                               {-0.0, "-0"},
                                                               {1.5, "1.5"},
                                                               {0.0001, "0.0001"},
                                                               {0.00001, "1e-005"},
                                                               {123456, "123456"},
                                                               {1234567, "1.23457e+006"},
                                                               {1.0 / 3.0, "0.333333"},
                                                               {2e100, "2e+100"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.second, Quendrix::formatGeneral(c.first)) << c.first;
}

TEST(ObjWriter, GoldenTextOfEachUntexturedVariant)
{
    Mesh plain = fixture();
    Mesh normals = fixture();
    addNormals(normals);
    Mesh colors = fixture();
    addColors(colors);
    struct Case
    {
        const char* name;
        const Mesh* mesh;
        std::string expected;
    };
    // OBJ counts vertices from 1, so face (0, 1, 2) becomes 1, 2, 3. The slashes stay when a
    // corner has no texture coordinate or normal. Colours follow the position on the vertex line
    // and leave the faces unchanged.
    const std::vector<Case> cases = {
        {"plain", &plain, kPlainVertices + "f 1// 2// 3//\nf 1// 3// 4//\n"},
        {"normals", &normals, kPlainVertices + kNormalLines + "f 1//1 2//2 3//3\nf 1//1 3//3 4//4\n"},
        {"colours", &colors,
         "v +0.000e+000 -0.000e+000 -0.000e+000 +1.000e+000 +0.000e+000 +0.000e+000\n"
         "v +1.500e+000 -0.000e+000 -0.000e+000 +0.000e+000 +1.000e+000 +0.000e+000\n"
         "v +1.500e+000 -2.000e+000 +2.500e-001 +0.000e+000 +0.000e+000 +1.000e+000\n"
         "v +0.000e+000 -2.000e+000 -1.235e+006 +5.000e-001 +5.000e-001 +5.000e-001\n"
         "f 1// 2// 3//\nf 1// 3// 4//\n"}};
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(c.expected, objText(*c.mesh, true, &ok)) << c.name;
        EXPECT_TRUE(ok) << c.name;
    }
}

TEST(ObjWriter, NumbersDoNotFollowTheProcessLocale)
{
    QxTest::DecimalCommaLocale comma;
    // Without such a locale the comparison would pass for the wrong reason, so the test is
    // skipped.
    if (!comma.available())
        GTEST_SKIP() << "no decimal-comma locale installed";
    EXPECT_EQ(kPlainVertices + "f 1// 2// 3//\nf 1// 3// 4//\n", objText(fixture(), true));
}

TEST(ObjWriter, CornersArePaddedToTheDigitsOfTheVertexCount)
{
    // Padded with blanks before each corner, not with leading zeros, which importers misread.
    for (int count : {9, 10, 100, 150}) {
        Mesh mesh = strip(count);
        const std::string text = objText(mesh, false);
        // The width follows the vertex count, which is also the highest index because counting
        // starts at 1: 9 vertices need one digit, 10 need two.
        const int digits = count >= 100 ? 3 : (count >= 10 ? 2 : 1);
        const std::string pad(size_t(digits - 1), ' ');
        const std::string firstFace = "f " + pad + "1// " + pad + "2// " + pad + "3//\n";
        // The search includes the preceding line break so that it finds the start of a line;
        // adding 1 steps over it.
        const size_t faces = text.find("\nf ") + 1;
        EXPECT_EQ(firstFace, text.substr(faces, firstFace.size())) << count;
        // A face line has "f ", three corners of digits + 2 characters, two separators and a line
        // break: 11 + 3 × digits. Ten vertices give 10 × 38 + 8 × 17 = 516 characters.
        EXPECT_EQ(size_t(count) * 38 + size_t(count - 2) * size_t(11 + 3 * digits), text.size()) << count;
        if (count == 100) {
            // The last triangle starts at the odd index 97 and so is (97, 99, 98), written from 1
            // as 98, 100, 99.
            EXPECT_NE(std::string::npos, text.find("f  98// 100//  99//\n"));
        }
    }
    // Each corner keeps the width of all its fields: "v/t/n" of 10 vertices takes 3 × 2 + 2.
    Mesh textured = strip(10);
    textured.normals.assign(10, Vector3d(0, 0, 1));
    textured.normalIndices = textured.faces;
    textured.texCoords.assign(10, Vector3d(0.5, 0.5, 0));
    textured.texCoordIndices = textured.faces;
    std::ostringstream obj, mtl, png;
    // A single pixel is enough to make the mesh count as textured, which brings in texture
    // coordinates, material and image.
    textured.setTexture(new Quendrix::TypedImage<unsigned char>(5121, 1, 1, 1, 3));
    ASSERT_TRUE(Quendrix::writeOBJ(textured, obj, "png", "strip", &mtl, &png, false, nullptr));
    EXPECT_NE(std::string::npos,
              obj.str().find("\nf    1/1/1    2/2/2    3/3/3\nf    2/2/2    4/4/4    3/3/3\n"));
    // The corner of vertex 10 fills the eight characters by itself, so only the separating blank
    // stands before it.
    EXPECT_NE(std::string::npos, obj.str().find("\nf    8/8/8 10/10/10    9/9/9\n"));
}

TEST(ObjWriter, TexturedSaveWritesMaterialAndTextureBesideTheMesh)
{
    const std::string dir = QxTest::makeTempDir();
    // Both rounds save to the same path, so the second one also replaces the three files of the
    // first.
    for (bool withNormals : {false, true}) {
        Mesh mesh = fixture();
        addColors(mesh); // colours are not written for a textured mesh
        addTexture(mesh);
        if (withNormals)
            addNormals(mesh);
        const std::string path = dir + "/scan.obj";
        ASSERT_TRUE(Quendrix::saveOBJ(mesh, path, true, nullptr, true));

        // The second texture coordinate is written as 1 minus its value: 0.75 becomes 2.500e-001
        // and 0 becomes 1.
        const std::string texCoords =
            "vt +0.000e+000 +1.000e+000\nvt +1.000e+000 +1.000e+000\nvt +1.000e+000 +2.500e-001\n"
            "vt +0.000e+000 +0.000e+000\n";
        // With normals a corner names position, texture coordinate and normal; without them the
        // last slash remains with nothing behind it.
        const std::string faces = withNormals ? "f 1/1/1 2/2/2 3/3/3\nf 1/1/1 3/3/3 4/4/4\n"
                                              : "f 1/1/ 2/2/ 3/3/\nf 1/1/ 3/3/ 4/4/\n";
        // The faces use the one material, so that importers bind its texture.
        EXPECT_EQ("mtllib ./scan.mtl\n" + kPlainVertices + (withNormals ? kNormalLines : "") + texCoords +
                      "usemtl material_0\n" + faces,
                  readFile(path));
        EXPECT_EQ("newmtl material_0\nKa 0.200000 0.200000 0.200000\nKd 1.000000 1.000000 1.000000\n"
                  "Ks 1.000000 1.000000 1.000000\nTr 1.000000\nillum 2\nNs 0.000000\nmap_Kd scan.png\n",
                  readFile(dir + "/scan.mtl"));

        Quendrix::MemImage* loaded = nullptr;
        ASSERT_TRUE(Quendrix::loadPNG(dir + "/scan.png", &loaded));
        // The loader hands back a raw pointer, which is owned here from now on.
        std::unique_ptr<Quendrix::MemImage> png(loaded);
        ASSERT_EQ(2, png->width());
        ASSERT_EQ(2, png->height());
        ASSERT_EQ(3, png->channels());
        // The pixel rows are stored in their original order; only the coordinates in the mesh file
        // are flipped.
        EXPECT_EQ(0, std::memcmp(mesh.texture->pixels(), png->data(), 12));
    }
}

TEST(ObjWriter, TexturedNameOfItsOwnCompanionIsRefused)
{
    const std::string dir = QxTest::makeTempDir();
    // Files with the companions' names exist beforehand, so the test can tell a refusal from a
    // save that overwrote them.
    ASSERT_TRUE(QxTest::writeFile(dir + "/scan.png", "a picture"));
    ASSERT_TRUE(QxTest::writeFile(dir + "/scan.mtl", "a material"));
    Mesh mesh = fixture();
    addTexture(mesh);
    // The comparison ignores upper and lower case, so scan.PNG is refused although a
    // case-sensitive folder would keep it apart from scan.png.
    for (const char* name : {"scan.png", "scan.mtl", "scan.PNG", "other.Mtl"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Quendrix::objCompanionsCollide(dir + "/" + name));
        QxTest::LogCapture log;
        EXPECT_FALSE(Quendrix::saveOBJ(mesh, dir + "/" + name, true, nullptr, true));
        EXPECT_TRUE(log.hasError("Cannot write textured .obj mesh")) << log.all();
        EXPECT_EQ("a picture", readFile(dir + "/scan.png"));
        EXPECT_EQ("a material", readFile(dir + "/scan.mtl"));
        // Still just the two files: the refused save left neither a mesh nor a temporary behind.
        EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(dir),
                                   std::filesystem::directory_iterator()));
    }
    // Only the last extension decides, so scan.png.obj is accepted, and so is a plain "png"
    // without a dot.
    for (const char* name : {"scan.obj", "scan", "scan.png.obj", "png"})
        EXPECT_FALSE(Quendrix::objCompanionsCollide(dir + "/" + name)) << name;
    // The extension of the file name is exchanged, while the dot in the folder's name is left
    // alone.
    const Quendrix::ObjCompanionPaths companions = Quendrix::objCompanionPaths("/a.b/scan.obj");
    EXPECT_EQ("/a.b/scan.mtl", companions.mtl);
    EXPECT_EQ("/a.b/scan.png", companions.png);
}

TEST(ObjWriter, TexturedRequestWithoutImageWritesAPlainFileOnly)
{
    const std::string dir = QxTest::makeTempDir();
    Mesh mesh = fixture();
    addTexture(mesh);
    // The texture coordinates stay in the mesh but the image is gone. The writer then takes the
    // plain form, without vt lines, material or companions.
    mesh.setTexture(nullptr);
    ASSERT_TRUE(Quendrix::saveOBJ(mesh, dir + "/bare.obj", true, nullptr, true));
    EXPECT_EQ(kPlainVertices + "f 1// 2// 3//\nf 1// 3// 4//\n", readFile(dir + "/bare.obj"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/bare.mtl"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/bare.png"));
}

TEST(ObjWriter, MissingCompanionStreamsAreReported)
{
    Mesh mesh = fixture();
    addTexture(mesh);
    {
        QxTest::LogCapture log;
        std::ostringstream obj;
        // The mesh has a texture, so a material stream is required, and the missing one is an
        // error rather than a reason to write a plain mesh.
        EXPECT_FALSE(Quendrix::writeOBJ(mesh, obj, "png", "scan", nullptr, nullptr, true, nullptr));
        EXPECT_TRUE(log.hasError("Tried to write textured .obj mesh without .mtl file"));
    }
    {
        QxTest::LogCapture log;
        std::ostringstream obj;
        std::ostringstream mtl;
        EXPECT_FALSE(Quendrix::writeOBJ(mesh, obj, "png", "scan", &mtl, nullptr, true, nullptr));
        EXPECT_TRUE(log.hasError("Tried to write textured .obj mesh without texture image file"));
        // The material had already been written when the absent image stream was noticed, so a
        // failed call can leave text in the streams it was given.
        EXPECT_NE(std::string::npos, mtl.str().find("map_Kd scan.png\n"));
    }
}

TEST(MeshWriters, RefuseEmptyOrInconsistentMeshesWithoutWritingAnything)
{
    struct Case
    {
        const char* name;
        Mesh mesh;
    };
    std::vector<Case> cases;
    cases.push_back({"no faces", fixture()});
    cases.back().mesh.faces.clear();
    cases.push_back({"no vertices", Mesh()});
    cases.push_back({"vertex index out of range", fixture()});
    // Four vertices allow the indices 0 to 3, so 4 is the first one beyond the end.
    cases.back().mesh.faces[1] = Vector3i(0, 2, 4);
    cases.push_back({"negative vertex index", fixture()});
    cases.back().mesh.faces[0] = Vector3i(-1, 1, 2);
    for (Case& c : cases) {
        // STL also refuses meshes without normals. Adding them here leaves the faces or vertices
        // as the reason for the refusal.
        addNormals(c.mesh);
        std::ostringstream obj;
        std::ostringstream stl;
        std::ostringstream vrml;
        EXPECT_FALSE(Quendrix::writeOBJ(c.mesh, obj, "", "", nullptr, nullptr, true, nullptr)) << c.name;
        EXPECT_FALSE(Quendrix::writeSTL(c.mesh, stl, true)) << c.name;
        EXPECT_FALSE(Quendrix::writeVRML(c.mesh, vrml, true, nullptr)) << c.name;
        EXPECT_TRUE(obj.str().empty() && stl.str().empty() && vrml.str().empty()) << c.name;
    }

    // Attribute arrays that do not fit the vertices would give lines naming missing entries.
    std::vector<Case> objCases;
    objCases.push_back({"too few normals", fixture()});
    addNormals(objCases.back().mesh);
    // Three normals remain for four vertices, while the indices still name the fourth.
    objCases.back().mesh.normals.pop_back();
    objCases.push_back({"normal index out of range", fixture()});
    addNormals(objCases.back().mesh);
    objCases.back().mesh.normalIndices[0] = Vector3i(0, 1, 7);
    objCases.push_back({"too few colours", fixture()});
    addColors(objCases.back().mesh);
    // Two colours remain for four vertices, so some vertex lines would have none to print.
    objCases.back().mesh.colors.resize(2);
    objCases.push_back({"texture coordinate index out of range", fixture()});
    addTexture(objCases.back().mesh);
    // The indices 0 to 3 exist, so 4 points just past the last texture coordinate.
    objCases.back().mesh.texCoordIndices[1] = Vector3i(0, 1, 4);
    for (Case& c : objCases) {
        QxTest::LogCapture log;
        std::ostringstream obj;
        std::ostringstream mtl;
        std::ostringstream png;
        // All three streams are supplied, so the refusal comes from the mesh itself. It has to
        // happen before any companion is begun, as the next check demands empty output from each.
        EXPECT_FALSE(Quendrix::writeOBJ(c.mesh, obj, "png", "scan", &mtl, &png, true, nullptr)) << c.name;
        EXPECT_TRUE(obj.str().empty() && mtl.str().empty() && png.str().empty()) << c.name;
        EXPECT_TRUE(log.hasError("Cannot write .obj mesh")) << c.name;
    }
}

namespace {

// Lowest byte first, as binary STL stores numbers whatever the machine's own order: 2 becomes the
// bytes 2, 0, 0, 0.
std::string u32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char((v >> (8 * i)) & 0xff);
    return s;
}

std::string f32(float v)
{
    uint32_t bits;
    // Copying the bits keeps the exact float, including the sign of -0.0f, which a comparison of
    // values would overlook.
    std::memcpy(&bits, &v, 4);
    return u32(bits);
}

// Three floats give 12 bytes, the size of one normal or one corner in a facet record.
std::string vec(float x, float y, float z)
{
    return f32(x) + f32(y) + f32(z);
}

} // namespace

TEST(StlWriter, GoldenBytesWithFacetNormalsAndNegatedAxes)
{
    Mesh mesh = fixture();
    addNormals(mesh);
    std::ostringstream out(std::ios::binary);
    ASSERT_TRUE(Quendrix::writeSTL(mesh, out, true));

    // Face 0: normals (0,0,1), (0,0,1), (0,.6,.8) sum to (0, .6, 2.8).
    const double length = std::sqrt(0.36 + 2.8 * 2.8);
    // A binary STL starts with an 80-byte header, zero here, followed by the number of triangles.
    std::string expected(80, '\0');
    expected += u32(2);
    // The facet normal is the normalised sum of the corner normals, negated in y and z: with a
    // length of about 2.864 it is (0, -0.210, -0.978). With three corners and two closing zero
    // bytes a record takes 50 bytes.
    expected += vec(0.0f, float(-0.6 / length), float(-2.8 / length)) + vec(0, -0.0f, -0.0f) +
                vec(1.5f, -0.0f, -0.0f) + vec(1.5f, -2.0f, 0.25f) + std::string(2, '\0');
    // Face 1 uses vertices 0, 2 and 3, whose normals have the same sum as those of face 0, so the
    // facet normal repeats.
    expected += vec(0.0f, float(-0.6 / length), float(-2.8 / length)) + vec(0, -0.0f, -0.0f) +
                vec(1.5f, -2.0f, 0.25f) + vec(0.0f, -2.0f, -1234567.0f) + std::string(2, '\0');
    EXPECT_EQ(expected, out.str());
}

TEST(StlWriter, FacetNormalCases)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        Vector3d normal; // given to every vertex
        bool withIndices;
        Vector3d expected;
    };
    // In the first case the sum (0, 1.8, 2.4) has length 3 and gives (0, 0.6, 0.8) again. A sum
    // that cannot be normalised, being zero or not finite, is written as a zero vector, and so is
    // the normal when there are no index triples.
    const std::vector<Case> cases = {{"equal normals", Vector3d(0, 0.6, 0.8), true, Vector3d(0, 0.6, 0.8)},
                                     {"zero sum", Vector3d(0, 0, 0), true, Vector3d(0, 0, 0)},
                                     {"not finite", Vector3d(nan, 0, 1), true, Vector3d(0, 0, 0)},
                                     {"infinite", Vector3d(inf, 0, 0), true, Vector3d(0, 0, 0)},
                                     {"no normal triples", Vector3d(0, 0, 1), false, Vector3d(0, 0, 0)}};
    for (const Case& c : cases) {
        Mesh mesh = fixture();
        // One normal per vertex meets the writer's requirement, so the case without index triples
        // is still written.
        mesh.normals.assign(mesh.vertices.size(), c.normal);
        if (c.withIndices)
            mesh.normalIndices = mesh.faces;
        std::ostringstream out(std::ios::binary);
        ASSERT_TRUE(Quendrix::writeSTL(mesh, out, false)) << c.name;
        const std::string bytes = out.str();
        // 80 bytes of header and 4 for the count make 84, and two facets add 50 each. The first
        // facet's normal therefore starts at byte 84.
        ASSERT_EQ(84u + 2 * 50u, bytes.size());
        EXPECT_EQ(vec(float(c.expected.x()), float(c.expected.y()), float(c.expected.z())),
                  bytes.substr(84, 12))
            << c.name;
    }
}

TEST(StlWriter, MeshWithoutOneNormalPerVertexIsRefused)
{
    Mesh mesh = fixture();
    std::ostringstream out(std::ios::binary);
    // Normals absent altogether are refused, unlike normals without index triples, which give zero
    // facet normals.
    EXPECT_FALSE(Quendrix::writeSTL(mesh, out, true));
    EXPECT_TRUE(out.str().empty());

    const std::string dir = QxTest::makeTempDir();
    addNormals(mesh);
    EXPECT_TRUE(Quendrix::saveSTL(mesh, dir + "/part.stl", true));
    EXPECT_EQ(84u + 2 * 50u, readFile(dir + "/part.stl").size());
    // The folder does not exist, so the save reports failure instead of creating it.
    EXPECT_FALSE(Quendrix::saveSTL(mesh, dir + "/missing/part.stl", true));
}

namespace {

// The expected file is split into blocks so that the colour block can be left out while everything
// around it stays the same.
const std::string kVrmlHead =
    "#VRML V2.0 utf8\nNavigationInfo {\ntype [ \"EXAMINE\", \"ANY\" ]\n}\nTransform {\nscale 1 1 1\n"
    "translation 0 0 0\nchildren\n[\nShape\n{\ngeometry IndexedFaceSet\n{\ncreaseAngle .5\nsolid FALSE\n"
    "coord Coordinate\n{\npoint\n[\n";
// VRML uses the short number form, in which a negated zero appears as -0. Each entry ends with a
// comma, the last one included.
const std::string kVrmlPoints = "0 -0 -0,\n1.5 -0 -0,\n1.5 -2 0.25,\n0 -2 -1.23457e+006,\n]\n}\n";
const std::string kVrmlColors = "color Color\n{\ncolor\n[\n1 0 0,\n0 1 0,\n0 0 1,\n0.5 0.5 0.5,\n]\n}\n";
// Indices count from 0, unlike those in OBJ, and -1 closes each face.
const std::string kVrmlIndices = "coordIndex\n[\n0,1,2,-1,\n0,2,3,-1,\n]\n}\n";
const std::string kVrmlTail =
    "appearance Appearance\n{\nmaterial Material\n{\nambientIntensity 0.2\ndiffuseColor 0.9 0.9 0.9\n"
    "specularColor .1 .1 .1\nshininess .5\n}\n}\n}\n]\n}\n";

} // namespace

TEST(VrmlWriter, GoldenTextWithAndWithoutColours)
{
    Mesh colored = fixture();
    addColors(colored);
    Mesh partly = fixture();
    addColors(partly);
    // Three colours for four vertices: the mesh is still written, just without colours, whereas
    // the OBJ writer refuses such a mesh.
    partly.colors.pop_back(); // colours for only some vertices: no colour block
    const std::vector<std::pair<const Mesh*, std::string>> cases = {
        {&colored, kVrmlHead + kVrmlPoints + kVrmlColors + kVrmlIndices + kVrmlTail},
        {&partly, kVrmlHead + kVrmlPoints + kVrmlIndices + kVrmlTail}};
    // The test goes on even if no such locale is installed, since the expected text is the same
    // either way.
    QxTest::DecimalCommaLocale comma; // numbers must not follow the process locale
    for (const auto& c : cases) {
        std::ostringstream out;
        ASSERT_TRUE(Quendrix::writeVRML(*c.first, out, true, nullptr));
        EXPECT_EQ(c.second, out.str());
    }
}

TEST(MeshWriters, ProgressCountsEveryHundredElementsAndEndsAtTheTotal)
{
    // 150 vertices and 148 faces: total 2 for OBJ, (148 + 300) / 100 = 4 for VRML.
    Mesh mesh = strip(150);
    RecordingProgress objProgress;
    std::ostringstream obj;
    ASSERT_TRUE(Quendrix::writeOBJ(mesh, obj, "", "", nullptr, nullptr, false, &objProgress));
    const std::vector<std::pair<int, int>> objCalls = {{0, 2}, {1, 2}, {2, 2}, {3, 2}};
    EXPECT_EQ(objCalls, objProgress.calls);

    // A new recorder starts empty, so the calls show that this writer counts from 0 by itself.
    RecordingProgress vrmlProgress;
    std::ostringstream vrml;
    ASSERT_TRUE(Quendrix::writeVRML(mesh, vrml, false, &vrmlProgress));
    // Points at 0 and 100, faces at 0 and 100 (no colours), then the final step to the total.
    const std::vector<std::pair<int, int>> vrmlCalls = {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}};
    EXPECT_EQ(vrmlCalls, vrmlProgress.calls);
}
