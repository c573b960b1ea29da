// "Save mesh" as other programs read it: each saved format loaded with a general-purpose importer
// (Assimp, a test-only dependency), which must find the same vertices, faces and colours and bind
// the textured OBJ's texture; the VRML, which that importer does not read, by its IndexedFaceSet.
#include "postprocessing/meshfileformats.h"

#include "core/imagefiles.h"
#include "core/memimage.h"
#include "core/mesh.h"
#include "mesh/meshnormals.h"

#include "../mesh/meshchecks.h"
#include "meshshapes.h"
#include "testing.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using Eigen::Vector3d;
using Quendrix::Mesh;
using Quendrix::MeshFileFormat;

namespace {

/// A coloured sphere with vertex normals, as the export hands it to the writers.
Mesh exportedSphere()
{
    Mesh mesh = QxTest::icosphere(Vector3d(0, 0, 0), 40, 3);
    for (const Vector3d& v : mesh.vertices)
        mesh.colors.push_back((v + Vector3d::Constant(40)) / 80);
    mesh.colorIndices = mesh.faces;
    Quendrix::computeNormals(mesh);
    return mesh;
}

/// The vertex of written whose position (as the file holds it: y and z negated) lies nearest to
/// p, and how far away it is.
std::pair<size_t, double> nearestWritten(const Mesh& written, const Vector3d& p)
{
    const Vector3d stored(p.x(), -p.y(), -p.z());
    size_t best = 0;
    double distance = 1e300;
    for (size_t i = 0; i < written.vertices.size(); ++i) {
        const double d = (written.vertices[i] - stored).norm();
        if (d < distance) {
            distance = d;
            best = i;
        }
    }
    return {best, distance};
}

/// Positions that appear in the mesh, with a representative vertex each (an atlas splits
/// vertices along its seams).
std::map<std::array<double, 3>, size_t> distinctPositions(const Mesh& mesh)
{
    std::map<std::array<double, 3>, size_t> positions;
    for (size_t i = 0; i < mesh.vertices.size(); ++i)
        positions.emplace(
            std::array<double, 3>{mesh.vertices[i].x(), mesh.vertices[i].y(), mesh.vertices[i].z()}, i);
    return positions;
}

struct Imported
{
    std::set<size_t> positions;            ///< representatives of the written positions found
    std::multiset<std::set<size_t>> faces; ///< each face as the representatives of its corners
    size_t coloredVertices = 0;
    double worstColor = 0;    ///< largest channel difference to the written colour
    double worstPosition = 0; ///< largest distance to the written position (mm)
};

/// What the importer's scene holds, in terms of the written mesh.
Imported compare(const aiScene& scene, const Mesh& written)
{
    const auto distinct = distinctPositions(written);
    auto representative = [&](size_t i) {
        const Vector3d& v = written.vertices[i];
        return distinct.at({v.x(), v.y(), v.z()});
    };
    Imported result;
    for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
        const aiMesh& mesh = *scene.mMeshes[m];
        std::vector<size_t> match(mesh.mNumVertices);
        for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
            const aiVector3D& p = mesh.mVertices[v];
            const auto [nearest, distance] = nearestWritten(written, Vector3d(p.x, p.y, p.z));
            match[v] = representative(nearest);
            result.positions.insert(match[v]);
            result.worstPosition = std::max(result.worstPosition, distance);
            if (mesh.HasVertexColors(0)) {
                const aiColor4D& c = mesh.mColors[0][v];
                const Vector3d& expected = written.colors[nearest];
                result.worstColor = std::max({result.worstColor, std::abs(c.r - expected.x()),
                                              std::abs(c.g - expected.y()), std::abs(c.b - expected.z())});
                ++result.coloredVertices;
            }
        }
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            std::set<size_t> corners;
            for (unsigned k = 0; k < mesh.mFaces[f].mNumIndices; ++k)
                corners.insert(match[mesh.mFaces[f].mIndices[k]]);
            result.faces.insert(corners);
        }
    }
    return result;
}

std::multiset<std::set<size_t>> writtenFaces(const Mesh& written)
{
    const auto distinct = distinctPositions(written);
    std::multiset<std::set<size_t>> faces;
    for (const Eigen::Vector3i& f : written.faces) {
        std::set<size_t> corners;
        for (int k = 0; k < 3; ++k) {
            const Vector3d& v = written.vertices[size_t(f[k])];
            corners.insert(distinct.at({v.x(), v.y(), v.z()}));
        }
        faces.insert(corners);
    }
    return faces;
}

