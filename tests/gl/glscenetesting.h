#pragma once
// Helpers of the render-object suites: an off-screen target made of a GlFramebuffer with float
// colour and depth textures, pixel search, and the capture of drawn lines in feedback mode.

#include "gltesting.h"

#include "gl/glframebuffer.h"
#include "gl/glimage.h"
#include "gl/glmeshview.h"
#include "gl/gltransformstate.h"

#include "core/image.h"

#include <Eigen/Core>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace QxTest {

using Rgba = std::array<float, 4>;

/// Whether the RGB of a pixel is within tolerance of a colour (each channel).
inline bool isColor(const Rgba& pixel, const Eigen::Vector3f& color, float tolerance = 0.02f)
{
    return std::abs(pixel[0] - color.x()) <= tolerance && std::abs(pixel[1] - color.y()) <= tolerance &&
           std::abs(pixel[2] - color.z()) <= tolerance;
}

/// Bound and set as the viewport while it lives; the earlier framebuffer and viewport come back.
class GlRenderTarget
{
  public:
    GlRenderTarget(int width, int height)
        : m_width(width), m_height(height),
          m_color(Quendrix::TypeCode::Float, width, height, 1, 4, GL_RGBA32F),
          m_depth(Quendrix::TypeCode::Float, width, height, 1, 1, GL_DEPTH_COMPONENT24)
    {
        glGetIntegerv(GL_VIEWPORT, m_viewport.data());
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_previous);
        m_framebuffer.bind();
        m_framebuffer.attach(&m_color, 0, 0);
        m_framebuffer.attach(&m_depth, 0, 0);
        m_framebuffer.setDrawBuffers();
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glViewport(0, 0, width, height);
        clear(Eigen::Vector3f::Zero());
    }
    ~GlRenderTarget()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_previous));
        glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    }
    GlRenderTarget(const GlRenderTarget&) = delete;
    GlRenderTarget& operator=(const GlRenderTarget&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }

    /// Clears colour (alpha 1) and depth (far).
    void clear(const Eigen::Vector3f& color)
    {
        glClearColor(color.x(), color.y(), color.z(), 1.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    /// Reads the whole colour buffer (call after drawing, before the pixel queries).
    void read()
    {
        m_pixels.assign(size_t(m_width) * size_t(m_height), Rgba{});
        glFinish();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_FLOAT, m_pixels.data());
    }

    /// Pixel (x, y) of the last read (origin at the lower left); black outside.
    Rgba pixel(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height || m_pixels.empty())
            return Rgba{};
        return m_pixels[size_t(y) * size_t(m_width) + size_t(x)];
    }

    /// Number of pixels of the last read that satisfy test.
    int count(const std::function<bool(const Rgba&)>& test) const
    {
        int n = 0;
        for (const Rgba& p : m_pixels)
            n += test(p) ? 1 : 0;
        return n;
    }

    /// Bounds (x0, y0, x1, y1, inclusive) of the pixels that satisfy test; x0 > x1 when none.
    Eigen::Vector4i bounds(const std::function<bool(const Rgba&)>& test) const
    {
        Eigen::Vector4i box(m_width, m_height, -1, -1);
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x)
                if (test(pixel(x, y)))
                    box = Eigen::Vector4i(std::min(box[0], x), std::min(box[1], y), std::max(box[2], x),
                                          std::max(box[3], y));
        return box;
    }

  private:
    int m_width;
    int m_height;
    std::array<GLint, 4> m_viewport{};
    GLint m_previous = 0;
    Quendrix::GlImage m_color;
    Quendrix::GlImage m_depth;
    Quendrix::GlFramebuffer m_framebuffer;
    std::vector<Rgba> m_pixels;
};

/// The pixel a world point falls into under a transform state.
inline Eigen::Vector2i pixelOf(const Quendrix::GlTransformState& state, const Eigen::Vector3d& world)
{
    Eigen::Vector3d window;
    if (!state.project(world, window))
        return Eigen::Vector2i(-1, -1);
    return Eigen::Vector2i(int(std::floor(window.x())), int(std::floor(window.y())));
}

/// Vertices of the lines that draw() sends down, in window coordinates (GL_3D feedback), in
/// the order drawn: two per line.
inline std::vector<Eigen::Vector3d> feedbackLines(const std::function<void()>& draw,
                                                  size_t capacity = 1 << 16)
{
    std::vector<GLfloat> buffer(capacity);
    glFeedbackBuffer(GLsizei(buffer.size()), GL_3D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint values = glRenderMode(GL_RENDER);
    std::vector<Eigen::Vector3d> vertices;
    for (GLint i = 0; i < values;) {
        const GLenum token = GLenum(buffer[size_t(i++)]);
        if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
            for (int k = 0; k < 2; ++k, i += 3)
                vertices.emplace_back(buffer[size_t(i)], buffer[size_t(i) + 1], buffer[size_t(i) + 2]);
        } else if (token == GL_POINT_TOKEN) {
            i += 3;
        } else if (token == GL_POLYGON_TOKEN) {
            i += 1 + 3 * GLint(buffer[size_t(i)]);
        } else if (token == GL_PASS_THROUGH_TOKEN) {
            i += 1;
        } else {
            i += 3; // bitmap, draw pixel and copy pixel tokens carry one vertex
        }
    }
    return vertices;
}

/// Identity projection and modelview, the modelview selected.
inline void resetMatrices()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

/// Base of the suites that draw through a mesh view into a 160 x 120 target.
class GlMeshViewTest : public GlTest
{
  protected:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 120;

    void SetUp() override
    {
        GlTest::SetUp();
        target.reset(new GlRenderTarget(kWidth, kHeight));
        view.reset(new Quendrix::GlMeshView());
        view->setViewportSize(kWidth, kHeight);
    }
    void TearDown() override
    {
        view.reset();
        target.reset();
        resetMatrices();
        GlTest::TearDown();
    }

    /// Clears, renders the view as the display does (depth test off) and reads the pixels.
    void render()
    {
        target->clear(Eigen::Vector3f::Zero());
        glDisable(GL_DEPTH_TEST);
        ASSERT_TRUE(view->render());
        ASSERT_EQ(GLenum(GL_NO_ERROR), glGetError());
        target->read();
    }

    /// The pixel a world point falls into in the last frame.
    Rgba at(const Eigen::Vector3d& world) const
    {
        const Eigen::Vector2i p = pixelOf(view->getTransformState(), world);
        return target->pixel(p.x(), p.y());
    }

    std::unique_ptr<GlRenderTarget> target;
    std::unique_ptr<Quendrix::GlMeshView> view;
};

} // namespace QxTest
