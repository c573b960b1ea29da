#pragma once
// One framebuffer object with its colour attachments: render targets made of GlImage textures.

#include <GL/glew.h>

#include <string>
#include <vector>

namespace Quendrix {

class GlImage;

class GlFramebuffer
{
  public:
    /// Generates the framebuffer name (nothing attached yet).
    GlFramebuffer();
    ~GlFramebuffer();
    GlFramebuffer(const GlFramebuffer&) = delete;
    GlFramebuffer& operator=(const GlFramebuffer&) = delete;

    void bind() const;
    /// Binds the window's framebuffer again.
    static void unbind();

    /// Attaches level 0 of image: depth formats to the depth point, everything else to colour
    /// point index. A 3-D texture is attached at slice layer, or as a whole layered texture when
    /// layer is negative. The framebuffer must be bound.
    void attach(GlImage* image, int index = 0, int layer = 0);
    /// Takes the colour texture off point index and out of the draw-buffer list.
    void detach(int index);
    /// Draws into the attached colour points (in the order they were attached), then checks the
    /// framebuffer.
    void setDrawBuffers();
    /// Returns when the bound framebuffer is complete; otherwise logs "OpenGL framebuffer error: "
    /// with the status name and throws std::runtime_error("OpenGL framebuffer error").
    void checkStatus() const;

    GLuint id() const { return m_id; }
    /// Lets go of the framebuffer name without deleting it, for when its context is gone or not
    /// current: the destructor then makes no GL call.
    void dropGlName() { m_id = 0; }
    const std::vector<GLenum>& drawBuffers() const { return m_drawBuffers; }

    /// Name of a framebuffer status ("Incomplete missing attachment", ...).
    static std::string statusName(GLenum status);
    /// Whether an internal format goes to the depth attachment point.
    static bool isDepthFormat(GLenum internalFormat);

  private:
    GLuint m_id = 0;
    std::vector<GLenum> m_drawBuffers;
};

} // namespace Quendrix
