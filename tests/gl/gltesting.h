#pragma once
// OpenGL test fixture: one hidden GL widget with a compatibility context per test process,
// made current before every test. When no display or context can be had, every GL test fails
// (it does not skip), so a CI run without a display is noticed.

#include <GL/glew.h>

#include "gl/glstartup.h"

#include <QCoreApplication>
#include <QGLFormat>
#include <QGLWidget>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace QxTest {

/// The process-wide test context.
class GlTestContext
{
  public:
    static GlTestContext& instance()
    {
        static GlTestContext context;
        return context;
    }

    bool valid() const { return m_valid; }
    const std::string& error() const { return m_error; }
    QGLWidget* widget() const { return m_widget.get(); }

    void makeCurrent()
    {
        if (m_widget)
            m_widget->makeCurrent();
    }

  private:
    GlTestContext()
    {
        // The widget must go before the application object does.
        qAddPostRoutine(&GlTestContext::release);
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
            m_error = "No display for OpenGL tests (platform \"" + platform.toStdString() +
                      "\"); run them under xvfb-run";
            return;
        }
        QGLFormat format;
        format.setVersion(3, 3);
        format.setProfile(QGLFormat::CompatibilityProfile);
        format.setDoubleBuffer(true);
        format.setDepth(true);
        m_widget.reset(new QGLWidget(format));
        m_widget->resize(64, 64);
        // A native window without showing it, so the context has a drawable.
        m_widget->winId();
        if (!m_widget->isValid() || !m_widget->context() || !m_widget->context()->isValid()) {
            m_error = "Could not create an OpenGL context";
            return;
        }
        m_widget->makeCurrent();
        std::string startupError;
        if (!Quendrix::initGl(&startupError)) {
            m_error = "OpenGL start-up failed: " + startupError;
            return;
        }
        m_valid = true;
    }

    static void release()
    {
        GlTestContext& context = instance();
        if (context.m_widget)
            context.m_widget->doneCurrent();
        context.m_widget.reset();
        context.m_valid = false;
        context.m_error = "The OpenGL test context is gone";
    }

    std::unique_ptr<QGLWidget> m_widget;
    bool m_valid = false;
    std::string m_error;
};

/// Base of every GL test: the context is current and no error is pending at the start.
class GlTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        GlTestContext& context = GlTestContext::instance();
        ASSERT_TRUE(context.valid()) << context.error();
        context.makeCurrent();
        clearGlErrors();
    }

    void TearDown() override { clearGlErrors(); }

    /// Drops pending errors (bounded: a lost context can report errors forever).
    static void clearGlErrors()
    {
        for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
        }
    }
};

/// A float RGBA render target of its own (framebuffer object) for exact read-backs; bound and
/// set as the viewport while it lives, the default framebuffer and viewport come back after.
class GlFloatTarget
{
  public:
    GlFloatTarget(int width, int height)
    {
        glGetIntegerv(GL_VIEWPORT, m_viewport.data());
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &m_framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
        m_complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    ~GlFloatTarget()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &m_framebuffer);
        glDeleteTextures(1, &m_texture);
        glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    }
    GlFloatTarget(const GlFloatTarget&) = delete;
    GlFloatTarget& operator=(const GlFloatTarget&) = delete;

    bool complete() const { return m_complete; }

    /// RGBA of one pixel (origin at the lower left).
    std::array<float, 4> pixel(int x, int y) const
    {
        std::array<float, 4> value{};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, value.data());
        return value;
    }

  private:
    std::array<GLint, 4> m_viewport{};
    GLuint m_texture = 0;
    GLuint m_framebuffer = 0;
    bool m_complete = false;
};

} // namespace QxTest
