/*
 * Draws the latest depth image of each sensor as one GL point per pixel, then the scene objects
 * under the same camera. Data passes through two stages: setFrame copies the images into host
 * memory under m_mutex, possibly from another thread, and render turns new frames into textures
 * and draws from those. Shader programs are cached by their defines and vertex grids by depth
 * size, so steady input rebuilds neither. Rendering and destruction need the GL context current,
 * whereas setFrame and clear make no GL calls of their own.
 */
#include <GL/glew.h>

#include "gl/glpointcloudview.h"

#include "gl/glimage.h"
#include "gl/glmeshview.h"
#include "gl/glprogram.h"

#include "core/memimage.h"

#include <Eigen/LU>

#include <algorithm>

namespace Quendrix {

// Host copy of one sensor's last input, guarded by m_mutex. setFrame raises newFrame and upload
// lowers it. The two has flags tell whether the colour image and map belong to the current frame,
// since images of an earlier one may still be held for reuse.
struct GlPointCloudView::Frame
{
    std::unique_ptr<MemImage> depth;
    std::unique_ptr<MemImage> color;
    std::unique_ptr<MemImage> map;
    Eigen::Matrix3f K = Eigen::Matrix3f::Identity();
    Eigen::Matrix4f sensorT = Eigen::Matrix4f::Identity();
    bool hasColor = false;
    bool hasMap = false;
    bool newFrame = false;
};

// Textures and matrices of the frame last uploaded for a sensor. Only the rendering path touches
// them, so drawing needs no lock.
struct GlPointCloudView::Drawn
{
    std::unique_ptr<GlImage> depth;
    std::unique_ptr<GlImage> color;
    std::unique_ptr<GlImage> map;
    Eigen::Matrix3f K = Eigen::Matrix3f::Identity();
    Eigen::Matrix4f sensorT = Eigen::Matrix4f::Identity();
    bool hasColor = false;
    bool hasMap = false;
};

namespace {

// These strings serve both as shader preamble and as keys of m_programs. The map define comes only
// together with the colour define.
const char* const kColorDefines = "#define COLOR_MAP\n";
const char* const kColorAndMapDefines = "#define COLOR_MAP\n#define DEPTH_TO_COLOR_MAP";

/// Copies source's pixels into target: in place when the description matches, else as a new
/// image of source's description. False, changing nothing, for a source without host pixels.
bool storeImage(std::unique_ptr<MemImage>& target, const Image& source)
{
    const void* pixels = source.data();
    if (!pixels)
        return false;
    if (target && target->sameDimensions(source, false, false))
        return target->setData(pixels);
    std::unique_ptr<Image> created(source.createCompatible());
    auto* image = dynamic_cast<MemImage*>(created.get());
    if (!image || !image->setData(pixels))
        return false;
    // Ownership moves only here: when the cast or the copy fails, created still deletes the new
    // image and target keeps its old one.
    created.release();
    target.reset(image);
    return true;
}

/// Creates the texture from image or overwrites it.
void updateTexture(std::unique_ptr<GlImage>& texture, const MemImage& image)
{
    if (texture)
        texture->update(image);
    else
        texture.reset(new GlImage(image));
}

} // namespace

GlPointCloudView::GlPointCloudView()
{
    // Prepares the colour variant up front; programFor adds the others when a sensor first needs
    // them.
    programFor(kColorDefines);
}

GlPointCloudView::~GlPointCloudView()
{
    clear();
    // Grids hold bare buffer names and must be deleted by hand, while textures and programs go
    // with their unique_ptrs.
    for (auto& entry : m_grids) {
        glDeleteBuffers(1, &entry.second.positions);
        glDeleteBuffers(1, &entry.second.texCoords);
    }
}

std::string GlPointCloudView::typeName() const
{
    return "GlPointCloudView";
}

int GlPointCloudView::getViewType() const
{
    return 2;
}

void GlPointCloudView::setViewportSize(int width, int height)
{
    if (width == 0 || height == 0)
        return;
    GlView::setViewportSize(width, height);
    m_aspectRatio = double(width) / double(height);
}

Eigen::Vector2f GlPointCloudView::depthToColorScale(int depthWidth, int depthHeight, int colorWidth,
                                                    int colorHeight)
{
    // One factor fits the depth image into the colour image without distortion; the result is the
    // share of each colour side it covers. Depth 640x480 in colour 1920x1080 gives s = min(2.25,
    // 3) = 2.25, hence 1440 / 1920 = 0.75 across and 1080 / 1080 = 1 down. Neither image may have
    // a zero side.
    const float s = std::min(float(colorHeight) / float(depthHeight), float(colorWidth) / float(depthWidth));
    return Eigen::Vector2f(float(depthWidth) * s / float(colorWidth),
                           float(depthHeight) * s / float(colorHeight));
}

void GlPointCloudView::setFrame(const Image* depth, const Image* color, const Image* depthToColorMap,
                                const Eigen::Matrix3f& K, const Eigen::Matrix4d& sensorT, int sensor)
{
    if (!depth || sensor < 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t index = size_t(sensor);
    // A new entry stays outside the list until its depth image is stored, so a first image without
    // host pixels leaves no empty frame behind.
    std::unique_ptr<Frame> added;
    Frame* frame = index < m_frames.size() ? m_frames[index].get() : nullptr;
    if (!frame) {
        added.reset(new Frame());
        frame = added.get();
    }
    if (!storeImage(frame->depth, *depth))
        return;
    // A missing or unreadable colour image or map only clears its flag; the depth is still shown.
    frame->hasColor = color && storeImage(frame->color, *color);
    frame->hasMap = depthToColorMap && storeImage(frame->map, *depthToColorMap);
    frame->K = K;
    frame->sensorT = sensorT.cast<float>();
    frame->newFrame = true;
    if (added) {
        // Sensors may arrive in any order: if sensor 2 comes first, the list grows to three with
        // null entries for 0 and 1, which render skips.
        if (m_frames.size() <= index)
            m_frames.resize(index + 1);
        m_frames[index] = std::move(added);
    }
    // Only missing entries are added, so a cut-off set before the first frame survives.
    if (m_depthCutOff.size() <= index)
        m_depthCutOff.resize(index + 1, kNoCutOff);
}

void GlPointCloudView::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Textures, grids and cut-offs stay. Until the next setFrame, render finds no depth and
    // returns false.
    m_frames.clear();
}

void GlPointCloudView::setDepthRange(float volMinDepth, float volMaxDepth)
{
    // Takes no lock, unlike setDepthCutOff, so the call belongs on the thread that renders.
    m_volMinDepth = volMinDepth;
    m_volMaxDepth = volMaxDepth;
}

void GlPointCloudView::setVolumeSize(const Eigen::Vector3f& size)
{
    m_volSize = size;
}

void GlPointCloudView::setDepthCutOff(float cutOff, int sensor)
{
    if (sensor < 0)
        return;
    // setFrame grows the same list from its own thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_depthCutOff.size() <= size_t(sensor))
        m_depthCutOff.resize(size_t(sensor) + 1, 0.0f);
    m_depthCutOff[size_t(sensor)] = cutOff;
}

void GlPointCloudView::setVolumeTransform(const Eigen::Matrix4f& T)
{
    m_T = T;
}

std::vector<float> GlPointCloudView::depthCutOffs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_depthCutOff;
}

