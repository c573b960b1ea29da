/*
 * Counts image intensities into bins kept as a one-row float image with a memory and a GPU copy.
 * compute picks the path: computeGpu draws one blended point per pixel into the texture, while the
 * processor path tallies in integers and replaces the memory copy. Each path then marks the copy
 * it wrote as modified, so that counts and the next GPU pass get the newer data through the shared
 * image's sync. Construction, bin changes and GPU passes need a current GL context.
 */
#include "gl/histogram.h"

#include "gl/glclientarrays.h"
#include "gl/glerror.h"
#include "gl/glframebuffer.h"
#include "gl/glimage.h"
#include "gl/glprogram.h"
#include "gl/sharedimage.h"

#include "core/image.h"
#include "core/logging.h"
#include "core/memimage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace Quendrix {

namespace {

/// Bin of a position on the bin scale, clamped; NaN lands in bin 0.
int clampedBin(double position, int bins)
{
    // Written as a negated test because an ordered comparison with NaN is false; a plain position
    // < 0.0 would let NaN through to the int conversion, which is undefined for it.
    if (!(position >= 0.0))
        return 0;
    if (position >= double(bins - 1))
        return bins - 1;
    return int(position);
}

} // namespace

Histogram::Histogram(int bins)
{
    setBins(bins);
    glGenBuffers(1, &m_idBuffer);
    // A throwing constructor never runs the destructor, so the buffer name has to be deleted here;
    // the smart pointers clean up after themselves.
    try {
        m_program.reset(new GlProgram("Increment", "Histogram", nullptr, nullptr, kEmbeddedShaderPath));
        m_framebuffer.reset(new GlFramebuffer());
    } catch (...) {
        glDeleteBuffers(1, &m_idBuffer);
        throw;
    }
}

Histogram::~Histogram()
{
    m_binsImage.reset();
    m_program.reset();
    m_framebuffer.reset();
    if (m_idBuffer)
        glDeleteBuffers(1, &m_idBuffer);
}

void Histogram::setBins(int bins)
{
    bins = std::max(bins, 1);
    if (bins == m_bins)
        return;
    m_bins = bins;
    m_binsImage.reset();
    // Texture storage made without data is undefined in OpenGL; the counts start at zero.
    const std::vector<float> zeros(size_t(bins), 0.0f);
    auto* texture = new GlImage(TypeCode::Float, bins, 1, 1, 1, GL_R32F, zeros.data());
    m_binsImage.reset(new SharedImage(texture, true));
    m_binsImage->syncMem();
}

std::vector<float> Histogram::counts()
{
    std::vector<float> result;
    MemImage* memory = m_binsImage->getMemImage();
    if (!memory)
        return result;
    const auto* values = static_cast<const float*>(memory->data());
    result.assign(values, values + m_bins);
    return result;
}

double Histogram::typeMaximum(int type)
{
    switch (type) {
    case TypeCode::Byte:
        return 127.0;
    case TypeCode::UnsignedByte:
        return 255.0;
    case TypeCode::Short:
        return 32767.0;
    case TypeCode::UnsignedShort:
        return 65535.0;
    case TypeCode::Int:
        return 2147483647.0;
    case TypeCode::UnsignedInt:
        return 4294967295.0;
    default:
        return 1.0;
    }
}

long long Histogram::countValues(const MemImage& image, std::vector<unsigned long long>& counts)
{
    const int bins = int(counts.size());
    if (bins < 1)
        return 0;
    const double maximum = typeMaximum(image.type());
    const double last = double(bins - 1);
    const int channels = image.channels();
    const std::uint64_t total = std::uint64_t(image.elementCount());
    long long contributions = 0;
    // One or two channels: every stored element counts on its own, rounded to the nearest bin.
    // With 256 bins an unsigned byte of 100 gives 100 / 255 * 255 + 0.5 = 100.5, hence bin 100;
    // negative values end in bin 0.
    if (channels < 3) {
        for (std::uint64_t i = 0; i < total; ++i) {
            const double v = image.valueAt(i);
            ++counts[size_t(clampedBin(v / maximum * last + 0.5, bins))];
            ++contributions;
        }
    } else {
        // Three or more channels: the mean of the first three gives one contribution per pixel,
        // and a fourth channel is skipped. An unsigned byte pixel (255, 0, 0) has sum 1, and 1 *
        // 255 / 3 puts it in bin 85 of 256. The bound i + 2 keeps the last read inside the data.
        for (std::uint64_t i = 0; i + 2 < total; i += std::uint64_t(channels)) {
            const double sum =
                image.valueAt(i) / maximum + image.valueAt(i + 1) / maximum + image.valueAt(i + 2) / maximum;
            ++counts[size_t(clampedBin(sum * last / 3.0, bins))];
            ++contributions;
        }
    }
    return contributions;
}

void Histogram::compute(SharedImage* image, int mode)
{
    if (!image)
        return;
    if (GLEW_ARB_color_buffer_float && mode == 1) {
        computeGpu(image->getGlImage());
        return;
    }
    MemImage* source = image->getMemImage();
    // Fetching the bins through getMemImage also settles a pending GPU change before the memory
    // copy is overwritten, so the two copies are not both marked as newer.
    MemImage* bins = m_binsImage->getMemImage();
    if (!source || !bins)
        return;
    // Integer tallies: float counts stop growing at 2^24 contributions to one bin.
    std::vector<unsigned long long> tallies(size_t(m_bins), 0);
    m_count += countValues(*source, tallies);
    std::vector<float> values(tallies.begin(), tallies.end());
    // Replaces the earlier counts, whereas m_count keeps adding up over calls.
    bins->setData(values.data());
    m_binsImage->setMemModified();
}

