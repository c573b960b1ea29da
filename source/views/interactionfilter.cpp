/*
 * Decides from the event type and a fixed bit mask whether an input event is swallowed, by
 * accepting it and returning true, or passes untouched.
 */
#include "views/interactionfilter.h"

#include <QEvent>

namespace Quendrix {

bool InteractionFilter::blocks(const QEvent* event) const
{
    if (!event || (m_passMask & PassAll))
        return false;
    int needed = 0;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        needed = PassMouse;
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        needed = PassKeys;
        break;
    case QEvent::ContextMenu:
        needed = PassMouse | PassKeys;
        break;
    default:
        return false;
    }
    // With mask 2, a mouse press (needed 1) gives 0 and is blocked.
    return (m_passMask & needed) == 0;
}

bool InteractionFilter::handleEvent(QEvent* event)
{
    if (!blocks(event))
        return false;
    event->accept();
    return true;
}

} // namespace Quendrix
