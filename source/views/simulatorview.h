#pragma once
// A virtual RGB-D camera: renders its view's scene off screen and reads back a colour image, a
// depth image in tenths of a millimetre and the camera pose; it can turn the camera step by step
// or render a batch of 720 frames from four cameras into image folders that the image-folder
// sensor plays. A timer drives it (each timeout is one update).

#include "views/interactiveview.h"

#include "core/typedimage.h"

#include <Eigen/Core>

#include <QString>
#include <QTimer>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace Quendrix {

class DisplayWidget;
class GlFramebuffer;
class GlImage;
class Interaction3D;
class Mesh;

class SimulatorView : public InteractiveView
{
    Q_OBJECT

  public:
    /// A view of 640 × 480 frames with the intrinsics of a common depth camera (fx = fy = 525),
    /// near 100 mm, far 10000 mm, no fixed camera transform, the timer stopped (rate 0) and the
    /// current folder as output. Its own camera interaction is installed.
    SimulatorView();
    ~SimulatorView() override;

    /// The projection of a pinhole camera (pixel centres at whole coordinates, rows top-down)
    /// for frames of that size: what renderFrame draws with.
    static Eigen::Matrix4d projectionFromIntrinsics(const Eigen::Matrix3d& intrinsics, int width, int height,
                                                    double nearPlane, double farPlane);

    // Set-up. Sizes below 1 are ignored; the projection is used as given.
    void setFrameSize(int width, int height);
    int frameWidth() const { return m_width; }
    int frameHeight() const { return m_height; }
    void setClipPlanes(double nearPlane, double farPlane);
    double nearPlane() const { return m_near; }
    double farPlane() const { return m_far; }
    void setProjection(const Eigen::Matrix4d& projection);
    const Eigen::Matrix4d& projection() const { return m_projection; }
    /// Applied in eye space after the view's camera.
    void setCameraTransform(const Eigen::Matrix4d& transform);
    const Eigen::Matrix4d& cameraTransform() const { return m_cameraTransform; }
    /// The mesh resetCamera frames (not owned; the scene is what the view lists).
    void setMesh(Mesh* mesh) { m_mesh = mesh; }
    Mesh* mesh() const { return m_mesh; }
    /// The display whose GL context the frames are rendered in (made current for each frame);
    /// without one a context must be current.
    void setDisplayWidget(DisplayWidget* display) { m_display = display; }
    /// Where the batch writes its folders; empty means the current folder.
    void setOutputFolder(const QString& folder) { m_outputFolder = folder; }
    QString outputFolder() const { return m_outputFolder; }

    Interaction3D* cameraInteraction() const { return m_camera.get(); }

    /// Ignored while the stored rate is negative; otherwise stores it and restarts the timer with
    /// 1000 / fps ms (stopped for fps <= 0).
    void setFrameRate(int fps);
    int frameRate() const { return m_frameRate; }
    bool isTimerActive() const { return m_timer.isActive(); }

    /// Turns the camera by one degree of yaw per update, steps + 1 times, then resets it.
    void startSpinning(int steps);
    /// Turns the camera by one degree of yaw at the next update.
    void stepOnce();
    /// Renders the 720 batch frames, one per update.
    void startBatch();
    bool isSpinning() const { return m_spinning; }
    bool isBatchRendering() const { return m_batchRendering; }
    int batchFrame() const { return m_frameCounter; }
    /// The next live frame (or every one, without oneShot) is announced to the consumer.
    void requestNewFrame(bool oneShot);

    /// Renders and reads back one frame; newFrame announces it to the consumer. Throws the
    /// framebuffer's std::runtime_error when it cannot render.
    void renderFrame(bool newFrame);
    /// Frames the mesh: centred, at a distance that shows it whole, seen from its front.
    void resetCamera();

    // The last frame (read under the frame lock).
    /// A copy of the 3 × 8-bit colour image, rows top-down; null before the first frame.
    std::unique_ptr<TypedImage<unsigned char>> colorImage() const;
    /// A copy of the 16-bit depth image in tenths of a millimetre, rows top-down; 0 where nothing
    /// was hit or beyond 6553.5 mm. Null before the first frame.
    std::unique_ptr<TypedImage<unsigned short>> depthImage() const;
    /// World to depth camera (x right, y down, z forward, mm) of the last frame.
    Eigen::Matrix4d pose() const;
    /// Waits until a frame announced as new arrives (then clears the flag); false on time-out.
    bool waitForNewFrame(int timeoutMs);

    /// Eye depth in tenths of a millimetre of a window depth, 0 for the background (0.999999 or
    /// more) and for distances that 16 bits cannot hold.
    static unsigned short depthToTenths(float windowDepth, double nearPlane, double farPlane);
    /// Writes the pose as 16 numbers row by row in the C locale, full precision.
    static bool writePoseFile(const QString& path, const Eigen::Matrix4d& pose);

  signals:
    void simulationStarted();
    void simulationFinished();

  public slots:
    /// One timer tick.
    void update();

  private:
    /// Where the frame's camera puts world points (eye space of the GL projection).
    Eigen::Matrix4d renderModelview() const;
    void drawScene();
    void ensureTargets();
    void renderBatchFrame();
    friend class SimulatorGlView;

    std::unique_ptr<Interaction3D> m_camera;
    std::unique_ptr<GlFramebuffer> m_framebuffer;
    std::unique_ptr<GlImage> m_colorTexture;
    std::unique_ptr<GlImage> m_depthTexture;
    int m_width = 640;
    int m_height = 480;
    double m_near = 100.0;
    double m_far = 10000.0;
    Eigen::Matrix4d m_projection = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d m_cameraTransform = Eigen::Matrix4d::Identity();

    mutable std::mutex m_frameMutex;
    std::unique_ptr<TypedImage<unsigned char>> m_colorImage;
    std::unique_ptr<TypedImage<float>> m_windowDepth;
    std::unique_ptr<TypedImage<unsigned short>> m_depthImage;
    Eigen::Matrix4d m_pose = Eigen::Matrix4d::Identity();

    Mesh* m_mesh = nullptr;
    DisplayWidget* m_display = nullptr;
    QString m_outputFolder;

    bool m_spinning = false;
    double m_spinSteps = 0.0;
    bool m_singleStep = false;
    bool m_singleStepDone = false;
    bool m_batchRendering = false;
    int m_frameCounter = 0;
    bool m_newFrameRequest = false;
    bool m_newFrameOneShot = false;
    int m_frameRate = 0;
    QTimer m_timer;

    std::mutex m_handOverMutex;
    std::condition_variable m_handOver;
    bool m_newFrame = false;
};

} // namespace Quendrix