int GlPointCloudView::sensorCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts slots, including null ones: with only sensor 2 delivered the answer is 3.
    return int(m_frames.size());
}

GlProgram* GlPointCloudView::program(const std::string& defines) const
{
    // A plain lookup that never builds a program, unlike programFor.
    auto found = m_programs.find(defines);
    return found == m_programs.end() ? nullptr : found->second.get();
}

GlProgram* GlPointCloudView::programFor(const std::string& defines)
{
    // One program per preamble: sensors with different colour set-ups would otherwise rebuild
    // the program on every paint.
    std::unique_ptr<GlProgram>& program = m_programs[defines];
    // The map lookup has just inserted a null pointer for unknown defines, so null means not built
    // yet.
    if (!program)
        program.reset(new GlProgram("PointCloudFragment", "PointCloudVertex", nullptr, defines.c_str(),
                                    kEmbeddedShaderPath));
    return program.get();
}

const GlPointCloudView::Grid& GlPointCloudView::grid(int width, int height)
{
    Grid& grid = m_grids[std::make_pair(width, height)];
    // GL never hands out buffer name 0, so 0 marks a grid that still has to be built.
    if (grid.positions != 0)
        return grid;
    std::vector<float> positions, texCoords;
    positions.reserve(size_t(width) * size_t(height) * 3);
    texCoords.reserve(size_t(width) * size_t(height) * 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Each vertex carries its pixel position with a third component of 1. Texture
            // coordinates start at 0 and stay below 1; the last column of a 640 wide image gets
            // 639 / 640.
            positions.insert(positions.end(), {float(x), float(y), 1.0f});
            texCoords.insert(texCoords.end(), {float(x) / float(width), float(y) / float(height)});
        }
    glGenBuffers(1, &grid.positions);
    glGenBuffers(1, &grid.texCoords);
    glBindBuffer(GL_ARRAY_BUFFER, grid.positions);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size() * sizeof(float)), positions.data(),
                 GL_STATIC_DRAW);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, grid.texCoords);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(texCoords.size() * sizeof(float)), texCoords.data(),
                 GL_STATIC_DRAW);
    glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    ++m_gridBuildCount;
    return grid;
}

