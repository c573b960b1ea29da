/*
 * Supplies the base behaviour of a view: hooks that do nothing until overridden, the stored
 * viewport size and an ordered list of objects it does not own.
 */
#include "gl/glview.h"

#include <algorithm>

namespace Quendrix {

GlView::GlView() = default;

GlView::~GlView() = default;

void GlView::draw() {}

void GlView::initGl() {}

void GlView::releaseGl() {}

void GlView::setViewportSize(int width, int height)
{
    m_viewportWidth = width;
    m_viewportHeight = height;
}

void GlView::reset() {}

GlObject* GlView::getMainObject()
{
    return nullptr;
}

void GlView::addObject(GlObject* object)
{
    if (!object || object == getMainObject())
        return;
    // Keeping each object in the list once lets removeObject stop at the first match.
    if (std::find(m_objects.begin(), m_objects.end(), object) != m_objects.end())
        return;
    m_objects.push_back(object);
}

void GlView::removeObject(GlObject* object)
{
    if (!object)
        return;
    auto it = std::find(m_objects.begin(), m_objects.end(), object);
    if (it != m_objects.end())
        m_objects.erase(it);
}

} // namespace Quendrix
