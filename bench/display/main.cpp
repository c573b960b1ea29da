// The application's display at 1280 x 800: repaint, orbit and gizmo-drag times of a real scan in
// the mesh view (layout mode 3), the sensor layout (mode 1) with a box50 frame in colour, depth
// and point cloud, and the time the widget takes to handle one mouse event. Every time is a
// frame finished on the GPU (glFinish); the mesh is uploaded once, before any timing.
// Needs a display: run it under xvfb-run.
// Usage: display [mesh.ply] [frames]

#include "scanmesh.h"

#include <GL/glew.h>

#include "app/liveview.h"

#include "views/displaywidgettrellovan.h"
#include "views/fancymeshmanipulator.h"
#include "views/imageview2d.h"
#include "views/interaction3d.h"
#include "views/interactiveview.h"

#include "gl/glmesh.h"
#include "gl/glmeshview.h"
#include "gl/glpointcloudview.h"
#include "gl/glprogram.h"
#include "gl/glslice.h"
#include "gl/gltransformstate.h"
#include "gl/sharedimage.h"

#include "core/datamodel.h"
#include "core/imagefiles.h"
#include "core/memimage.h"
#include "core/mesh.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "mesh/meshconversion.h"
#include "mesh/meshnormals.h"
#include "mesh/plyfile.h"

#include <Eigen/LU>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMouseEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

struct Figures
{
    double median = 0.0;
    double p95 = 0.0;
};

Figures figuresOf(std::vector<double> times)
{
    Figures f;
    if (times.empty())
        return f;
    std::sort(times.begin(), times.end());
    f.median = times[times.size() / 2];
    f.p95 = times[std::min(times.size() - 1, size_t(std::ceil(0.95 * double(times.size()))) - 1)];
    return f;
}

void report(const char* name, const Figures& f)
{
    std::printf("  %-58s median %7.2f ms   p95 %7.2f ms\n", name, f.median, f.p95);
}

/// The application's own mesh file first (its reader also turns y and z as the application
/// does); any other PLY through OpenMesh's reader.
std::unique_ptr<Mesh> readMesh(const std::string& path)
{
    if (!QFileInfo::exists(QString::fromStdString(path)))
        return nullptr;
    if (Mesh* own = loadMeshJob(path))
        return std::unique_ptr<Mesh>(own);
    return QxBench::readScanMesh(path);
}

