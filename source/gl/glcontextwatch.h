#pragma once
// Which OpenGL context is current, and notice of a context going away, for code that keeps GL
// objects beyond one paint. Kept apart from the GL headers (Qt's context header and GLEW do not
// mix).

#include <functional>
#include <memory>

namespace Quendrix {

/// Whether some OpenGL context is current on this thread.
bool hasCurrentGlContext();

class GlContextWatch
{
  public:
    /// aboutToBeDestroyed runs (on the destroying thread) before the followed context goes.
    explicit GlContextWatch(std::function<void()> aboutToBeDestroyed);
    ~GlContextWatch();
    GlContextWatch(const GlContextWatch&) = delete;
    GlContextWatch& operator=(const GlContextWatch&) = delete;

    /// Follows the current context from now on. False when none is current. objectsLost tells
    /// whether GL objects made in the context followed so far are unusable in the current one
    /// (another context that does not share with it).
    bool followCurrent(bool& objectsLost);
    /// Whether the followed context is the current one.
    bool isCurrent() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Quendrix
