// Poisson re-meshing of oriented points: accuracy, watertightness and the wrapper's checks.

#include "mesh/trimeshio.h"

#include "core/mesh.h"
#include "mesh/poisson.h"
#include "mesh/poissonprocess.h"
#include "mesh/poissonsolver.h"
#include "mesh/trimesh.h"

#include "allocationprobe.h"
#include "childprocess.h"
#include "logcapture.h"
#include "nearestpoint.h"
#include "solverstandin.h"
#include "testing.h"
#include "threadcount.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;
using Quendrix::PoissonReconstruction;

namespace {

const Vector3d sphereCentre(10, -20, 30);
const double sphereRadius = 50;

/// Evenly spread points on the sphere with outward unit normals.
void samplesOnSphere(int count, std::vector<Vector3d>& points, std::vector<Vector3d>& normals)
{
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        const double z = 1.0 - 2.0 * (i + 0.5) / count;
        const double r = std::sqrt(1.0 - z * z);
        const Vector3d n(r * std::cos(golden * i), r * std::sin(golden * i), z);
        points.push_back(sphereCentre + sphereRadius * n);
        normals.push_back(n);
    }
}

PoissonReconstruction::Options smallOptions(int depth)
{
    PoissonReconstruction::Options o;
    o.depth = o.solverDivide = o.isoDivide = depth;
    o.threads = 1;
    return o;
}

/// Number of edges used by other than exactly two faces (boundary and non-manifold edges).
int openEdges(const Mesh& m)
{
    std::map<std::pair<int, int>, int> uses;
    for (const Vector3i& f : m.faces)
        for (int k = 0; k < 3; ++k)
            ++uses[std::minmax(f[k], f[(k + 1) % 3])];
    int open = 0;
    for (const auto& e : uses)
        open += e.second != 2;
    return open;
}

/// The processes running program (by the name of their executable) whose parent is parent.
std::vector<pid_t> childrenRunning(pid_t parent, const std::string& program)
{
    std::vector<pid_t> found;
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return found;
    while (const dirent* entry = ::readdir(processes)) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // "pid (name) state ppid ...": the name may hold anything up to the last ')'.
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        char exe[4096];
        const ssize_t length =
            ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
        const std::string path = length > 0 ? std::string(exe, size_t(length)) : std::string();
        if (ppid == parent && state != "Z" && path.size() >= program.size() &&
            path.compare(path.size() - program.size(), program.size(), program) == 0)
            found.push_back(pid);
    }
    ::closedir(processes);
    return found;
}

