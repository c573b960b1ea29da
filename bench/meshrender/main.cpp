// Upload time of a real scan and of a generated million-face grid, median frame times of every
// render mode and of the plane cut at 1280x720, and a 640x480 point cloud's frame time, with the
// peak memory of the process. Needs a display (run under xvfb-run).
// Usage: meshrender [mesh.ply] [frames]

#include "scanmesh.h"

#include <GL/glew.h>

#include "gl/glframebuffer.h"
#include "gl/glimage.h"
#include "gl/glmesh.h"
#include "gl/glmeshview.h"
#include "gl/glpointcloudview.h"
#include "gl/glstartup.h"
#include "gl/sliceplane.h"

#include "core/mesh.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "mesh/meshconversion.h"
#include "mesh/meshnormals.h"

#include <QApplication>
#include <QFileInfo>
#include <QGLWidget>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

// Both framebuffer attachments, the viewport, the two views and the depth read back by
// coveredShare() use this one size, so they cannot drift apart.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Takes its own copy, since sorting would reorder the caller's times. With an even count the upper
// of the two middle values is taken: of four times, the third smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

/// Median time of frames runs of draw, each finished on the GPU.
double frameTime(int frames, const std::function<void()>& draw)
{
    std::vector<double> times;
    draw(); // warm-up: first use of programs and buffers
    // Waits for the warm-up's GPU work, which would otherwise run into the first timed frame.
    glFinish();
    for (int i = 0; i < frames; ++i) {
        Timer timer;
        draw();
        // GL calls may return before the GPU has drawn, so the wait belongs inside the timed span.
        glFinish();
        times.push_back(timer.elapsed());
    }
    return median(times);
}

