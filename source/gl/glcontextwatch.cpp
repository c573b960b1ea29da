/*
 * Follows one Qt OpenGL context at a time and runs a callback just before that context is
 * destroyed. Moving to another context drops the old connection first, so the callback answers
 * only for the context followed now.
 */
#include "gl/glcontextwatch.h"

#include <QObject>
#include <QOpenGLContext>
#include <QPointer>

namespace Quendrix {

bool hasCurrentGlContext()
{
    return QOpenGLContext::currentContext() != nullptr;
}

struct GlContextWatch::Impl
{
    std::function<void()> aboutToBeDestroyed;
    QObject receiver;
    QPointer<QOpenGLContext> context;
};

GlContextWatch::GlContextWatch(std::function<void()> aboutToBeDestroyed) : m_impl(new Impl())
{
    m_impl->aboutToBeDestroyed = std::move(aboutToBeDestroyed);
}

GlContextWatch::~GlContextWatch() = default;

bool GlContextWatch::followCurrent(bool& objectsLost)
{
    objectsLost = false;
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (!current)
        return false;
    QOpenGLContext* followed = m_impl->context.data();
    if (current == followed)
        return true;
    if (followed) {
        // Contexts that share can use each other's textures and buffers, so a switch between them
        // loses nothing.
        objectsLost = !QOpenGLContext::areSharing(current, followed);
        QObject::disconnect(followed, nullptr, &m_impl->receiver, nullptr);
    }
    m_impl->context = current;
    // The raw pointer stays valid in the lambda because the connection ends with the receiver,
    // which Impl owns.
    Impl* impl = m_impl.get();
    QObject::connect(
        current, &QOpenGLContext::aboutToBeDestroyed, &m_impl->receiver,
        [impl]() {
            if (impl->aboutToBeDestroyed)
                impl->aboutToBeDestroyed();
            // With the pointer cleared, the next followCurrent() reports no lost objects; the
            // callback has already given that notice.
            impl->context.clear();
        },
        Qt::DirectConnection);
    return true;
}

bool GlContextWatch::isCurrent() const
{
    return m_impl->context && QOpenGLContext::currentContext() == m_impl->context.data();
}

} // namespace Quendrix