bool GlPointCloudView::upload(size_t sensor)
{
    // The caller holds m_mutex, because the host images are read here while setFrame could be
    // overwriting them.
    Frame& frame = *m_frames[sensor];
    if (!frame.depth)
        return false;
    if (m_drawn.size() <= sensor)
        m_drawn.resize(sensor + 1);
    if (!m_drawn[sensor])
        m_drawn[sensor].reset(new Drawn());
    Drawn& drawn = *m_drawn[sensor];
    updateTexture(drawn.depth, *frame.depth);
    if (frame.hasColor)
        updateTexture(drawn.color, *frame.color);
    if (frame.hasMap)
        updateTexture(drawn.map, *frame.map);
    // The flags, not the presence of a texture, decide what is drawn: a colour texture of an
    // earlier frame stays for reuse when the current frame has none.
    drawn.hasColor = frame.hasColor;
    drawn.hasMap = frame.hasMap;
    drawn.K = frame.K;
    drawn.sensorT = frame.sensorT;
    frame.newFrame = false;
    return true;
}

void GlPointCloudView::drawSensor(const Drawn& drawn, float cutOff)
{
    const int width = drawn.depth->width(), height = drawn.depth->height();
    const bool withColor = drawn.hasColor && drawn.color;
    const bool withMap = withColor && drawn.hasMap && drawn.map;
    // Nearest sampling keeps depth values of neighbouring pixels from being blended into depths
    // that were never measured. The previous parameters return after the draw.
    GlTextureParameters depthParameters(drawn.depth.get(), GL_NEAREST, GL_CLAMP_TO_EDGE);
    std::unique_ptr<GlTextureParameters> colorParameters;
    if (withColor)
        colorParameters.reset(new GlTextureParameters(drawn.color.get(), GL_NEAREST, GL_CLAMP_TO_EDGE));

    // A map counts only together with a colour image, so there are three variants: depth alone,
    // with colour, and with colour and map.
    GlProgram& program = *programFor(withMap ? kColorAndMapDefines : withColor ? kColorDefines : "");
    program.enable();
    program.setTexture("texDepthMap", drawn.depth.get());
    if (withColor) {
        program.setTexture("texColorMap", drawn.color.get());
        program.setUniform("depthToColorScale",
                           depthToColorScale(width, height, drawn.color->width(), drawn.color->height()));
    }
    if (withMap) {
        program.setTexture("texDepthToColorMap", drawn.map.get());
        program.setUniform("width", drawn.color->width());
        program.setUniform("height", drawn.color->height());
    }
    program.setUniform("invK", drawn.K);
    program.setUniform("sensorT", drawn.sensorT);
    program.setUniform("T", m_T);
    program.setUniform("volMinDepth", m_volMinDepth);
    program.setUniform("volMaxDepth", m_volMaxDepth);
    program.setUniform("depthCutOff", cutOff);
    program.setUniform("volSize", m_volSize);

    // One grid per depth size: every sensor draws one point per pixel of its own image.
    const Grid& pixels = grid(width, height);
    // Set for each sensor, since grid leaves the pointers alone when it finds a finished grid and
    // the last sensor may have used another size. The null pointer is an offset of 0 into the
    // bound buffer.
    glBindBuffer(GL_ARRAY_BUFFER, pixels.positions);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, pixels.texCoords);
    glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
    glDrawArrays(GL_POINTS, 0, GLsizei(width) * GLsizei(height));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    program.unbindTextures();
    program.disable();
    if (colorParameters)
        colorParameters->restore();
    depthParameters.restore();
}