/// The fields of /proc/PID/stat after the name, from the state on; empty once the process is gone.
std::vector<std::string> processStat(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos)
        return fields;
    std::istringstream rest(text.substr(close + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

/// Whether the process pid still runs (a zombie that nobody reaps does not).
bool running(pid_t pid)
{
    const std::vector<std::string> fields = processStat(pid);
    return !fields.empty() && fields[0] != "Z";
}

/// The processor time that the process pid has used, in clock ticks.
long processorTicks(pid_t pid)
{
    const std::vector<std::string> fields = processStat(pid);
    // utime and stime: the 14th and 15th fields of the line, the 12th and 13th from the state.
    return fields.size() > 12 ? std::atol(fields[11].c_str()) + std::atol(fields[12].c_str()) : 0;
}

} // namespace

TEST(PoissonReconstruction, SphereWithinOnePercentOfItsRadius)
{
    std::vector<Vector3d> points, normals;
    samplesOnSphere(2000, points, normals);
    std::unique_ptr<Mesh> mesh(PoissonReconstruction::run(points, normals, smallOptions(6)));
    ASSERT_TRUE(mesh);
    ASSERT_TRUE(mesh->isValid());
    EXPECT_TRUE(mesh->normals.empty());
    EXPECT_TRUE(mesh->colors.empty());
    double sum = 0, worst = 0;
    for (const Vector3d& v : mesh->vertices) {
        const double error = std::abs((v - sphereCentre).norm() - sphereRadius);
        sum += error;
        worst = std::max(worst, error);
    }
    EXPECT_LT(sum / mesh->vertices.size(), 0.01 * sphereRadius);
    EXPECT_LT(worst, 0.02 * sphereRadius);
    EXPECT_EQ(openEdges(*mesh), 0);
}

TEST(PoissonReconstruction, BunnyHolesClosed)
{
    QX_REQUIRE_SHARED_DATA("meshes/stanford-bunny.ply");
    Quendrix::TriMesh bunny;
    ASSERT_TRUE(OpenMesh::IO::read_mesh(bunny, QxTest::sharedDataPath("meshes/stanford-bunny.ply")));
    bunny.request_face_normals();
    bunny.request_vertex_normals();
    bunny.update_face_normals();
    bunny.update_vertex_normals();

    std::vector<Vector3d> points, normals;
    Vector3d lo = Vector3d::Constant(1e30), hi = Vector3d::Constant(-1e30);
    // The scan holes: loops of boundary halfedges.
    int holes = 0;
    std::vector<bool> visited(bunny.n_halfedges());
    for (auto h : bunny.halfedges()) {
        if (!bunny.is_boundary(h) || visited[size_t(h.idx())])
            continue;
        ++holes;
        for (auto g = h; !visited[size_t(g.idx())]; g = bunny.next_halfedge_handle(g))
            visited[size_t(g.idx())] = true;
    }
    for (auto v : bunny.vertices()) {
        const auto& p = bunny.point(v);
        const auto& n = bunny.normal(v);
        points.push_back(Vector3d(p[0], p[1], p[2]));
        normals.push_back(Vector3d(n[0], n[1], n[2]));
        lo = lo.cwiseMin(points.back());
        hi = hi.cwiseMax(points.back());
    }
    ASSERT_EQ(holes, 5);
    const double diagonal = (hi - lo).norm();

    std::unique_ptr<Mesh> mesh(PoissonReconstruction::run(points, normals, smallOptions(6)));
    ASSERT_TRUE(mesh);
    ASSERT_TRUE(mesh->isValid());
    EXPECT_EQ(openEdges(*mesh), 0);

    QxTest::NearestPoint input(points, 0.01 * diagonal);
    double sum = 0;
    for (const Vector3d& v : mesh->vertices)
        sum += input.distance(v);
    EXPECT_LT(sum / mesh->vertices.size(), 0.01 * diagonal);
}

TEST(PoissonReconstruction, AnOpenSurfaceIsClosedWithinItsCubeWhenTheBoundaryIsZeroThere)
{
    // The upper half of the sphere encloses nothing: the solver runs it on to the walls of its cube.
    std::vector<Vector3d> all, allNormals, points, normals;
    samplesOnSphere(3000, all, allNormals);
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].z() > sphereCentre.z()) {
            points.push_back(all[i]);
            normals.push_back(allNormals[i]);
        }
    for (int boundary : {-1, 0, 1}) {
        SCOPED_TRACE(boundary);
        PoissonReconstruction::Options o = smallOptions(6);
        o.boundary = boundary;
        std::unique_ptr<Mesh> mesh(PoissonReconstruction::run(points, normals, o));
        ASSERT_TRUE(mesh);
        if (boundary >= 0) {
            EXPECT_GT(openEdges(*mesh), 0);
            continue;
        }
        EXPECT_EQ(openEdges(*mesh), 0);
        // The dome, with the solid beneath it: the cube's walls close it below the cap.
        mesh->updateBoundingBox();
        EXPECT_LT(mesh->bboxMin.z(), sphereCentre.z());
        double volume = 0;
        for (const Vector3i& f : mesh->faces)
            volume += mesh->vertices[size_t(f[0])].dot(
                          mesh->vertices[size_t(f[1])].cross(mesh->vertices[size_t(f[2])])) /
                      6;
        EXPECT_GT(volume, 0);
    }
}

