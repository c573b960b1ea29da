/*
 * Stores an overlay's geometry, corner and visibility and announces changes by signal. Each setter
 * stores the value before it emits, so a slot that reads it back sees the new state, and an
 * unchanged value emits no change signal.
 */
#include "views/interactiveoverlay.h"

namespace Quendrix {

InteractiveOverlay::InteractiveOverlay(int width, int height, AnchorPoint anchor, QObject* parent)
    : QObject(parent), m_anchorPoint(anchor), m_width(width), m_height(height), m_rect(0, 0, 0, 0)
{
}

InteractiveOverlay::~InteractiveOverlay() = default;

void InteractiveOverlay::setAnchorPoint(AnchorPoint anchorPoint)
{
    if (anchorPoint == m_anchorPoint)
        return;
    m_anchorPoint = anchorPoint;
    emit anchorPointChanged(anchorPoint);
}

void InteractiveOverlay::setSize(int width, int height)
{
    if (width == m_width && height == m_height)
        return;
    m_width = width;
    m_height = height;
    emit sizeChanged(width, height);
}

void InteractiveOverlay::setRect(const QRect& rect)
{
    if (rect == m_rect)
        return;
    m_rect = rect;
    emit rectChanged(rect);
}

void InteractiveOverlay::setAnchorView(const InteractiveView* view)
{
    if (view == m_anchorView)
        return;
    m_anchorView = view;
    emit anchorViewChanged(view);
}

void InteractiveOverlay::reset() {}

void InteractiveOverlay::update()
{
    emit updateRequested();
}

void InteractiveOverlay::setVisible(bool value, bool updateDisplay)
{
    if (value != m_visible) {
        m_visible = value;
        emit visibilityChanged(value);
    }
    // Sent even when the visibility stayed the same, and after visibilityChanged, so directly
    // connected layout slots have already run.
    if (updateDisplay)
        emit updateRequested();
}

// Serves as the write function of the visibility property, so a property change also requests a
// redraw.
void InteractiveOverlay::setVisible(bool value)
{
    setVisible(value, true);
}

} // namespace Quendrix