/// Share of the frame where something wrote depth (the background writes none).
double coveredShare()
{
    std::vector<float> depth(size_t(kWidth) * size_t(kHeight));
    // Reads the framebuffer bound at the moment, so main() must still have its own bound and the
    // last frame must not have been cleared yet.
    glReadPixels(0, 0, kWidth, kHeight, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    const auto covered = std::count_if(depth.begin(), depth.end(), [](float d) { return d < 1.0f; });
    return 100.0 * double(covered) / double(depth.size());
}

long peakMemoryMiB()
{
    // Linux gives ru_maxrss in KiB. It is the highest value since the process started and does not
    // fall when a mesh is freed.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Null when the file cannot be read; main() then goes on with the grid alone.
std::unique_ptr<Mesh> readMesh(const std::string& path)
{
    bool scaled = false;
    std::unique_ptr<Mesh> mesh = QxBench::readScanMesh(path, &scaled);
    if (scaled)
        std::printf("(%s is in metres: scaled to millimetres)\n", path.c_str());
    return mesh;
}

/// A flat grid of cells x cells squares, two triangles each, 1 mm apart.
std::unique_ptr<Mesh> grid(int cellsX, int cellsY)
{
    std::unique_ptr<Mesh> mesh(new Mesh());
    for (int y = 0; y <= cellsY; ++y)
        for (int x = 0; x <= cellsX; ++x)
            mesh->vertices.emplace_back(double(x), double(y), 0.0);
    // The normals point to -z, the side from which framingPose() looks.
    mesh->normals.assign(mesh->vertices.size(), Eigen::Vector3d(0.0, 0.0, -1.0));
    for (int y = 0; y < cellsY; ++y)
        for (int x = 0; x < cellsX; ++x) {
            // A row holds cellsX + 1 vertices. With cellsX = 500, the cell x = 0, y = 1 has v =
            // 501, its right neighbour 502, and 1002 and 1003 in the row after; both triangles
            // share the diagonal 501 to 1003.
            const int v = y * (cellsX + 1) + x;
            mesh->faces.push_back({v, v + 1, v + cellsX + 2});
            mesh->faces.push_back({v, v + cellsX + 2, v + cellsX + 1});
        }
    // There is one normal per vertex in the same order, so the vertex indices serve for the
    // normals too.
    mesh->normalIndices = mesh->faces;
    mesh->updateBoundingBox();
    return mesh;
}

/// Upload times (first, then the median of four more into fresh objects), in milliseconds.
std::pair<double, double> uploadTimes(Mesh& mesh)
{
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        // A fresh object each round keeps an upload from reusing the buffers of the one before.
        // The first glFinish() drains earlier work, the second makes the time include the
        // transfer.
        GlMesh object;
        glFinish();
        Timer timer;
        object.setMesh(&mesh);
        glFinish();
        times.push_back(timer.elapsed());
    }
    const double first = times.front();
    times.erase(times.begin());
    return {first, median(times)};
}

/// A camera pose of the mesh view that frames the mesh's box from the -z side.
Eigen::Matrix4d framingPose(const Mesh& mesh)
{
    const Eigen::Vector3d c = mesh.center();
    // At this distance a half angle of 30 degrees spans 0.75 of the longest side each way, half as
    // much again as the box needs. Half the depth is added to measure from the box's near face.
    // The 500 x 1000 x 0 mm grid gives 750 / 0.577, about 1299 mm.
    const double distance =
        0.75 * mesh.bboxExtent.maxCoeff() / std::tan(M_PI / 6.0) + 0.5 * mesh.bboxExtent.z();
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    // The view turns the world half a turn about x before its own pose.
    pose.block<3, 1>(0, 3) = Eigen::Vector3d(c.x(), -c.y(), -c.z() + distance);
    return pose;
}

void reportMesh(const char* name, Mesh& mesh, int frames, GlMeshView& view)
{
    const std::pair<double, double> upload = uploadTimes(mesh);
    std::printf("%s: %zu vertices, %zu faces, box %.0f x %.0f x %.0f mm\n", name, mesh.vertices.size(),
                mesh.faces.size(), mesh.bboxExtent.x(), mesh.bboxExtent.y(), mesh.bboxExtent.z());
    std::printf("  upload: %.1f ms first, %.1f ms median of 4 more\n", upload.first, upload.second);
    GlMesh object;
    object.setMesh(&mesh);
    view.setMatrix(framingPose(mesh));
    view.addObject(&object);
    for (int mode = 0; mode <= 2; ++mode) {
        object.setRenderMode(mode);
        const double ms = frameTime(frames, [&] {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            // GL writes no depth while this test is off, so what coveredShare() finds was written
            // after render() had turned it on.
            glDisable(GL_DEPTH_TEST);
            view.render();
        });
        std::printf("  render mode %d: %.2f ms per frame (%.0f %% of the frame covered)\n", mode, ms,
                    coveredShare());
    }
    // The object is a local, so it must leave the view, which outlives this call. The frames below
    // therefore time the cut without the mesh's own drawing.
    view.removeObject(&object);
    Eigen::Matrix4d planeMatrix = Eigen::Matrix4d::Identity();
    planeMatrix.block<3, 1>(0, 3) = mesh.center();
    const SlicePlane plane(planeMatrix, mesh.bboxExtent.x(), mesh.bboxExtent.y());
    const double cut = frameTime(frames, [&] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        view.render();
        object.drawPlaneCut(plane);
    });
    std::printf("  plane cut: %.2f ms per frame\n", cut);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::string path =
        argc > 1 ? argv[1] : std::string(QX_SHARED_DATA_DIR) + "/meshes/room-scan-1cm.ply";
    // Text that is no number becomes 0 in atoi and so one frame; median() never gets an empty
    // list.
    const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;

    QGLFormat format;
    format.setVersion(3, 3);
    format.setProfile(QGLFormat::CompatibilityProfile);
    QGLWidget widget(format);
    widget.resize(64, 64);
    // Asking for the id creates the native window without showing it, which the context needs.
    widget.winId();
    if (!widget.isValid()) {
        std::fprintf(stderr, "No OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    widget.makeCurrent();
    std::string error;
    if (!initGl(&error)) {
        std::fprintf(stderr, "OpenGL start-up failed: %s\n", error.c_str());
        return 1;
    }
    std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

    // Declared after the widget, the GL objects are destroyed before it, while its context still
    // exists.
    GlImage color(TypeCode::UnsignedByte, kWidth, kHeight, 1, 4);
    GlImage depth(TypeCode::Float, kWidth, kHeight, 1, 1, GL_DEPTH_COMPONENT24);
    GlFramebuffer framebuffer;
    // Stays bound until the end of main(), so all timed drawing lands here and not in the 64 x 64
    // widget.
    framebuffer.bind();
    framebuffer.attach(&color, 0, 0);
    framebuffer.attach(&depth, 0, 0);
    framebuffer.setDrawBuffers();
    glViewport(0, 0, kWidth, kHeight);

    GlMeshView view;
    view.setViewportSize(kWidth, kHeight);

    std::unique_ptr<Mesh> scan = readMesh(path);
    if (scan)
        reportMesh(("scan " + path).c_str(), *scan, frames, view);
    else
        std::printf("scan: %s not readable, using the generated grid only\n", path.c_str());
    // Freed before the grid is built, so the two meshes do not add up in the peak memory.
    scan.reset();

    std::unique_ptr<Mesh> million = grid(500, 1000);
    reportMesh("generated grid", *million, frames, view);
    million.reset();

    // A 640x480 depth frame of a tilted wall with colour, handed over before every frame.
    TypedImage<unsigned short> depthFrame(TypeCode::UnsignedShort, 640, 480, 1, 1);
    TypedImage<unsigned char> colorFrame(TypeCode::UnsignedByte, 640, 480, 1, 3);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            // Runs from 8000 at the left edge to 8000 + 4 * 639 = 10556 at the right, well within
            // 16 bits.
            depthFrame.pixels()[y * 640 + x] = (unsigned short)(8000 + 4 * x);
            unsigned char* c = colorFrame.pixels() + (y * 640 + x) * 3;
            c[0] = (unsigned char)(x / 3);
            c[1] = (unsigned char)(y / 2);
            c[2] = 128;
        }
    Eigen::Matrix3f K;
    // The principal point is the middle of the pixel grid: (640 - 1) / 2 = 319.5 and (480 - 1) / 2
    // = 239.5.
    K << 525.0f, 0.0f, 319.5f, 0.0f, 525.0f, 239.5f, 0.0f, 0.0f, 1.0f;
    GlPointCloudView cloud;
    cloud.setViewportSize(kWidth, kHeight);
    const auto paint = [&] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        cloud.render();
    };
    cloud.setFrame(&depthFrame, &colorFrame, nullptr, K, Eigen::Matrix4d::Identity(), 0);
    const double newFrames = frameTime(frames, [&] {
        cloud.setFrame(&depthFrame, &colorFrame, nullptr, K, Eigen::Matrix4d::Identity(), 0);
        paint();
    });
    // Draws the frame handed over last, so the difference between the two times is the cost of
    // setFrame().
    const double sameFrame = frameTime(frames, paint);
    std::printf("point cloud 640x480: %.2f ms per frame with a new frame each time, %.2f ms without\n",
                newFrames, sameFrame);
    std::printf("peak memory: %ld MiB\n", peakMemoryMiB());
    std::printf("targets: scan upload <= 150 ms, 1 M faces <= 600 ms (frame times only reported)\n");
    GlFramebuffer::unbind();
    return 0;
}