TEST(PoissonReconstruction, RefusedInputs)
{
    std::vector<Vector3d> points, normals;
    samplesOnSphere(500, points, normals);
    struct Case
    {
        const char* what;
        int depth, kernelDepth;
        bool empty;
        const char* message;
        const char* failure; ///< what the caller is told of the solver
    };
    const Case cases[] = {
        {"kernel depth above depth", 8, 9, false, "kernelDepth can't be greater than depth", ""},
        {"no points", 6, -1, true, "Error in Poisson Reconstruction", ""},
        {"depth the solver cannot hold", 40, -1, false, "Error in Poisson Reconstruction",
         "octree depth out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PoissonReconstruction::Options o = smallOptions(c.depth);
        o.kernelDepth = c.kernelDepth;
        QxTest::LogCapture log;
        const std::vector<Vector3d> none;
        std::string failure = "not set";
        std::unique_ptr<Mesh> mesh(PoissonReconstruction::run(c.empty ? none : points, normals, o, &failure));
        EXPECT_FALSE(mesh);
        EXPECT_TRUE(log.hasError(c.message)) << log.all();
        EXPECT_EQ(failure, c.failure);
    }
}

// Points that outline no surface give no mesh, as no points do, never a mesh without faces.
TEST(PoissonReconstruction, PointsThatOutlineNoSurfaceGiveNoMesh)
{
    struct Case
    {
        const char* what;
        std::vector<Vector3d> points, normals;
    };
    std::vector<Case> cases(2);
    cases[0].what = "the corners of a face of no area";
    cases[0].points = {Vector3d(0, 0, 0), Vector3d(10, 0, 0), Vector3d(20, 0, 0)};
    cases[0].normals.assign(3, Vector3d::Zero());
    cases[1].what = "points without normals";
    samplesOnSphere(300, cases[1].points, cases[1].normals);
    for (Vector3d& n : cases[1].normals)
        n.setZero();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QxTest::LogCapture log;
        std::string failure = "not set";
        std::unique_ptr<Mesh> mesh(
            PoissonReconstruction::run(c.points, c.normals, smallOptions(6), &failure));
        EXPECT_FALSE(mesh && !mesh->faces.empty()) << mesh->faces.size() << " faces";
        EXPECT_FALSE(mesh);
        EXPECT_TRUE(log.hasError("Error in Poisson Reconstruction")) << log.all();
        // The mesh's doing, not the solver's.
        EXPECT_EQ(failure, "");
    }
}

// Mismatched inputs end at the shorter vector; points without a usable position are left out.
TEST(PoissonReconstruction, MismatchedAndInvalidPoints)
{
    std::vector<Vector3d> points, normals;
    samplesOnSphere(1000, points, normals);
    for (int i = 0; i < 50; ++i)
        points.push_back(Vector3d(1000, 1000, 1000 + i)); // no normals for these
    normals[7] = Vector3d(std::nan(""), 0, 0);
    points[9] = Vector3d(std::numeric_limits<double>::infinity(), 0, 0);

    for (bool density : {false, true}) {
        SCOPED_TRACE(density ? "density pipeline" : "plain pipeline");
        PoissonReconstruction::Options o = smallOptions(5);
        o.density = density;
        std::unique_ptr<Mesh> mesh(PoissonReconstruction::run(points, normals, o));
        ASSERT_TRUE(mesh);
        EXPECT_FALSE(mesh->faces.empty());
        for (const Vector3d& v : mesh->vertices)
            EXPECT_LT((v - sphereCentre).norm(), 1.2 * sphereRadius);
    }
}

