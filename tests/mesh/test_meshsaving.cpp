// Saving never damages what was there: the savers write temporaries beside their targets and put
// them in place only when everything was written.
#include "core/imagefiles.h"
#include "core/memimage.h"
#include "core/mesh.h"
#include "core/typedimage.h"
#include "mesh/filereplacement.h"
#include "mesh/meshnormals.h"
#include "mesh/objfile.h"
#include "mesh/plyfile.h"
#include "mesh/stlfile.h"
#include "mesh/vrmlfile.h"

#include "logcapture.h"
#include "meshshapes.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Eigen::Vector3d;
using Quendrix::Mesh;

namespace {

/// A grid of n × n vertices with normals, colours, one texture coordinate per vertex and a small
/// texture: every saver writes all it can of it.
Mesh fullMesh(int n)
{
    Mesh mesh = QxTest::coloredGrid(n);
    Quendrix::computeNormals(mesh);
    for (const Vector3d& v : mesh.vertices)
        mesh.texCoords.push_back(Vector3d(v.x() / n, v.y() / n, 0));
    mesh.texCoordIndices = mesh.faces;
    auto* image = new Quendrix::TypedImage<unsigned char>(5121, 4, 4, 1, 3);
    for (int i = 0; i < 4 * 4 * 3; ++i)
        image->pixels()[i] = static_cast<unsigned char>(i * 5);
    mesh.setTexture(image);
    return mesh;
}

struct Saver
{
    const char* name;
    std::vector<std::string> extensions; ///< the main file's first, then its companions
    std::function<bool(const Mesh&, const std::string&)> save;
};

const std::vector<Saver>& savers()
{
    static const std::vector<Saver> all = {
        {"PLY", {".ply"}, [](const Mesh& m, const std::string& p) { return Quendrix::savePLY(m, p, true); }},
        {"textured OBJ",
         {".obj", ".mtl", ".png"},
         [](const Mesh& m, const std::string& p) { return Quendrix::saveOBJ(m, p, true, nullptr, true); }},
        {"vertex-colour OBJ",
         {".obj"},
         [](const Mesh& m, const std::string& p) { return Quendrix::saveOBJ(m, p, true, nullptr, false); }},
        {"STL", {".stl"}, [](const Mesh& m, const std::string& p) { return Quendrix::saveSTL(m, p, true); }},
        {"VRML",
         {".wrl"},
         [](const Mesh& m, const std::string& p) { return Quendrix::saveVRML(m, p, true, nullptr); }},
    };
    return all;
}

/// Every entry of the folder with its bytes (temporaries included, hidden or not).
std::map<std::string, std::string> folderContent(const std::string& dir)
{
    std::map<std::string, std::string> content;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        content[entry.path().filename().string()] =
            entry.is_regular_file() ? QxTest::readFile(entry.path().string()) : std::string("<folder>");
    return content;
}

/// Earlier files named like the save's targets, each with its own bytes.
void writeOldFiles(const std::string& dir, const Saver& saver)
{
    for (const std::string& extension : saver.extensions)
        ASSERT_TRUE(QxTest::writeFile(dir + "/scan" + extension, "old content of scan" + extension));
}

int fileMode(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

TEST(MeshSaving, ReplacesExistingFilesKeepingTheirModeAndLeavesNoTemporary)
{
    const Mesh mesh = fullMesh(12);
    for (const Saver& saver : savers()) {
        SCOPED_TRACE(saver.name);
        const std::string dir = QxTest::makeTempDir();
        writeOldFiles(dir, saver);
        const std::string path = dir + "/scan" + saver.extensions.front();
        ASSERT_EQ(0, ::chmod(path.c_str(), 0640));

        ASSERT_TRUE(saver.save(mesh, path));
        const auto content = folderContent(dir);
        ASSERT_EQ(saver.extensions.size(), content.size());
        for (const std::string& extension : saver.extensions) {
            const auto file = content.find("scan" + extension);
            ASSERT_NE(file, content.end()) << extension;
            EXPECT_NE("old content of scan" + extension, file->second) << extension;
            EXPECT_FALSE(file->second.empty()) << extension;
        }
        EXPECT_EQ(0640, fileMode(path));

        // A new file gets the ordinary mode: 0666 less the umask.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const std::string fresh = dir + "/fresh" + saver.extensions.front();
        ASSERT_TRUE(saver.save(mesh, fresh));
        EXPECT_EQ(int(0666 & ~mask), fileMode(fresh));
    }
}

TEST(MeshSaving, FailuresLeaveTheFolderAsItWas)
{
    const Mesh mesh = fullMesh(12);
    Mesh noFaces = mesh;
    noFaces.faces.clear();
    for (const Saver& saver : savers()) {
        SCOPED_TRACE(saver.name);
        const std::string dir = QxTest::makeTempDir();
        writeOldFiles(dir, saver);
        ASSERT_TRUE(QxTest::writeFile(dir + "/notes.txt", "a regular file"));
        const auto before = folderContent(dir);

        // A target below a regular file cannot be created.
        {
            QxTest::LogCapture log;
            EXPECT_FALSE(saver.save(mesh, dir + "/notes.txt/scan" + saver.extensions.front()));
            EXPECT_TRUE(log.hasError("notes.txt/scan")) << log.all();
        }
        EXPECT_EQ(before, folderContent(dir));

        // A writer that refuses its mesh replaces nothing.
        EXPECT_FALSE(saver.save(noFaces, dir + "/scan" + saver.extensions.front()));
        EXPECT_EQ(before, folderContent(dir));

        // A folder in the target's place stays a folder; companions placed before it go back.
        fs::create_directory(dir + "/taken" + saver.extensions.front());
        if (saver.extensions.size() > 2) {
            ASSERT_TRUE(QxTest::writeFile(dir + "/taken" + saver.extensions[1], "earlier material"));
        }
        const auto withFolder = folderContent(dir);
        EXPECT_FALSE(saver.save(mesh, dir + "/taken" + saver.extensions.front()));
        EXPECT_EQ(withFolder, folderContent(dir));
    }
}

// A file size limit makes the writes fail part-way, as a full disk does. The save runs in a child
// process, which alone carries the limit; SIGXFSZ is ignored there so the write reports the error.
TEST(MeshSaving, WriteErrorPartWayLeavesExistingFilesByteIdentical)
{
    const Mesh mesh = fullMesh(80); // every main file well above the limit
    const rlim_t limit = 16 * 1024;
    for (const Saver& saver : savers()) {
        SCOPED_TRACE(saver.name);
        const std::string dir = QxTest::makeTempDir();
        writeOldFiles(dir, saver);
        const auto before = folderContent(dir);
        const std::string path = dir + "/scan" + saver.extensions.front();

        const pid_t child = ::fork();
        ASSERT_GE(child, 0) << std::strerror(errno);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit small = {limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
                ::_exit(2);
            ::_exit(saver.save(mesh, path) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status))
            << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(1, WEXITSTATUS(status)) << "1: the save reported its failure";
        EXPECT_EQ(before, folderContent(dir));
    }
}

TEST(MeshSaving, SavingOverALinkUpdatesTheLinkedFile)
{
    const std::string dir = QxTest::makeTempDir();
    fs::create_directory(dir + "/store");
    ASSERT_TRUE(QxTest::writeFile(dir + "/store/scan.ply", "old"));
    fs::create_symlink("store/scan.ply", dir + "/scan.ply");

    ASSERT_TRUE(Quendrix::savePLY(fullMesh(4), dir + "/scan.ply", true));
    EXPECT_TRUE(fs::is_symlink(dir + "/scan.ply"));
    std::unique_ptr<Mesh> loaded(Quendrix::loadPLY(dir + "/store/scan.ply"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(16u, loaded->vertices.size());
    EXPECT_EQ(1u, folderContent(dir + "/store").size());
}

TEST(FileReplacement, GroupIsPlacedInOrderOrNotAtAll)
{
    const std::string dir = QxTest::makeTempDir();
    ASSERT_TRUE(QxTest::writeFile(dir + "/a.txt", "old a"));
    {
        // Not committed: the temporaries go, the old file stays.
        Quendrix::FileReplacement files;
        std::ostream* a = files.add(dir + "/a.txt");
        std::ostream* b = files.add(dir + "/b.txt");
        ASSERT_TRUE(a && b);
        *a << "new a";
        *b << "new b";
        EXPECT_EQ(3u, folderContent(dir).size()); // a.txt and the two temporaries
    }
    EXPECT_EQ((std::map<std::string, std::string>{{"a.txt", "old a"}}), folderContent(dir));

    {
        // A stream left in a failed state fails the whole group.
        Quendrix::FileReplacement files;
        *files.add(dir + "/a.txt") << "new a";
        files.add(dir + "/b.txt")->setstate(std::ios::badbit);
        QxTest::LogCapture log;
        EXPECT_FALSE(files.commit());
        EXPECT_TRUE(log.hasError("b.txt")) << log.all();
    }
    EXPECT_EQ((std::map<std::string, std::string>{{"a.txt", "old a"}}), folderContent(dir));

    Quendrix::FileReplacement files;
    *files.add(dir + "/a.txt") << "new a";
    *files.add(dir + "/b.txt") << std::string(300000, 'b'); // larger than the stream's buffer
    ASSERT_TRUE(files.commit());
    EXPECT_FALSE(files.commit());
    EXPECT_EQ((std::map<std::string, std::string>{{"a.txt", "new a"}, {"b.txt", std::string(300000, 'b')}}),
              folderContent(dir));
}
