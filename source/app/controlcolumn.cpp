#include "app/controlcolumn.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

#include <algorithm>

namespace Quendrix {

ControlColumn::ControlColumn(QScrollArea* area, QStackedWidget* column, int least, QObject* parent)
    : QObject(parent), m_area(area), m_column(column), m_least(least)
{
    QScrollBar* bar = area->verticalScrollBar();
    m_bar = bar;
    m_barShown = bar->isVisible();
    bar->installEventFilter(this);
    // A page hears of every change of its controls' size limits (a section opened, a caption
    // translated) through its layout request.
    for (int i = 0; i < column->count(); ++i)
        column->widget(i)->installEventFilter(this);
    connect(column, &QStackedWidget::currentChanged, this, [this] { fit(); });
    fit();
}

void ControlColumn::fit()
{
    const QWidget* page = m_column->currentWidget();
    const int width = std::max(m_least, page ? page->minimumSizeHint().width() : 0);
    if (m_column->minimumWidth() != width || m_column->maximumWidth() != width) {
        m_column->setMinimumWidth(width);
        m_column->setMaximumWidth(width);
    }
    const int bar = m_barShown ? m_area->verticalScrollBar()->width() : 0;
    const int area = width + 2 * m_area->frameWidth() + bar;
    if (m_area->minimumWidth() != area)
        m_area->setMinimumWidth(area);
}

bool ControlColumn::eventFilter(QObject* watched, QEvent* event)
{
    // The event's type first: the watched widgets also report their own tear-down, when they may
    // no longer be asked anything.
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide) && watched == m_bar) {
        m_barShown = type == QEvent::Show;
        fit();
    } else if (type == QEvent::LayoutRequest && watched == m_column->currentWidget()) {
        fit();
    }
    return false;
}

} // namespace Quendrix