// The solver runs in a program of its own, which the solver library's crashes on several threads end
// instead of the caller: such a crash costs one more try on one thread.
TEST(PoissonReconstruction, ASolverProgramThatDiesCostsATryNotTheCaller)
{
    using Then = QxTest::SolverStandIn::Then;
    std::vector<Vector3d> points, normals;
    samplesOnSphere(2000, points, normals);
    struct Case
    {
        const char* what;
        int crashes;
        Then then;
        int threads;
        bool solved;
        int starts;
        const char* logged;
        const char* failure;
    };
    const char* killed = "was killed by signal 11 (Segmentation fault)";
    const Case cases[] = {
        {"dies on two threads, then solves on one", 1, Then::Solve, 2, true, 2, "killed by signal 11", ""},
        {"dies on its one thread", 1, Then::Solve, 1, false, 1, "killed by signal 11", killed},
        {"dies on every try", -1, Then::Solve, 2, false, 2, "killed by signal 11", killed},
        {"ends without a word", 0, Then::Nothing, 2, false, 2, "ended with status 0 without a surface",
         "ended with status 0 without a surface"},
    };
    const QxTest::FixedThreads fixed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QxTest::SolverStandIn standIn(c.crashes, c.then);
        ASSERT_TRUE(standIn.ready());
        PoissonReconstruction::Options o = smallOptions(6);
        o.threads = c.threads;
        QxTest::LogCapture log;
        std::string failure = "not set";
        std::unique_ptr<Mesh> mesh(PoissonReconstruction::run(points, normals, o, &failure));
        EXPECT_EQ(standIn.starts(), c.starts);
        EXPECT_TRUE(log.contains(c.logged)) << log.all();
        if (!c.solved) {
            EXPECT_FALSE(mesh);
            EXPECT_TRUE(log.hasError("Error in Poisson Reconstruction")) << log.all();
            // The solver failed, not the mesh: the caller is told why.
            EXPECT_EQ(failure, std::string("its program ") + c.failure);
            continue;
        }
        ASSERT_TRUE(mesh);
        EXPECT_EQ(failure, "");
        EXPECT_TRUE(log.contains("on 2 threads; solving again on one thread")) << log.all();
        EXPECT_FALSE(log.hasError("Error in Poisson Reconstruction")) << log.all();
        for (const Vector3d& v : mesh->vertices)
            EXPECT_NEAR((v - sphereCentre).norm(), sphereRadius, 0.02 * sphereRadius);
        EXPECT_EQ(openEdges(*mesh), 0);
    }

    // Without its program the solver runs here, on one thread, with a word in the log.
    const QxTest::SolverStandIn absent;
    QxTest::LogCapture log;
    std::unique_ptr<Mesh> mesh(PoissonReconstruction::run(points, normals, smallOptions(6)));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(openEdges(*mesh), 0);
    EXPECT_TRUE(log.contains("could not be started")) << log.all();
}

