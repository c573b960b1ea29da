/*
 * Turns OpenGL error codes into text, and turns a pending error into a log entry and an exception.
 * The name is built first, then the message around it.
 */
#include "gl/glerror.h"

#include "core/logging.h"

#include <sstream>
#include <stdexcept>

namespace Quendrix {

std::string glErrorName(GLenum code)
{
    switch (code) {
    case GL_INVALID_ENUM:
        return "Invalid enum";
    case GL_INVALID_VALUE:
        return "Invalid value";
    case GL_INVALID_OPERATION:
        return "Invalid operation";
    case GL_STACK_OVERFLOW:
        return "Stack overflow";
    case GL_STACK_UNDERFLOW:
        return "Stack underflow";
    case GL_OUT_OF_MEMORY:
        return "Out of memory";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
        return "Invalid framebuffer operation";
    default: {
        std::ostringstream text;
        // The classic locale keeps digit grouping out of the number, so 0x1234 prints as 1234
        // under any global locale.
        text.imbue(std::locale::classic());
        text << "Unknown error 0x" << std::hex << std::nouppercase << code;
        return text.str();
    }
    }
}

std::string glErrorMessage(const char* file, int line, GLenum code)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    if (file)
        text << file << " line " << line << ", ";
    text << "OpenGL error: " << glErrorName(code);
    return text.str();
}

// The error may stem from any GL call since the last check, not just the latest one. Only one flag
// is read, so further flags can stay pending after the throw.
int checkGlError(const char* file, int line)
{
    const GLenum code = glGetError();
    if (code == GL_NO_ERROR)
        return 0;
    const std::string message = glErrorMessage(file, line, code);
    LOG4CXX_ERROR(getLogger(), message);
    throw std::runtime_error(message);
}

} // namespace Quendrix