/// The lines of the VRML block that starts with "name\n[\n".
std::vector<std::string> vrmlBlock(const std::string& text, const std::string& name)
{
    std::vector<std::string> lines;
    const size_t start = text.find("\n" + name + "\n[\n");
    if (start == std::string::npos)
        return lines;
    std::istringstream in(text.substr(start + name.size() + 4));
    for (std::string line; std::getline(in, line) && line != "]";)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(MeshFilesElsewhere, AnImporterFindsWhatWasSaved)
{
    const Mesh sphere = exportedSphere();
    const std::string dir = QxTest::makeTempDir();
    struct Case
    {
        MeshFileFormat format;
        const char* name;
        const char* hint;   // read from memory with this format hint; none: from the file
        bool colors;        // the format carries vertex colours
        double positionTol; // mm: floats, or the OBJ's four significant digits
    };
    const Case cases[] = {
        {MeshFileFormat::Ply, "scan.ply", nullptr, true, 1e-5},
        {MeshFileFormat::Tmf, "scan.tmf", "ply", true, 1e-5},
        {MeshFileFormat::ObjTextured, "textured.obj", nullptr, false, 0.03},
        {MeshFileFormat::ObjVertexColors, "coloured.obj", nullptr, true, 0.03},
        {MeshFileFormat::Stl, "scan.stl", nullptr, false, 1e-5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = std::make_unique<Mesh>(sphere);
        const std::string path = dir + "/" + c.name;
        ASSERT_TRUE(Quendrix::writeExportMesh(mesh, QString::fromStdString(path), c.format, nullptr));
        const Mesh& written = *mesh; // the atlas's mesh for the textured OBJ

        Assimp::Importer importer;
        const std::string bytes = QxTest::readFile(path);
        const aiScene* scene = c.hint ? importer.ReadFileFromMemory(bytes.data(), bytes.size(), 0, c.hint)
                                      : importer.ReadFile(path, 0);
        ASSERT_NE(scene, nullptr) << importer.GetErrorString();
        ASSERT_GT(scene->mNumMeshes, 0u);

        const Imported imported = compare(*scene, written);
        EXPECT_EQ(imported.positions.size(), distinctPositions(written).size());
        EXPECT_EQ(imported.faces.size(), written.faces.size());
        EXPECT_TRUE(imported.faces == writtenFaces(written)) << "the faces join other vertices";
        EXPECT_LE(imported.worstPosition, c.positionTol);
        size_t importedVertices = 0;
        for (unsigned m = 0; m < scene->mNumMeshes; ++m)
            importedVertices += scene->mMeshes[m]->mNumVertices;
        if (c.colors) {
            EXPECT_EQ(imported.coloredVertices, importedVertices);
            EXPECT_LE(imported.worstColor, 1.0 / 255 + 1e-6);
        } else {
            EXPECT_EQ(imported.coloredVertices, 0u);
        }

        if (c.format != MeshFileFormat::ObjTextured)
            continue;
        // Every face uses a material whose diffuse texture is the PNG written beside the OBJ.
        for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
            const aiMesh& part = *scene->mMeshes[m];
            EXPECT_TRUE(part.HasTextureCoords(0));
            ASSERT_LT(part.mMaterialIndex, scene->mNumMaterials);
            const aiMaterial& material = *scene->mMaterials[part.mMaterialIndex];
            ASSERT_EQ(material.GetTextureCount(aiTextureType_DIFFUSE), 1u);
            aiString texture;
            ASSERT_EQ(material.GetTexture(aiTextureType_DIFFUSE, 0, &texture), aiReturn_SUCCESS);
            EXPECT_EQ(std::string(texture.C_Str()), "textured.png");
        }
        Quendrix::MemImage* png = nullptr;
        ASSERT_TRUE(Quendrix::loadPNG(dir + "/textured.png", &png));
        std::unique_ptr<Quendrix::MemImage> image(png);
        EXPECT_GT(image->width(), 0);
    }

    // VRML: the IndexedFaceSet's points, colours and faces.
    auto mesh = std::make_unique<Mesh>(sphere);
    ASSERT_TRUE(Quendrix::writeExportMesh(mesh, QString::fromStdString(dir + "/scan.wrl"),
                                          MeshFileFormat::Vrml, nullptr));
    const std::string vrml = QxTest::readFile(dir + "/scan.wrl");
    QxTest::expectVrmlParses(vrml, sphere.vertices.size(), sphere.faces.size());
    EXPECT_NE(vrml.find("geometry IndexedFaceSet\n"), std::string::npos);
    const std::vector<std::string> colors = vrmlBlock(vrml, "color");
    ASSERT_EQ(colors.size(), sphere.colors.size());
    for (size_t i = 0; i < colors.size(); i += 97) {
        std::istringstream in(colors[i]);
        double r = 0, g = 0, b = 0;
        char comma = 0;
        ASSERT_TRUE(in >> r >> g >> b >> comma) << colors[i];
        EXPECT_TRUE(Vector3d(r, g, b).isApprox(sphere.colors[i], 1e-5)) << colors[i];
    }
}
