/*
 * Renders the scene offscreen and turns the result into a simulated colour image, depth image and
 * camera pose. The timer calls update, which moves the camera for spinning, single steps or batch
 * output and has renderFrame draw, read back and convert a frame. The display view and the frames
 * share drawScene, and with it the projection and modelview. m_frameMutex guards the images and
 * the pose, which the getters copy out; a second mutex with a condition variable wakes
 * waitForNewFrame once a frame is complete.
 */
#include <GL/glew.h>

#include "views/simulatorview.h"

#include "views/displaywidget.h"
#include "views/interaction3d.h"

#include "gl/glcontextwatch.h"
#include "gl/glframebuffer.h"
#include "gl/glimage.h"
#include "gl/glview.h"

#include "core/imagefiles.h"
#include "core/logging.h"
#include "core/mesh.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace Quendrix {

/// The simulator's own scene camera, so that the view shows in the display what the frames show.
class SimulatorGlView : public GlView
{
  public:
    // Sets the same depth test as renderFrame, so that occlusion looks alike in both. Draws
    // nothing once the simulator has cleared its pointer in the destructor.
    bool render() override
    {
        if (!m_simulator)
            return false;
        glPushAttrib(GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        m_simulator->drawScene();
        glPopAttrib();
        return true;
    }
    int getViewType() const override { return 2; }
    std::string typeName() const override { return "SimulatorGlView"; }
    // Has to be called while the scene's matrices are loaded, as drawScene does.
    void capture() { m_transformState.capture(); }

    SimulatorView* m_simulator = nullptr;
};

namespace {

/// The half-turn about x between GL eye axes (y up, z backwards) and depth-camera axes.
Eigen::Matrix4d halfTurnAboutX()
{
    // Multiplied from the left it negates y and z: the eye point (1, 2, -5) becomes (1, -2, 5),
    // five units in front of the camera. It is its own inverse.
    Eigen::Matrix4d r = Eigen::Matrix4d::Identity();
    r(1, 1) = -1.0;
    r(2, 2) = -1.0;
    return r;
}

// Focal length and principal point in pixels; (319.5, 239.5) is the middle of a 640 x 480 image
// whose pixel centres have whole coordinates, the convention projectionFromIntrinsics expects.
Eigen::Matrix3d defaultIntrinsics()
{
    Eigen::Matrix3d k;
    k << 525.0, 0.0, 319.5, 0.0, 525.0, 239.5, 0.0, 0.0, 1.0;
    return k;
}

/// Puts back the GL state the frame rendering changes, also when it throws.
class RenderStateScope
{
  public:
    RenderStateScope()
    {
        // The attribute stack does not cover matrices, so projection and modelview are pushed onto
        // their own stacks.
        glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_VIEWPORT_BIT);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
    }
    ~RenderStateScope()
    {
        // Unbinding comes first, so that the draw buffer saved with GL_COLOR_BUFFER_BIT is not put
        // back on the offscreen framebuffer.
        GlFramebuffer::unbind();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glPopAttrib();
    }
    RenderStateScope(const RenderStateScope&) = delete;
    RenderStateScope& operator=(const RenderStateScope&) = delete;
};

// Swaps rows from the outside inwards, in place; with height 3, rows 0 and 2 change places and row
// 1 stays. A height of 0 or 1 leaves the image alone.
template <typename T> void flipRows(TypedImage<T>& image)
{
    const size_t row = size_t(image.width()) * size_t(image.channels());
    T* pixels = image.pixels();
    for (int i = 0, j = image.height() - 1; i < j; ++i, --j)
        std::swap_ranges(pixels + size_t(i) * row, pixels + size_t(i + 1) * row, pixels + size_t(j) * row);
}

} // namespace

// The timer is only connected here; it starts with a positive setFrameRate.
SimulatorView::SimulatorView() : InteractiveView(new SimulatorGlView)
{
    static_cast<SimulatorGlView*>(m_glView)->m_simulator = this;
    m_projection = projectionFromIntrinsics(defaultIntrinsics(), m_width, m_height, m_near, m_far);
    m_camera = std::make_unique<Interaction3D>(this);
    setInteraction(m_camera.get());
    connect(&m_timer, &QTimer::timeout, this, &SimulatorView::update);
}

