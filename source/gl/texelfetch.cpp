#include "gl/texelfetch.h"

#include "gl/glclientarrays.h"
#include "gl/glcontextwatch.h"
#include "gl/glframebuffer.h"
#include "gl/glimage.h"
#include "gl/glprogram.h"
#include "gl/gltransformstate.h"

#include <memory>

namespace Quendrix {

namespace {

/// The process-wide read-back resources, tied to the context they were made in: when that context
/// is about to be destroyed, and at program exit, their GL objects are deleted only while it is
/// current, else dropped without GL calls.
class TexelFetcher
{
  public:
    static TexelFetcher& instance()
    {
        static TexelFetcher fetcher;
        return fetcher;
    }

    ~TexelFetcher() { release(); }

    /// Ties the resources to the current context; those of a context that does not share with it
    /// are dropped (their names die with their own context).
    void attachToCurrentContext()
    {
        bool objectsLost = false;
        if (!m_watch.isCurrent() && m_watch.followCurrent(objectsLost) && objectsLost)
            forget();
    }

    std::unique_ptr<GlProgram> program;
    std::unique_ptr<GlFramebuffer> framebuffer;
    std::unique_ptr<GlImage> target;
    std::vector<float> result;

  private:
    TexelFetcher() : m_watch([this]() { release(); }) {}

    /// GL objects are deleted only while their context is current; otherwise they are dropped
    /// without GL calls.
    void release()
    {
        if (m_watch.isCurrent()) {
            program.reset();
            framebuffer.reset();
            target.reset();
        } else {
            forget();
        }
    }

    void forget()
    {
        if (program)
            program->dropGlNames();
        if (framebuffer)
            framebuffer->dropGlName();
        if (target)
            target->dropGlName();
        program.reset();
        framebuffer.reset();
        target.reset();
    }

    GlContextWatch m_watch;
};

} // namespace

std::string texelFetchPreamble(int slices)
{
    return slices > 1 ? "#define IS3D\n" : "";
}

std::vector<float> texelFetchValues(GlImage* texture, int x, int y, int z)
{
    if (!texture)
        return std::vector<float>(4, 0.0f);
    TexelFetcher& fetcher = TexelFetcher::instance();
    fetcher.attachToCurrentContext();
    if (!fetcher.framebuffer)
        fetcher.framebuffer.reset(new GlFramebuffer());
    const std::string preamble = texelFetchPreamble(texture->slices());
    if (fetcher.program)
        fetcher.program->setDefines(preamble);
    else
        fetcher.program.reset(
            new GlProgram("TexelFetch", nullptr, nullptr, preamble.c_str(), kEmbeddedShaderPath));
    if (!fetcher.target)
        fetcher.target.reset(new GlImage(TypeCode::Float, 2, 2, 1, 4, 0, nullptr));

    GlTransformState saved(true);
    const Eigen::Vector3f pos((float(x) + 0.5f) / float(texture->width()),
                              (float(y) + 0.5f) / float(texture->height()),
                              (float(z) + 0.5f) / float(texture->slices()));
    fetcher.result.assign(4, 0.0f);

    GlProgram& program = *fetcher.program;
    GlFramebuffer& framebuffer = *fetcher.framebuffer;
    {
        GlClientArrayScope clientArrays;
        program.enable();
        program.setTexture("tex", texture);
        program.setUniform("pos", pos);

        framebuffer.bind();
        glViewport(0, 0, 1, 1);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0.0, 1.0, 0.0, 1.0, -1.0, 1.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        static const GLfloat quad[12] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0};
        glVertexPointer(2, GL_FLOAT, 0, quad);
        framebuffer.attach(fetcher.target.get(), 0, 0);
        try {
            framebuffer.setDrawBuffers();
            glDrawArrays(GL_TRIANGLES, 0, 6);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, fetcher.result.data());
        } catch (...) {
            program.unbindTextures();
            program.disable();
            framebuffer.detach(0);
            GlFramebuffer::unbind();
            saved.apply();
            throw;
        }
        program.unbindTextures();
        program.disable();
        framebuffer.detach(0);
        GlFramebuffer::unbind();
    }
    saved.apply();
    return fetcher.result;
}

} // namespace Quendrix