bool Histogram::computeGpu(GlImage* texture)
{
    if (!texture || texture->getTarget() == GL_TEXTURE_1D)
        return false;

    // Saved before anything is changed, so that the code after the try block can put it back even
    // when a std::runtime_error stopped the pass.
    GLint blendSrcRgb = 0, blendDstRgb = 0, blendSrcAlpha = 0, blendDstAlpha = 0;
    const bool blendEnabled = glIsEnabled(GL_BLEND) == GL_TRUE;
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRgb);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha);
    // One bin per point: a point size or scissor box left by other drawing would spread or drop
    // the points.
    GLfloat pointSize = 1.0f;
    glGetFloatv(GL_POINT_SIZE, &pointSize);
    const bool scissorEnabled = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
    const bool programPointSize = glIsEnabled(GL_PROGRAM_POINT_SIZE) == GL_TRUE;
    const bool pointSmooth = glIsEnabled(GL_POINT_SMOOTH) == GL_TRUE;
    checkGlError(__FILE__, __LINE__);

    const int w = texture->width();
    const int h = texture->height();
    const int d = texture->slices();
    const int c = texture->channels();
    bool succeeded = false;
    {
        GlClientArrayScope clientArrays;
        checkGlError(__FILE__, __LINE__);
        try {
            // Blending adds to what the texture already holds, so counts written by the processor
            // path have to be uploaded before the points are drawn.
            m_binsImage->sync();
            glEnable(GL_BLEND);
            // Source and destination factors of 1 turn each drawn point into an addition to its
            // bin.
            glBlendFunc(GL_ONE, GL_ONE);
            checkGlError(__FILE__, __LINE__);

            m_framebuffer->bind();
            m_framebuffer->attach(m_binsImage->glImageRaw(), 0, 0);
            m_framebuffer->checkStatus();
            glViewport(0, 0, m_bins, 1);
            glDisable(GL_SCISSOR_TEST);
            glDisable(GL_PROGRAM_POINT_SIZE);
            glPointSize(1.0f);
            checkGlError(__FILE__, __LINE__);

            m_program->enable();
            // OpenGL rejects a draw in which samplers of different types share a texture unit, so
            // the sampler left without a texture is pointed at unit 1.
            if (d < 2) {
                m_program->setTexture("tex_image2D", texture);
                m_program->setUniform("tex_image3D", 1);
            } else {
                m_program->setTexture("tex_image3D", texture);
                m_program->setUniform("tex_image2D", 1);
            }
            m_program->setUniform("img_width", w);
            m_program->setUniform("img_height", h);
            m_program->setUniform("img_depth", d);
            m_program->setUniform("numChannels", c);
            m_program->setUniform("bins", m_bins);

            glBindBuffer(GL_ARRAY_BUFFER, m_idBuffer);
            checkGlError(__FILE__, __LINE__);
            const long long pixels = (long long)w * h;
            // The ids depend on the pixel count alone, so a 4 x 2 image can reuse the buffer of a
            // 2 x 4 one. Each pixel takes 8 bytes, two GLint: the id, counted from 1, then 0.
            if (pixels != m_cachedPixels) {
                glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(pixels * 8), nullptr, GL_STATIC_READ);
                checkGlError(__FILE__, __LINE__);
                auto* ids = static_cast<GLint*>(glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY));
                if (!ids) {
                    const char* message = "Histogram: the pixel id buffer cannot be mapped";
                    LOG4CXX_ERROR(getLogger(), message);
                    throw std::runtime_error(message);
                }
                for (long long k = 0; k < pixels; ++k) {
                    ids[2 * k] = GLint(k + 1);
                    ids[2 * k + 1] = 0;
                }
                glUnmapBuffer(GL_ARRAY_BUFFER);
                checkGlError(__FILE__, __LINE__);
                m_cachedPixels = pixels;
            }

            glEnableClientState(GL_VERTEX_ARRAY);
            glDisableClientState(GL_COLOR_ARRAY);
            glDisableClientState(GL_NORMAL_ARRAY);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            checkGlError(__FILE__, __LINE__);
            glVertexPointer(2, GL_INT, 0, nullptr);
            checkGlError(__FILE__, __LINE__);
            glDisable(GL_POINT_SMOOTH);

            for (int z = 0; z < d; ++z) {
                // The same ids serve every slice and the offset moves them on: with 4 x 2 pixels
                // per slice, slice 2 gets offset 16.
                m_program->setUniform("idOffset", int((long long)z * h * w));
                glDrawArrays(GL_POINTS, 0, GLsizei(pixels));
                glFinish();
            }
            checkGlError(__FILE__, __LINE__);
            succeeded = true;
        } catch (const std::runtime_error&) {
            // Already logged where it was raised; the pass counts nothing.
        }
        // The scope puts the array buffer and the vertex pointer back to client memory.
    }
    checkGlError(__FILE__, __LINE__);
    m_program->unbindTextures();
    m_program->disable();
    m_framebuffer->bind();
    m_framebuffer->detach(0);
    GlFramebuffer::unbind();
    if (!blendEnabled)
        glDisable(GL_BLEND);
    glBlendFuncSeparate(GLenum(blendSrcRgb), GLenum(blendDstRgb), GLenum(blendSrcAlpha),
                        GLenum(blendDstAlpha));
    glPointSize(pointSize);
    if (scissorEnabled)
        glEnable(GL_SCISSOR_TEST);
    if (programPointSize)
        glEnable(GL_PROGRAM_POINT_SIZE);
    if (pointSmooth)
        glEnable(GL_POINT_SMOOTH);
    checkGlError(__FILE__, __LINE__);

    if (succeeded) {
        m_count += (long long)d * h * w;
        // Marks the texture as newer, so the next counts call reads it back first.
        m_binsImage->setGlModified();
    }
    return succeeded;
}

} // namespace Quendrix