// The order matters: the timer stops first so that no update comes in, the interaction is detached
// before m_camera is destroyed, and the context is made current before the GL objects are
// released. Clearing m_simulator keeps the GL view from drawing through a dead pointer.
SimulatorView::~SimulatorView()
{
    m_timer.stop();
    setInteraction(nullptr);
    if (m_display)
        m_display->makeCurrent();
    m_framebuffer.reset();
    m_colorTexture.reset();
    m_depthTexture.reset();
    static_cast<SimulatorGlView*>(m_glView)->m_simulator = nullptr;
}

// Builds a GL projection for eye axes with y up and z backwards from pixel intrinsics, so a scene
// point lands on the pixel the intrinsics predict. Width, height and the distance between the
// planes must not be zero, and the bottom row of k is not read.
Eigen::Matrix4d SimulatorView::projectionFromIntrinsics(const Eigen::Matrix3d& k, int width, int height,
                                                        double nearPlane, double farPlane)
{
    // Pixel (u, v) of a top-down image has its centre at window (u + 0.5, height - v - 0.5).
    const double w = width;
    const double h = height;
    Eigen::Matrix4d p = Eigen::Matrix4d::Zero();
    p(0, 0) = 2.0 * k(0, 0) / w;
    p(0, 1) = -2.0 * k(0, 1) / w;
    // The added 1 is the half-pixel shift, doubled. For cx = 319.5 and width 640 this gives 1 -
    // 640 / 640 = 0, a centred view.
    p(0, 2) = 1.0 - (2.0 * k(0, 2) + 1.0) / w;
    p(1, 1) = 2.0 * k(1, 1) / h;
    p(1, 2) = (2.0 * k(1, 2) + 1.0) / h - 1.0;
    // These two entries take the near plane to -1 and the far plane to 1 after the division by the
    // distance.
    p(2, 2) = -(farPlane + nearPlane) / (farPlane - nearPlane);
    p(2, 3) = -2.0 * farPlane * nearPlane / (farPlane - nearPlane);
    p(3, 2) = -1.0;
    return p;
}

// Sizes below 1 are ignored. The buffers follow at the next renderFrame through ensureTargets, but
// the projection stays as it is, so new intrinsics or a new size call for setProjection too.
void SimulatorView::setFrameSize(int width, int height)
{
    if (width < 1 || height < 1)
        return;
    m_width = width;
    m_height = height;
}

// These values only convert depth. They must match the planes built into m_projection, or
// depthToTenths returns wrong distances.
void SimulatorView::setClipPlanes(double nearPlane, double farPlane)
{
    m_near = nearPlane;
    m_far = farPlane;
}

void SimulatorView::setProjection(const Eigen::Matrix4d& projection)
{
    m_projection = projection;
}

void SimulatorView::setCameraTransform(const Eigen::Matrix4d& transform)
{
    m_cameraTransform = transform;
}

void SimulatorView::setFrameRate(int fps)
{
    if (m_frameRate < 0)
        return;
    m_frameRate = fps;
    m_timer.stop();
    // Whole milliseconds: 30 frames per second give an interval of 33 ms. A rate of 0 leaves the
    // timer stopped.
    if (fps > 0)
        m_timer.start(1000 / fps);
}

// Does not start the timer; the steps are carried out by update. With 3 steps, three frames are
// rendered, and the fourth call ends the spin and resets the camera.
void SimulatorView::startSpinning(int steps)
{
    m_spinning = true;
    m_spinSteps = steps;
    emit simulationStarted();
}

// Arms a single one-degree turn for the next update. m_singleStepDone then blocks further turns
// until this is called again, while frames go on being rendered.
void SimulatorView::stepOnce()
{
    m_singleStep = true;
    m_singleStepDone = false;
}

void SimulatorView::startBatch()
{
    m_batchRendering = true;
    m_frameCounter = 0;
    emit simulationStarted();
}

