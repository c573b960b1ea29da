#pragma once
// The input handler a view carries: turns the mouse and key events that reach the view into
// changes of its camera, slice or data. It belongs to whoever created it.

#include <QPoint>
#include <Qt>

class QEvent;

namespace Quendrix {

class Interaction
{
  public:
    virtual ~Interaction();

    /// True when the event was consumed. Events of kinds the interaction does not handle must
    /// return false, or painting, resizing and timers never reach the display widget.
    virtual bool handleEvent(QEvent* event) = 0;
    /// Back to the default state; nothing in the base.
    virtual void reset();
    /// Asks the display widget under globalPos for a context menu at pos (GL coordinates) by
    /// posting it a context-menu event of reason Other.
    virtual void requestContextMenu(const QPoint& pos, const QPoint& globalPos,
                                    Qt::KeyboardModifiers modifiers);
};

} // namespace Quendrix
