#pragma once
// One-time OpenGL start-up, driver reports and the perspective projection of the 3-D views.
// Everything here runs on the GUI thread with the display widget's context current.

#include <GL/glew.h>

#include <cstdint>
#include <string>

namespace Quendrix {

/// The lowest OpenGL version the shader programs run on (they are written for GLSL 3.30).
constexpr int kRequiredGlMajor = 3;
constexpr int kRequiredGlMinor = 3;

/// Starts the extension loader, logs the driver report and checks the version. Returns false
/// (after logging at error level) when OpenGL is not usable; errorMessage, when given, then
/// receives a text the caller can show before it exits.
bool initGl(std::string* errorMessage = nullptr);

/// Logs version, renderer and GLSL version, then the free video memory.
void logGlInfo();

/// Free video memory in kilobytes as the driver reports it; 0 when the driver offers no report.
/// With verbose the figures are logged.
std::int64_t logGpuMemory(bool verbose);

/// Multiplies the current matrix by a perspective projection (field of view in degrees).
void perspectiveMatrix(double fovy, double aspect, double zNear, double zFar);

/// The column-major matrix perspectiveMatrix multiplies with.
void perspectiveMatrixValues(double fovy, double aspect, double zNear, double zFar, double m[16]);

} // namespace Quendrix