// The request marks frames as new for waitForNewFrame. Without oneShot it stays set, and each
// frame update renders outside a batch is announced.
void SimulatorView::requestNewFrame(bool oneShot)
{
    m_newFrameRequest = true;
    m_newFrameOneShot = oneShot;
}

// The view's matrix places the camera in the world, so its inverse takes world points to the eye;
// m_cameraTransform is applied after that, in eye space.
Eigen::Matrix4d SimulatorView::renderModelview() const
{
    return m_cameraTransform * m_glView->getMatrix().inverse();
}

// Leaves its matrices loaded; in renderFrame the RenderStateScope puts the earlier ones back.
// Eigen's default column-major storage is what glLoadMatrixd reads.
void SimulatorView::drawScene()
{
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(m_projection.data());
    glMatrixMode(GL_MODELVIEW);
    const Eigen::Matrix4d modelview = renderModelview();
    glLoadMatrixd(modelview.data());
    static_cast<SimulatorGlView*>(m_glView)->capture();
    for (GlObject* object : m_glView->objects())
        object->draw();
}

void SimulatorView::ensureTargets()
{
    if (!m_framebuffer)
        m_framebuffer = std::make_unique<GlFramebuffer>();
    // Only the colour texture is checked, because both textures are always created together at the
    // same size.
    if (!m_colorTexture || m_colorTexture->width() != m_width || m_colorTexture->height() != m_height) {
        m_colorTexture = std::make_unique<GlImage>(TypeCode::UnsignedByte, m_width, m_height, 1, 3, GL_RGB8);
        m_depthTexture =
            std::make_unique<GlImage>(TypeCode::Float, m_width, m_height, 1, 1, GL_DEPTH_COMPONENT24);
    }
    // The images can be in use by a getter on another thread, so replacing them needs the lock;
    // the textures are not handed out.
    std::lock_guard<std::mutex> lock(m_frameMutex);
    if (!m_colorImage || m_colorImage->width() != m_width || m_colorImage->height() != m_height) {
        m_colorImage =
            std::make_unique<TypedImage<unsigned char>>(TypeCode::UnsignedByte, m_width, m_height, 1, 3);
        m_windowDepth = std::make_unique<TypedImage<float>>(TypeCode::Float, m_width, m_height, 1, 1);
        m_depthImage =
            std::make_unique<TypedImage<unsigned short>>(TypeCode::UnsignedShort, m_width, m_height, 1, 1);
    }
}

// Inverts the perspective depth mapping and returns tenths of a millimetre for planes given in
// millimetres, with 0 for no measurement. With n = 100, f = 10000 and window depth 0.5 the
// distance is 2000000 / 10100 = 198.02 mm, so 1980.
unsigned short SimulatorView::depthToTenths(float windowDepth, double n, double f)
{
    // A cleared pixel holds depth 1 and counts as background. The negated comparison catches NaN
    // as well.
    if (!(windowDepth < 0.999999f))
        return 0;
    const double z = windowDepth;
    const double tenths = 10.0 * 2.0 * n * f / (f + n - (2.0 * z - 1.0) * (f - n));
    // 16 bits end at 6553.5 mm; beyond that there is no measurement, as with the sensors.
    if (!(tenths >= 0.0) || tenths >= 65535.0)
        return 0;
    // The range check above is also what makes this conversion defined; the fraction is cut off,
    // not rounded.
    return static_cast<unsigned short>(tenths);
}

