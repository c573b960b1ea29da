#pragma once
// The single way an OpenGL error leaves the rendering code: logged, then thrown.

#include <GL/glew.h>

#include <string>

namespace Quendrix {

/// Name of an OpenGL error code ("Invalid value", ...); "Unknown error 0x<hex>" for codes
/// outside the table.
std::string glErrorName(GLenum code);

/// Full message of an error: "<file> line <line>, " when file is non-null, then
/// "OpenGL error: " and the name.
std::string glErrorMessage(const char* file, int line, GLenum code);

/// Consumes one pending error. Returns 0 when none was pending; otherwise logs the message at
/// error level and throws std::runtime_error carrying it.
int checkGlError(const char* file, int line);

} // namespace Quendrix