bool GlPointCloudView::render()
{
    std::vector<float> cutOffs;
    size_t sensors = 0;
    {
        // Held just long enough to check for a depth image and copy what the loop needs, so a
        // delivering thread is not blocked for the whole paint. Returning here leaves the GL state
        // untouched.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::none_of(m_frames.begin(), m_frames.end(),
                         [](const std::unique_ptr<Frame>& frame) { return frame && frame->depth; }))
            return false;
        cutOffs = m_depthCutOff;
        sensors = m_frames.size();
    }

    GlSceneCamera::drawBackground();
    // loadCamera overwrites both matrices, so the caller's are saved first and popped on both ways
    // out.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    GlSceneCamera::loadCamera(m_matrix, kFieldOfView, m_aspectRatio);
    auto popMatrices = []() {
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
    };

    // The client arrays stay enabled for the rest of the context (the slices rely on them), and
    // the points are single pixels whatever size an annotation left behind.
    const GLboolean vertexArray = glIsEnabled(GL_VERTEX_ARRAY);
    const GLboolean texCoordArray = glIsEnabled(GL_TEXTURE_COORD_ARRAY);
    const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
    GLfloat pointSize = 1.0f;
    glGetFloatv(GL_POINT_SIZE, &pointSize);
    auto restoreState = [&]() {
        if (vertexArray)
            glEnableClientState(GL_VERTEX_ARRAY);
        if (texCoordArray)
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        if (!depthTest)
            glDisable(GL_DEPTH_TEST);
        glPointSize(pointSize);
    };
    // Client array switches and pointers belong to the bound vertex array object. Unbinding it
    // keeps the calls below from altering the one of a mesh.
    glBindVertexArray(0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glPointSize(1.0f);

    for (size_t i = 0; i < sensors; ++i) {
        bool hasFrame = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The list may have been cleared since the sensors were counted, so the index is
            // tested again under the lock. The lock covers the upload but not the drawing, which
            // reads only m_drawn.
            const Frame* frame = i < m_frames.size() ? m_frames[i].get() : nullptr;
            if (frame && frame->newFrame && !upload(i)) {
                popMatrices();
                restoreState();
                return false;
            }
            // Textures of a sensor that was cleared stay until it hands over a frame again.
            hasFrame = frame && frame->depth;
        }
        if (!hasFrame || i >= m_drawn.size() || !m_drawn[i] || !m_drawn[i]->depth)
            continue;
        drawSensor(*m_drawn[i], i < cutOffs.size() ? cutOffs[i] : kNoCutOff);
    }

    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    // Saves the enable switches, so whatever the objects turn on or off is undone by glPopAttrib.
    glPushAttrib(GL_ENABLE_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    // Must run while the camera matrices are still loaded, since picking later relies on this
    // capture.
    m_transformState.capture();
    for (GlObject* object : m_objects)
        object->draw();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopAttrib();
    // Has to follow glPopAttrib, which brings back the depth test as enabled above; in the reverse
    // order a caller that had it off would get it back on.
    restoreState();
    return true;
}

} // namespace Quendrix