// Produces one complete frame: draw, read back, convert, then announce. It throws without a GL
// context, and update catches that. With newFrame false the images are replaced but waiting
// threads are not told of a new frame.
void SimulatorView::renderFrame(bool newFrame)
{
    if (m_display)
        m_display->makeCurrent();
    if (!hasCurrentGlContext())
        throw std::runtime_error("The simulator has no OpenGL context to render in");
    ensureTargets();
    {
        // The inner block ends the scope before the read-back, so the caller's GL state is
        // restored first, also when drawing throws.
        RenderStateScope scope;
        m_framebuffer->bind();
        m_framebuffer->attach(m_colorTexture.get(), 0, 0);
        m_framebuffer->attach(m_depthTexture.get(), 0, 0);
        m_framebuffer->setDrawBuffers();
        glViewport(0, 0, m_width, m_height);
        glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        drawScene();
        glDisable(GL_DEPTH_TEST);
        m_framebuffer->detach(0);
    }
    {
        // Images and pose are replaced under one lock, so no getter sees a half-written image.
        std::lock_guard<std::mutex> lock(m_frameMutex);
        m_colorTexture->download(*m_colorImage);
        m_depthTexture->download(*m_windowDepth);
        flipRows(*m_colorImage);
        const float* window = m_windowDepth->pixels();
        unsigned short* depth = m_depthImage->pixels();
        // GL delivers the bottom row first, so the depth rows are flipped during conversion:
        // target row 0 reads source row m_height - 1.
        for (int y = 0; y < m_height; ++y) {
            const float* source = window + size_t(m_height - 1 - y) * size_t(m_width);
            unsigned short* target = depth + size_t(y) * size_t(m_width);
            for (int x = 0; x < m_width; ++x)
                target[x] = depthToTenths(source[x], m_near, m_far);
        }
        // Takes world points to depth-camera axes, with y down and z forward, rather than to GL
        // eye axes.
        m_pose = halfTurnAboutX() * renderModelview();
    }
    {
        // Raised only after the images are finished, so a woken thread finds the frame ready. A
        // false newFrame does not clear a flag nobody has consumed yet.
        std::lock_guard<std::mutex> lock(m_handOverMutex);
        if (newFrame)
            m_newFrame = true;
    }
    m_handOver.notify_all();
}

// Returns a copy made under the lock, so the caller can keep it while later frames are rendered;
// null before the first frame.
std::unique_ptr<TypedImage<unsigned char>> SimulatorView::colorImage() const
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    if (!m_colorImage)
        return nullptr;
    return std::unique_ptr<TypedImage<unsigned char>>(
        static_cast<TypedImage<unsigned char>*>(m_colorImage->clone()));
}

std::unique_ptr<TypedImage<unsigned short>> SimulatorView::depthImage() const
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    if (!m_depthImage)
        return nullptr;
    return std::unique_ptr<TypedImage<unsigned short>>(
        static_cast<TypedImage<unsigned short>*>(m_depthImage->clone()));
}

Eigen::Matrix4d SimulatorView::pose() const
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    return m_pose;
}

// Returns at once if a flagged frame is already waiting, and consumes the flag, so of several
// waiting threads one gets the frame. A negative timeout only polls. On the rendering thread it
// would hold up the very frame it waits for.
bool SimulatorView::waitForNewFrame(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_handOverMutex);
    if (!m_handOver.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                             [this] { return m_newFrame; }))
        return false;
    m_newFrame = false;
    return true;
}

void SimulatorView::resetCamera()
{
    if (!m_mesh)
        return;
    m_mesh->updateBoundingBox();
    const Eigen::Vector3d extent = m_mesh->bboxExtent;
    const Eigen::Vector3d c = m_mesh->bboxMin + 0.5 * extent;
    // Framing assumes a half angle of 30 degrees and does not consult m_projection. For a 200 x
    // 100 x 40 box, a is 80 / 0.577 = 138.6 and b is 69.3, so the camera backs off by 30 + 138.6
    // from the centre.
    const double t = std::tan(30.0 * M_PI / 180.0);
    const double a = extent.x() * 0.4 / t;
    const double b = extent.y() * 0.4 / t;
    // From the neutral camera: the reset adopts the view's matrix, and a framing must not depend
    // on where the camera was before.
    m_glView->setMatrix(Eigen::Matrix4d::Identity());
    m_camera->reset();
    // The centre has to be known before the rotate below, so that the half turn leaves the mesh in
    // the middle of the view.
    m_camera->setRotationCenter(c);
    m_camera->translate(-c.x(), -c.y(), -c.z() - (0.75 * extent.z() + std::max(a, b)));
    m_camera->rotate(180.0, 0.0, 0.0);
    emit updateRequested();
}

