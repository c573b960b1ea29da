/*
 * Collects textures as render targets of one framebuffer object and keeps the list of colour
 * points to draw into. The usual order is bind, attach, then setDrawBuffers(), which passes the
 * list to OpenGL and throws if the result is incomplete. Attaching, detaching and checking act on
 * the framebuffer that is bound, not on the stored name.
 */
#include "gl/glframebuffer.h"

#include "gl/glimage.h"

#include "core/logging.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace Quendrix {

GlFramebuffer::GlFramebuffer()
{
    glGenFramebuffersEXT(1, &m_id);
}

GlFramebuffer::~GlFramebuffer()
{
    // The name is 0 after dropGlName(), and then no GL call is made.
    if (m_id != 0)
        glDeleteFramebuffersEXT(1, &m_id);
}

void GlFramebuffer::bind() const
{
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_id);
}

void GlFramebuffer::unbind()
{
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
}

bool GlFramebuffer::isDepthFormat(GLenum internalFormat)
{
    return internalFormat == GL_DEPTH_COMPONENT || internalFormat == GL_DEPTH_COMPONENT16 ||
           internalFormat == GL_DEPTH_COMPONENT24 || internalFormat == GL_DEPTH_COMPONENT32 ||
           internalFormat == GL_DEPTH_COMPONENT32F;
}

// The image's format picks the point, so index has no effect for depth textures and layer matters
// only for 3-D ones. Index 2 with a colour format means GL_COLOR_ATTACHMENT2. Only the texture
// name is handed over; no pointer to the image is kept.
void GlFramebuffer::attach(GlImage* image, int index, int layer)
{
    if (!image)
        return;
    const bool depth = isDepthFormat(image->internalFormat());
    const GLenum point = depth ? GLenum(GL_DEPTH_ATTACHMENT_EXT) : GLenum(GL_COLOR_ATTACHMENT0_EXT + index);
    const GLenum target = image->getTarget();
    const GLuint texture = image->textureId();
    if (target == GL_TEXTURE_1D)
        glFramebufferTexture1DEXT(GL_FRAMEBUFFER_EXT, point, target, texture, 0);
    else if (target == GL_TEXTURE_2D)
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, point, target, texture, 0);
    else if (layer >= 0)
        glFramebufferTexture3DEXT(GL_FRAMEBUFFER_EXT, point, target, texture, 0, layer);
    else // The EXT entry point for layered textures is missing on Mesa; the core one is the same call.
        glFramebufferTexture(GL_FRAMEBUFFER_EXT, point, texture, 0);
    // Attaching again to a used point replaces the texture but must not list the point twice, as
    // OpenGL rejects duplicate draw buffers. Depth has no place in this list.
    if (!depth && std::find(m_drawBuffers.begin(), m_drawBuffers.end(), point) == m_drawBuffers.end())
        m_drawBuffers.push_back(point);
}

void GlFramebuffer::detach(int index)
{
    const GLenum point = GLenum(GL_COLOR_ATTACHMENT0_EXT + index);
    // Texture name 0 detaches whatever is at the point, whichever target it had.
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, point, GL_TEXTURE_2D, 0, 0);
    m_drawBuffers.erase(std::remove(m_drawBuffers.begin(), m_drawBuffers.end(), point), m_drawBuffers.end());
}

void GlFramebuffer::setDrawBuffers()
{
    // List position decides the shader output: attaching index 1 and then index 0 sends output 0
    // to point 1. An empty list, as with depth only, turns colour output off.
    glDrawBuffers(GLsizei(m_drawBuffers.size()), m_drawBuffers.empty() ? nullptr : m_drawBuffers.data());
    checkStatus();
}

std::string GlFramebuffer::statusName(GLenum status)
{
    switch (status) {
    case GL_FRAMEBUFFER_UNDEFINED:
        return "Framebuffer undefined";
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT:
        return "Incomplete attachment";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT:
        return "Incomplete missing attachment";
    case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT:
        return "Incomplete dimensions";
    case GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT:
        return "Incomplete formats";
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT:
        return "Incomplete draw buffer";
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT:
        return "Incomplete read buffer";
    case GL_FRAMEBUFFER_UNSUPPORTED_EXT:
        return "Framebuffer unsupported";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE:
        return "Incomplete multisample";
    default: {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << "Unknown error 0x" << std::hex << std::nouppercase << status;
        return text.str();
    }
    }
}

void GlFramebuffer::checkStatus() const
{
    // The call returns 0 when it fails itself, which statusName() reports as "Unknown error 0x0".
    const GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (status == GL_FRAMEBUFFER_COMPLETE_EXT)
        return;
    LOG4CXX_ERROR(getLogger(), "OpenGL framebuffer error: " << statusName(status));
    throw std::runtime_error("OpenGL framebuffer error");
}

} // namespace Quendrix
