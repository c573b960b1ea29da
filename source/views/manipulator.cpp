/*
 * Keeps the listeners in registration order without duplicates, and passes object changes to them
 * and menu requests to Qt.
 */
#include "views/manipulator.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QWidget>

#include <algorithm>

namespace Quendrix {

Manipulator::Manipulator() = default;

Manipulator::~Manipulator() = default;

void Manipulator::requestContextMenu(const QPoint& pos, const QPoint& globalPos,
                                     Qt::KeyboardModifiers modifiers)
{
    // Posting queues the event, so the menu opens after the current event has been handled, and Qt
    // takes ownership of it. With no widget of this application under the point, nothing is sent.
    if (QWidget* widget = QApplication::widgetAt(globalPos))
        QCoreApplication::postEvent(
            widget, new QContextMenuEvent(QContextMenuEvent::Other, pos, globalPos, modifiers));
}

void Manipulator::addListener(ManipulatorListener* listener)
{
    // The search keeps a listener from being called twice for one change.
    if (!listener || std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
        return;
    m_listeners.push_back(listener);
}

void Manipulator::notifyListeners(void* eventData)
{
    // A copy: a listener may register another one while it is called.
    const std::vector<ManipulatorListener*> listeners = m_listeners;
    for (ManipulatorListener* listener : listeners)
        listener->onManipulatorEvent(this, eventData);
}

} // namespace Quendrix
