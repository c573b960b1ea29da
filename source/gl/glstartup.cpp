/*
 * Brings up OpenGL for the process, reports what the driver offers and builds the perspective
 * projection. The start-up runs in a fixed order: load the extension entry points, clear stale
 * errors, log the driver report, then check the version, so the log names the driver even when it
 * is rejected. The memory report relies on the extension flags that the loader fills in, so it has
 * to come after that step. The projection functions share no state with the rest.
 */
#include "gl/glstartup.h"

#include "gl/glerror.h"

#include "core/logging.h"

#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace Quendrix {

namespace {

// glGetString returns unsigned bytes, and null when the query fails, so callers test the pointer
// before they stream it.
const char* glString(GLenum name)
{
    return reinterpret_cast<const char*>(glGetString(name));
}

void reportFailure(const std::string& message, std::string* errorMessage)
{
    LOG4CXX_ERROR(getLogger(), message);
    if (errorMessage)
        *errorMessage = message;
}

} // namespace

bool initGl(std::string* errorMessage)
{
    const GLenum status = glewInit();
    if (status != GLEW_OK) {
        // GLEW refuses a context it cannot query; nothing else can work then.
        reportFailure(reinterpret_cast<const char*>(glewGetErrorString(status)), errorMessage);
        return false;
    }
    // glewInit can leave GL_INVALID_ENUM behind on some drivers; it must not surface later.
    while (glGetError() != GL_NO_ERROR) {
    }

    try {
        logGlInfo();
    } catch (const std::exception&) {
        // A failing memory query was logged already; the report is informational only.
    }

    // The test is tied to this GLEW flag, which is also true for later versions. The two constants
    // only feed the message, so raising the requirement means changing both.
    if (!GLEW_VERSION_3_3) {
        std::ostringstream text;
        text << "OpenGL " << kRequiredGlMajor << "." << kRequiredGlMinor << " not available";
        reportFailure(text.str(), errorMessage);
        return false;
    }
    // The render objects and slices rely on these for the life of the context.
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    return true;
}

void logGlInfo()
{
    if (const char* version = glString(GL_VERSION))
        LOG4CXX_INFO(getLogger(), "OpenGL: " << version);
    else
        LOG4CXX_WARN(getLogger(), "OpenGL version missing");
    if (const char* renderer = glString(GL_RENDERER))
        LOG4CXX_INFO(getLogger(), "GPU: " << renderer);
    else
        LOG4CXX_WARN(getLogger(), "OpenGL renderer string missing");
    if (const char* glsl = glString(GL_SHADING_LANGUAGE_VERSION))
        LOG4CXX_INFO(getLogger(), "GLSL: " << glsl);
    else
        LOG4CXX_WARN(getLogger(), "GLSL version missing");
    logGpuMemory(true);
}

std::int64_t logGpuMemory(bool verbose)
{
    std::int64_t result = 0;
    if (GLEW_NVX_gpu_memory_info) {
        GLint dedicated = 0, total = 0, current = 0, evictions = 0, evicted = 0;
        glGetIntegerv(GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX, &dedicated);
        glGetIntegerv(GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX, &total);
        glGetIntegerv(GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX, &current);
        glGetIntegerv(GL_GPU_MEMORY_INFO_EVICTION_COUNT_NVX, &evictions);
        glGetIntegerv(GL_GPU_MEMORY_INFO_EVICTED_MEMORY_NVX, &evicted);
        // Both figures are in kilobytes; the log divides by 1024, so 6291456 appears as 6144 MB.
        result = current;
        if (verbose)
            LOG4CXX_INFO(getLogger(),
                         "Memory: " << current / 1024 << " of " << total / 1024 << " MB available (NVIDIA)");
    }
    // If both extensions are present, this branch replaces the result of the one above.
    if (GLEW_ATI_meminfo) {
        const GLenum pools[3] = {GL_VBO_FREE_MEMORY_ATI, GL_TEXTURE_FREE_MEMORY_ATI,
                                 GL_RENDERBUFFER_FREE_MEMORY_ATI};
        const char* labels[3] = {"VBO: ", "Texture: ", "Renderbuffer: "};
        std::ostringstream line;
        line.imbue(std::locale::classic());
        line << "Memory (ATI):";
        for (int i = 0; i < 3; ++i) {
            GLint values[4] = {0, 0, 0, 0};
            glGetIntegerv(pools[i], values);
            // Of the three pools only the texture pool sets the result, with its largest free
            // block rather than its total.
            if (pools[i] == GL_TEXTURE_FREE_MEMORY_ATI)
                result = values[1];
            line << std::setw(14) << std::right << labels[i] << values[0] / 1024 << " MB total ("
                 << values[1] / 1024 << " block), " << values[2] / 1024 << " MB auxiliary ("
                 << values[3] / 1024 << " block)";
        }
        if (verbose)
            LOG4CXX_INFO(getLogger(), line.str());
    }
    // Picks up errors raised by the queries above, so that they are not blamed on later GL calls.
    checkGlError(nullptr, 0);
    return result;
}

void perspectiveMatrixValues(double fovy, double aspect, double zNear, double zFar, double m[16])
{
    const double t = std::tan(fovy * 3.14159265358979323846 / 180.0 * 0.5);
    for (int i = 0; i < 16; ++i)
        m[i] = 0.0;
    // Needs a nonzero aspect and field of view, and zNear different from zFar. With fovy 90,
    // aspect 2, zNear 1 and zFar 3, t is 1, m[0] is 0.5, m[10] is -2 and m[14] is -3. A point at z
    // = -1 then gets depth (2 - 3) / 1 = -1, and one at z = -3 gets (6 - 3) / 3 = 1.
    m[0] = 1.0 / t / aspect;
    m[5] = 1.0 / t;
    m[10] = (zFar + zNear) / (zNear - zFar);
    m[11] = -1.0;
    m[14] = 2.0 * zFar * zNear / (zNear - zFar);
    m[15] = 0.0;
}

void perspectiveMatrix(double fovy, double aspect, double zNear, double zFar)
{
    double m[16];
    perspectiveMatrixValues(fovy, aspect, zNear, zFar, m);
    // Multiplies onto whatever matrix is active, so the caller selects the matrix mode and loads
    // the identity first if nothing else should contribute.
    glMultMatrixd(m);
}

} // namespace Quendrix