// Which tries a solve takes, on how many threads: a program that ends without an answer on several
// threads (the solver library can crash there) is given the points once more on one; one that
// fails with a word, or dies on one thread, is not; without a program the solver runs here, on one.
TEST(PoissonReconstruction, TheSolverIsTriedAgainOnOneThreadWhereThatCanHelp)
{
    using Quendrix::SolverRun;
    const SolverRun Solved = SolverRun::Solved, Failed = SolverRun::Failed, Ended = SolverRun::Ended,
                    NotStarted = SolverRun::NotStarted;
    struct Case
    {
        const char* what;
        bool program;                ///< the program is there
        std::vector<SolverRun> runs; ///< what its tries give, in turn
        int threads;                 ///< asked for
        std::vector<std::string> tries;
        const char* failure; ///< why the solve failed; null: a surface
    };
    const char* killed = "its program was killed by signal 11 (Segmentation fault)";
    const Case cases[] = {
        {"solved", true, {Solved}, 4, {"program on 4"}, nullptr},
        {"ended on four threads, solved on one",
         true,
         {Ended, Solved},
         4,
         {"program on 4", "program on 1"},
         nullptr},
        {"ended on four threads and on one",
         true,
         {Ended, Ended},
         4,
         {"program on 4", "program on 1"},
         killed},
        {"ended on its one thread", true, {Ended}, 1, {"program on 1"}, killed},
        {"failed with a word", true, {Failed}, 4, {"program on 4"}, "out of memory"},
        {"could not be started", true, {NotStarted}, 4, {"program on 4", "here on 1"}, nullptr},
        {"no program", false, {}, 4, {"here on 1"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> tries;
        Quendrix::SolverRoutes routes;
        size_t next = 0;
        if (c.program)
            routes.program = [&](const Quendrix::PoissonRequest& request, Quendrix::PoissonSurface& surface,
                                 std::string& why) {
                tries.push_back("program on " + std::to_string(request.threads));
                const SolverRun run = next < c.runs.size() ? c.runs[next++] : Ended;
                why = run == Failed ? "out of memory" : "was killed by signal 11 (Segmentation fault)";
                if (run == Solved)
                    surface.vertices = {Vector3d(1, 2, 3)};
                return run;
            };
        routes.inProcess = [&](Quendrix::PoissonRequest request) {
            tries.push_back("here on " + std::to_string(request.threads));
            Quendrix::PoissonSurface surface;
            surface.vertices = {Vector3d(1, 2, 3)};
            return surface;
        };
        Quendrix::PoissonRequest request;
        request.threads = c.threads;
        request.points = request.normals = {Vector3d(0, 0, 1)};
        std::string failure;
        Quendrix::PoissonSurface surface;
        try {
            surface = Quendrix::solveSurface(request, routes);
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
        EXPECT_EQ(tries, c.tries);
        EXPECT_EQ(failure, c.failure ? c.failure : "");
        EXPECT_EQ(surface.vertices.size(), c.failure ? 0u : 1u);
    }
}

// The application runs only the solver's program that lies beside it: a copy of the application
// elsewhere never runs another build's program, nor whatever lies where that build once was.
TEST(PoissonReconstruction, TheSolverProgramIsTheOneBesideTheApplication)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string application = folder.filePath("trellovan-dovra").toStdString();
    const std::string beside = folder.filePath("trellovan-dovra-poisson").toStdString();
    struct Case
    {
        const char* what;
        std::function<void()> make;
        bool found;
    };
    const Case cases[] = {
        {"nothing beside", [] {}, false},
        {"a program beside",
         [&] {
             std::ofstream(beside) << "#!/bin/sh\n";
             ::chmod(beside.c_str(), 0700);
         },
         true},
        {"a file that may not be run", [&] { ::chmod(beside.c_str(), 0600); }, false},
        {"a folder of its name",
         [&] {
             ::unlink(beside.c_str());
             ::mkdir(beside.c_str(), 0700);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        EXPECT_EQ(Quendrix::solverProgramBeside(application), c.found ? beside : std::string());
    }

    // This test program is not built beside the application: with none named it has none, whatever
    // this build holds elsewhere.
    const std::string named = Quendrix::poissonSolverProgram();
    ASSERT_FALSE(named.empty());
    Quendrix::setPoissonSolverProgram(std::string());
    const std::string found = Quendrix::poissonSolverProgram();
    Quendrix::setPoissonSolverProgram(named);
    EXPECT_EQ(found, "");
}

// The program gets its socket beside descriptors 0 to 2, none of the caller's other files: files a
// library opened without close-on-exec and pipe ends would otherwise stay open for a solve's minutes.
TEST(PoissonReconstruction, TheSolverProgramHoldsNoneOfTheCallersFiles)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string openHere = folder.filePath("open in the caller").toStdString();
    const int file = ::open(openHere.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(file, 0);
    std::FILE* stream = std::fopen(folder.filePath("opened by fopen").toStdString().c_str(), "w");
    ASSERT_TRUE(stream);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);

    const QxTest::SolverStandIn standIn(0, QxTest::SolverStandIn::Then::Nothing);
    Quendrix::PoissonRequest request;
    samplesOnSphere(100, request.points, request.normals);
    Quendrix::PoissonSurface surface;
    std::string why;
    EXPECT_EQ(Quendrix::solveInSolverProgram(standIn.script(), request, surface, why),
              Quendrix::SolverRun::Ended);
    ::close(file);
    std::fclose(stream);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    // "lrwx------ 1 user user 64 Dec 18 12:00 3 -> socket:[1234]", one line a descriptor.
    std::map<int, std::string> held;
    std::istringstream lines(standIn.descriptors().toStdString());
    for (std::string line; std::getline(lines, line);) {
        const size_t arrow = line.find(" -> ");
        if (arrow != std::string::npos)
            held[std::atoi(line.c_str() + line.rfind(' ', arrow - 1) + 1)] = line.substr(arrow + 4);
    }
    const std::string listing = standIn.descriptors().toStdString();
    ASSERT_TRUE(held.count(0) && held.count(1) && held.count(2)) << listing;
    EXPECT_EQ(held[3].rfind("socket:", 0), 0u) << listing;
    // Beyond them only what the shell opens itself: its script, and copies of the standard
    // descriptors it was given (this process's), which it keeps while it redirects.
    std::set<std::string> own = {standIn.script()};
    for (int standard = 0; standard < 3; ++standard) {
        char target[4096];
        const ssize_t length =
            ::readlink(("/proc/self/fd/" + std::to_string(standard)).c_str(), target, sizeof target - 1);
        if (length > 0)
            own.insert(std::string(target, size_t(length)));
    }
    for (const auto& entry : held) {
        if (entry.first > 3) {
            EXPECT_TRUE(own.count(entry.second))
                << "descriptor " << entry.first << " -> " << entry.second << " came from the caller:\n"
                << listing;
        }
    }
}

// However the solve ends, also when the answer cannot be held, the program is ended and reaped and
// its socket closed: none stays asleep with its memory.
TEST(PoissonReconstruction, RunningOutOfMemoryForTheAnswerEndsTheSolverProgram)
{
    const std::string program = Quendrix::poissonSolverProgram();
    ASSERT_FALSE(program.empty());
    Quendrix::PoissonRequest request;
    request.depth = 9;
    samplesOnSphere(20000, request.points, request.normals);
    const auto descriptors = [] {
        int count = 0;
        if (DIR* folder = ::opendir("/proc/self/fd")) {
            while (::readdir(folder))
                ++count;
            ::closedir(folder);
        }
        return count;
    };
    const int before = descriptors();
    Quendrix::PoissonSurface surface;
    std::string why;
    QxTest::AllocationProbe::failNextOfAtLeast(size_t(1) << 20);
    EXPECT_THROW(Quendrix::solveInSolverProgram(program, request, surface, why), std::bad_alloc);
    const bool failed = QxTest::AllocationProbe::failedOnce();
    QxTest::AllocationProbe::failNextOfAtLeast(0);
    EXPECT_TRUE(failed);
    EXPECT_EQ(childrenRunning(::getpid(), "trellovan-dovra-poisson"), std::vector<pid_t>());
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child process was left to reap";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(descriptors(), before);
}

// A program whose parent is not the process that made its socket (that process ended before the
// program could ask to end with it, and the program was handed on) ends without solving.
TEST(PoissonReconstruction, ASolverProgramOrphanedBeforeItStartsDoesNotSolve)
{
    const std::string program = Quendrix::poissonSolverProgram();
    ASSERT_FALSE(program.empty());
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    const pid_t between = ::fork();
    ASSERT_GE(between, 0);
    if (between == 0) {
        // A process between the socket's maker and the program, as a new parent would be.
        const pid_t solver = ::fork();
        if (solver == 0) {
            if (sockets[1] == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(sockets[1], 3);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(solver, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    }
    ::close(sockets[1]);
    Quendrix::PoissonRequest request;
    request.depth = 5;
    samplesOnSphere(500, request.points, request.normals);
    Quendrix::PoissonWire::writeRequest(sockets[0], request);
    ::shutdown(sockets[0], SHUT_WR);
    Quendrix::PoissonSurface surface;
    std::string message;
    EXPECT_EQ(Quendrix::PoissonWire::readReply(sockets[0], surface, message),
              Quendrix::PoissonWire::Reply::Broken);
    ::close(sockets[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(between, &status, 0), between);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

// The program ends with the process that started it: a window that ends mid-fill leaves no solver
// running on for minutes.
TEST(PoissonReconstruction, TheSolverProgramEndsWithTheProcessThatStartedIt)
{
    if (QxTest::isChildProcess()) {
        // The caller: a fill long enough to be ended in the middle.
        std::vector<Vector3d> points, normals;
        samplesOnSphere(200000, points, normals);
        std::unique_ptr<Mesh> mesh(PoissonReconstruction::run(points, normals, smallOptions(10)));
        return;
    }
    const std::string filter = "PoissonReconstruction.TheSolverProgramEndsWithTheProcessThatStartedIt";
    QProcess caller;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QxTest::kChildProcessVariable, QString::fromStdString(filter));
    caller.setProcessEnvironment(environment);
    caller.setProcessChannelMode(QProcess::ForwardedChannels);
    caller.start(QCoreApplication::applicationFilePath(),
                 {QString::fromStdString("--gtest_filter=" + filter)});
    ASSERT_TRUE(caller.waitForStarted(30000)) << "the caller did not start";

    std::vector<pid_t> solvers;
    const auto started = std::chrono::steady_clock::now();
    while (solvers.empty() && caller.state() == QProcess::Running &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
        caller.waitForFinished(20);
        solvers = childrenRunning(pid_t(caller.processId()), "trellovan-dovra-poisson");
    }
    ASSERT_EQ(solvers.size(), 1u) << "the caller's solver did not start within 60 s";
    // Solving: reading the points costs it a few milliseconds, the solve seconds. Before, the
    // caller's end would end its reading.
    const long solving = ::sysconf(_SC_CLK_TCK);
    while (processorTicks(solvers[0]) < solving && running(solvers[0]) &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(120))
        caller.waitForFinished(20);
    ASSERT_GE(processorTicks(solvers[0]), solving) << "the solver did not solve for a second within 120 s";
    caller.kill();
    ASSERT_TRUE(caller.waitForFinished(30000)) << "the caller did not end when killed";

    const auto killed = std::chrono::steady_clock::now();
    while (running(solvers[0]) && std::chrono::steady_clock::now() - killed < std::chrono::seconds(10))
        QThread::msleep(20);
    const bool stillRunning = running(solvers[0]);
    if (stillRunning)
        ::kill(solvers[0], SIGKILL);
    EXPECT_FALSE(stillRunning) << "the solver's program ran on for 10 s after its caller was killed";
}

// The solver's program waits briefly before its threads sleep and takes huge pages, unless the
// environment says otherwise; the rest of the environment is handed on as it is.
TEST(PoissonReconstruction, TheSolverProgramsEnvironment)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> given, expected;
    };
    const std::string spin = "GOMP_SPINCOUNT=10000", huge = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
    const Case cases[] = {
        {"nothing chosen", {"HOME=/home/a", "LANG=C"}, {"HOME=/home/a", "LANG=C", spin, huge}},
        {"a wait policy chosen", {"OMP_WAIT_POLICY=active"}, {"OMP_WAIT_POLICY=active", huge}},
        {"a spin count chosen", {"GOMP_SPINCOUNT=5"}, {"GOMP_SPINCOUNT=5", huge}},
        {"names that only end alike",
         {"MY_OMP_WAIT_POLICY=x", "XGLIBC_TUNABLES=y"},
         {"MY_OMP_WAIT_POLICY=x", "XGLIBC_TUNABLES=y", spin, huge}},
        {"other tunables",
         {"GLIBC_TUNABLES=glibc.malloc.arena_max=2"},
         {"GLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", spin}},
        {"no tunables", {"GLIBC_TUNABLES="}, {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1", spin}},
        {"huge pages chosen",
         {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0"},
         {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0", spin}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> made = Quendrix::poissonSolverEnvironment(c.given), expected = c.expected;
        std::sort(made.begin(), made.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(made, expected);
    }
}

// What crosses to the solver's program and back arrives whole, and what arrives cut short is
// refused without making room for the counts it announced.
TEST(PoissonReconstruction, TheSolverExchangeRefusesWhatIsCutShort)
{
    using namespace Quendrix;
    auto exchange = [](const std::function<void(int)>& write, const std::function<void(int)>& read) {
        int sockets[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        std::thread writer([&] {
            write(sockets[0]);
            ::close(sockets[0]);
        });
        read(sockets[1]);
        ::close(sockets[1]);
        writer.join();
    };

    PoissonRequest request;
    request.depth = 7;
    request.scale = 1.25f;
    request.threads = 3;
    samplesOnSphere(300000, request.points, request.normals); // more than one piece
    exchange([&](int s) { EXPECT_TRUE(PoissonWire::writeRequest(s, request)); },
             [&](int s) {
                 PoissonRequest seen;
                 ASSERT_TRUE(PoissonWire::readRequest(s, seen));
                 EXPECT_EQ(seen.depth, 7);
                 EXPECT_EQ(seen.scale, 1.25f);
                 EXPECT_EQ(seen.threads, 3);
                 EXPECT_EQ(seen.points, request.points);
                 EXPECT_EQ(seen.normals, request.normals);
             });

    PoissonSurface surface;
    surface.vertices = {Vector3d(1, 2, 3), Vector3d(4, 5, 6), Vector3d(7, 8, 9)};
    surface.triangles = {Vector3i(0, 1, 2), Vector3i(2, 1, 0)};
    exchange([&](int s) { EXPECT_TRUE(PoissonWire::writeSurface(s, surface)); },
             [&](int s) {
                 PoissonSurface seen;
                 std::string message;
                 ASSERT_EQ(PoissonWire::readReply(s, seen, message), PoissonWire::Reply::Surface);
                 EXPECT_EQ(seen.vertices, surface.vertices);
                 EXPECT_EQ(seen.triangles, surface.triangles);
             });
    exchange([&](int s) { EXPECT_TRUE(PoissonWire::writeFailure(s, "out of memory")); },
             [&](int s) {
                 PoissonSurface seen;
                 std::string message;
                 ASSERT_EQ(PoissonWire::readReply(s, seen, message), PoissonWire::Reply::Failure);
                 EXPECT_EQ(message, "out of memory");
             });

    // Every cut of a whole reply, and a reply that announces far more than it holds.
    std::string whole;
    exchange([&](int s) { PoissonWire::writeSurface(s, surface); },
             [&](int s) {
                 char c;
                 while (::read(s, &c, 1) == 1)
                     whole += c;
             });
    std::string boastful = whole.substr(0, 9);
    const std::uint64_t huge = std::uint64_t(1) << 40;
    boastful.append(reinterpret_cast<const char*>(&huge), sizeof huge);
    std::vector<std::pair<std::string, std::string>> cuts;
    for (size_t length = 0; length < whole.size(); ++length)
        cuts.emplace_back("the first " + std::to_string(length) + " bytes", whole.substr(0, length));
    cuts.emplace_back("2^40 vertices announced, none sent", boastful);
    std::string foreign = whole;
    foreign[0] = 'X';
    cuts.emplace_back("another program's answer", foreign);
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.first);
        QxTest::AllocationProbe::resetLargest();
        exchange(
            [&](int s) {
                ASSERT_EQ(::write(s, cut.second.data(), cut.second.size()), ssize_t(cut.second.size()));
            },
            [&](int s) {
                PoissonSurface seen;
                std::string message;
                EXPECT_EQ(PoissonWire::readReply(s, seen, message), PoissonWire::Reply::Broken);
                EXPECT_TRUE(seen.vertices.empty() && seen.triangles.empty());
            });
        EXPECT_LT(QxTest::AllocationProbe::largest(), size_t(16) << 20);
    }
}

TEST(PoissonReconstruction, PointStream)
{
    const std::vector<Vector3d> points = {Vector3d(1, 2, 3), Vector3d(4, 5, 6), Vector3d(7, 8, 9)};
    const std::vector<Vector3d> normals = {Vector3d(0, 0, 1), Vector3d(0.1, 0.2, 0.3)};
    PoissonReconstruction::MyPointStream stream(&points, &normals);
    float p[3], n[3];
    for (int pass = 0; pass < 2; ++pass) {
        stream.reset();
        ASSERT_TRUE(stream.nextPoint(p, n));
        EXPECT_EQ(p[2], 3.0f);
        EXPECT_EQ(n[2], 1.0f);
        ASSERT_TRUE(stream.nextPoint(p, n));
        EXPECT_EQ(p[0], 4.0f);
        EXPECT_EQ(n[1], 0.2f);
        EXPECT_FALSE(stream.nextPoint(p, n));
    }
}
