#include "views/interaction.h"

#include "views/displaywidget.h"

#include <QApplication>
#include <QContextMenuEvent>

namespace Quendrix {

Interaction::~Interaction() = default;

void Interaction::reset() {}

void Interaction::requestContextMenu(const QPoint& pos, const QPoint& globalPos,
                                     Qt::KeyboardModifiers modifiers)
{
    // Posted, not sent: the menu must not run inside the event handler that asked for it.
    if (DisplayWidget* display = qobject_cast<DisplayWidget*>(QApplication::widgetAt(globalPos)))
        QCoreApplication::postEvent(
            display, new QContextMenuEvent(QContextMenuEvent::Other, pos, globalPos, modifiers));
}

} // namespace Quendrix