// Writes four lines of four numbers, row by row. The classic locale guarantees a decimal point,
// and max_digits10 lets a reader recover exactly the same doubles. The folder must already exist.
bool SimulatorView::writePoseFile(const QString& path, const Eigen::Matrix4d& pose)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::setprecision(std::numeric_limits<double>::max_digits10);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            text << pose(r, c) << (c == 3 ? "\n" : " ");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        getLogger()->error("Could not write the pose file " + path.toStdString());
        return false;
    }
    const std::string bytes = text.str();
    return file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

void SimulatorView::renderBatchFrame()
{
    // The counter runs through 0 to 719: two passes of 90 frames for four cameras. For n = 365
    // this gives camera 1, frame 1, pass 1 and a yaw of 91 degrees, saved as
    // 1/1/color/color_0001.png under the output folder.
    const int n = m_frameCounter;
    const int camera = n % 4;
    const int frame = (n % 360) / 4;
    const int pass = n >= 360 ? 1 : 0;
    // Starting each frame from the neutral camera makes its pose depend on the counter alone.
    m_glView->setMatrix(Eigen::Matrix4d::Identity());
    m_camera->reset();
    if (pass == 0)
        m_camera->translate(-400.0, 0.0, -1400.0);
    else
        m_camera->translate(400.0, 0.0, -1200.0);
    m_camera->rotate(180.0, frame + 90.0 * camera, 90.0);
    getLogger()->info("Rendering frame " + std::to_string(camera) + ":" + std::to_string(frame));
    // Counted before rendering, so a frame that throws is not tried again if the batch goes on.
    ++m_frameCounter;
    renderFrame(false);

    const QString root = m_outputFolder.isEmpty() ? QDir::currentPath() : m_outputFolder;
    const QString base = root + "/" + QString::number(camera) + "/" + QString::number(pass);
    const QString number = QString("%1").arg(frame, 4, 10, QChar('0'));
    for (const char* folder : {"color", "depth", "pose"})
        QDir().mkpath(base + "/" + folder);
    std::unique_ptr<TypedImage<unsigned char>> color = colorImage();
    std::unique_ptr<TypedImage<unsigned short>> depth = depthImage();
    savePNG((base + "/color/color_" + number + ".png").toStdString(), color.get(), 3);
    savePNG((base + "/depth/depth_" + number + ".png").toStdString(), depth.get(), 3);
    writePoseFile(base + "/pose/pose_" + number + ".txt", pose());
}

// One timer tick. Spinning takes precedence over a single step, and that over a batch. The ticks
// that finish a spin or a batch return without rendering.
void SimulatorView::update()
{
    try {
        if (m_spinning) {
            double pitch = 0.0, yaw = 0.0, roll = 0.0;
            m_camera->getRotation(pitch, yaw, roll);
            // Reads the current angles back and passes them on with the yaw one degree larger.
            m_camera->rotate(pitch, yaw + 1.0, roll);
            const double before = m_spinSteps;
            m_spinSteps -= 1.0;
            if (before <= 0.0) {
                m_spinning = false;
                emit simulationFinished();
                resetCamera();
                return;
            }
        } else if (m_singleStep && !m_singleStepDone) {
            double pitch = 0.0, yaw = 0.0, roll = 0.0;
            m_camera->getRotation(pitch, yaw, roll);
            m_camera->rotate(pitch, yaw + 1.0, roll);
            m_singleStepDone = true;
        } else if (m_batchRendering) {
            // All 720 frames are done. The counter returns to 0, and the timer goes on at 20
            // frames per second for ordinary rendering.
            if (m_frameCounter > 719) {
                m_batchRendering = false;
                m_frameCounter = 0;
                setFrameRate(20);
                emit simulationFinished();
                return;
            }
            renderBatchFrame();
        }
        // A batch tick has already rendered its frame in renderBatchFrame.
        if (!m_batchRendering) {
            renderFrame(m_newFrameRequest);
            if (m_newFrameOneShot)
                m_newFrameRequest = false;
        }
        emit updateRequested();
    } catch (const std::exception& error) {
        // An exception must not leave a timer slot: it would end the process.
        getLogger()->error(std::string("Simulator stopped: ") + error.what());
        // The mode flags stay set, so restarting the timer resumes the spin or batch where it
        // stopped.
        m_timer.stop();
    }
}

} // namespace Quendrix