/// Sends one mouse event through the application, as the window system delivers it.
void sendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
               QPoint pos)
{
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

/// Times of steps: each one mouse move through the widget (its handling timed on its own into
/// eventTimes) and the repaint it asked for, finished on the GPU.
std::vector<double> dragSteps(DisplayWidgetTrellovan& display, QPoint from, QPoint step, int frames,
                              std::vector<double>& eventTimes)
{
    std::vector<double> times;
    sendMouse(&display, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, from);
    QPoint at = from;
    for (int i = 0; i < frames; ++i) {
        // Back and forth, so that a long run stays on screen.
        at += (i / 20) % 2 == 0 ? step : -step;
        Timer frame;
        Timer event;
        sendMouse(&display, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at);
        eventTimes.push_back(event.elapsed());
        display.updateGL();
        glFinish();
        times.push_back(frame.elapsed());
    }
    sendMouse(&display, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
    return times;
}

std::vector<double> repaints(DisplayWidgetTrellovan& display, int frames,
                             const std::function<void()>& before = {})
{
    std::vector<double> times;
    display.updateGL();
    glFinish();
    for (int i = 0; i < frames; ++i) {
        Timer timer;
        if (before)
            before();
        display.updateGL();
        glFinish();
        times.push_back(timer.elapsed());
    }
    return times;
}

/// A camera pose of the mesh view that frames the mesh's box (the view turns the world half a
/// turn about x below its pose).
Eigen::Matrix4d framingPose(const Mesh& mesh, double aspect)
{
    const Eigen::Vector3d c = mesh.center();
    const double half = 0.5 * std::max(mesh.bboxExtent.y(), mesh.bboxExtent.x() / aspect);
    const double distance = half / std::tan(M_PI / 6.0) + 0.5 * mesh.bboxExtent.z();
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.block<3, 1>(0, 3) = Eigen::Vector3d(c.x(), -c.y(), -c.z() + distance);
    return pose;
}

bool readIntrinsics(const std::string& path, Eigen::Matrix3d& K)
{
    std::ifstream in(path);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!(in >> K(r, c)))
                return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::string dataDir = QX_SHARED_DATA_DIR;
    const std::string path = argc > 1 ? argv[1] : dataDir + "/meshes/room-scan-1cm.ply";
    const int frames = argc > 2 ? std::max(10, std::atoi(argv[2])) : 100;

    DataModel model;
    ReconstructionParameters* parameters = model.parameters();
    DisplayWidgetTrellovan display;
    display.resize(kWidth, kHeight);
    display.show();
    QElapsedTimer waited;
    waited.start();
    while ((!display.windowHandle() || !display.windowHandle()->isExposed()) && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!display.isValid() || !display.windowHandle() || !display.windowHandle()->isExposed()) {
        std::fprintf(stderr, "No OpenGL display (run under xvfb-run)\n");
        return 1;
    }
    display.makeCurrent();
    display.setSensorCount(1);
    parameters->setNumberOfSensors(1);
    if (!display.initViews(&model)) {
        std::fprintf(stderr, "The display's views could not be built\n");
        return 1;
    }
    std::printf("renderer: %s, %d x %d\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                display.width(), display.height());

    // --- Mode 3: the scan alone -----------------------------------------------------------------
    std::unique_ptr<Mesh> mesh = readMesh(path);
    if (!mesh) {
        std::fprintf(stderr, "%s could not be read\n", path.c_str());
        return 1;
    }
    std::printf("mesh %s: %zu vertices, %zu faces\n", path.c_str(), mesh->vertices.size(),
                mesh->faces.size());
    display.setLayoutMode(DisplayWidgetTrellovan::LayoutMesh);
    std::unique_ptr<Interactive<GlMesh, FancyMeshManipulator>> pair(display.addInteractiveMesh());
    {
        Timer upload;
        pair->getObject()->setMesh(mesh.get());
        glFinish();
        std::printf("  upload (once): %.1f ms\n", upload.elapsed());
    }
    const QRect meshRect = display.meshView()->rect();
    display.meshGlView()->setMatrix(framingPose(*mesh, double(meshRect.width()) / double(meshRect.height())));
    display.meshInteraction()->reset();
    display.meshInteraction()->setRotationCenter(
        Eigen::Vector3d(mesh->center().x(), -mesh->center().y(), -mesh->center().z()));

    std::printf("mode 3, mesh view %d x %d:\n", meshRect.width() + 1, meshRect.height() + 1);
    const Figures statics = figuresOf(repaints(display, frames));
    report("static repaint (updateGL, glFinish)", statics);

    std::vector<double> eventTimes;
    const QPoint centre(kWidth / 2, kHeight / 2);
    const Figures orbit = figuresOf(dragSteps(display, centre, QPoint(3, 2), frames, eventTimes));
    report("orbit step (one move event and its repaint)", orbit);

    // The gizmo on the mesh: translate along the first axis from its arrow.
    FancyMeshManipulator* gizmo = pair->getManipulator();
    gizmo->mode = FancyMeshManipulator::ModeTranslate;
    gizmo->setVisible(true);
    display.updateGL();
    const FancyMeshManipulator::Frame frame = gizmo->frame();
    Eigen::Vector3d window;
    display.meshGlView()->getTransformState().project(
        frame.center + 0.6 * frame.size * frame.axes[0].normalized(), window);
    const QPoint handle(int(std::lround(window.x())), kHeight - 1 - int(std::lround(window.y())));
    const Eigen::Matrix4d before = pair->getObject()->getMatrix();
    const Figures drag = figuresOf(dragSteps(display, handle, QPoint(2, 0), frames, eventTimes));
    const bool moved = !pair->getObject()->getMatrix().isApprox(before);
    report(moved ? "gizmo drag step (move event and repaint)" : "gizmo drag step (handle MISSED)", drag);
    gizmo->setVisible(false);

    // --- Mode 1: one sensor with a box50 frame ---------------------------------------------------
    const std::string box = dataDir + "/rgbd/box50";
    MemImage* depthImage = nullptr;
    MemImage* colorImage = nullptr;
    Eigen::Matrix3d K;
    if (loadPNG(box + "/depth/depth_0000.png", &depthImage) &&
        loadPNG(box + "/color/color_0000.png", &colorImage) && readIntrinsics(box + "/intrinsics.K.txt", K)) {
        parameters->setDepthIntrinsics(0, K);
        parameters->setDepthWidth(0, depthImage->width());
        parameters->setDepthHeight(0, depthImage->height());
        parameters->setColorWidth(0, colorImage->width());
        parameters->setColorHeight(0, colorImage->height());
        Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
        pose(2, 3) = 400.0;
        parameters->setVolumeTransformation(pose);
        parameters->setVolumeSize(400, 400, 400);

        SharedImage depth(depthImage, true);
        SharedImage color(colorImage, true);
        display.makeCurrent();
        display.colorView(0)->slice()->setImage(&color, true);
        display.depthView(0)->slice()->setImage(&depth, true);
        const LiveViewUniforms u = liveViewUniforms(*parameters, 0, LiveViewState());
        applyDepthMapUniforms(*display.depthMapProgram(0), u);
        GlPointCloudView* cloud = display.pointCloudGlView();
        const auto feed = [&] {
            // As the live update does with every new frame: new textures and a new point cloud.
            depth.setMemModified();
            color.setMemModified();
            cloud->setFrame(depthImage, colorImage, nullptr, u.K, u.sensorTransform, 0);
        };
        feed();
        applyPointCloudUniforms(*cloud, u, 0);
        display.setLayoutMode(DisplayWidgetTrellovan::LayoutSensors);
        std::printf("mode 1, one sensor, box50 frame %d x %d:\n", depthImage->width(), depthImage->height());
        report("repaint, same frame", figuresOf(repaints(display, frames)));
        report("repaint with a new frame (upload, point cloud)", figuresOf(repaints(display, frames, feed)));
        display.makeCurrent();
        display.colorView(0)->slice()->setImage(nullptr, true);
        display.depthView(0)->slice()->setImage(nullptr, true);
        cloud->clear();
    } else {
        delete depthImage;
        delete colorImage;
        std::printf("mode 1: %s not readable, skipped\n", box.c_str());
    }

    const Figures events = figuresOf(eventTimes);
    std::printf("event handling alone:\n");
    report("one mouse move through the widget (orbit and gizmo)", events);

    std::printf("targets:\n");
    std::printf("  event handling below 1 ms (median): %s\n", events.median < 1.0 ? "met" : "NOT met");
    std::printf("  orbit within 10 %% of a static repaint (median): %+.1f %% %s\n",
                100.0 * (orbit.median / statics.median - 1.0),
                orbit.median <= 1.1 * statics.median ? "met" : "NOT met");
    std::printf("  gizmo drag within 10 %% of a static repaint (median): %+.1f %% %s\n",
                100.0 * (drag.median / statics.median - 1.0),
                moved && drag.median <= 1.1 * statics.median ? "met" : "NOT met");

    display.makeCurrent();
    display.meshView()->removeInteractiveObject(pair.get());
    display.meshGlView()->removeObject(gizmo);
    pair.reset();
    return 0;
}
