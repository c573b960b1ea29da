#pragma once
// The width of the window's control column: at least the width the screen scaling gives it, and
// as wide as the shown page's controls need to show their captions whole, plus the scroll bar
// while it shows (so that the bar never covers a control).

#include <QObject>

class QScrollArea;
class QStackedWidget;

namespace Quendrix {

class ControlColumn : public QObject
{
  public:
    /// Follows the pages of column inside area from now on; least: the narrowest column.
    ControlColumn(QScrollArea* area, QStackedWidget* column, int least, QObject* parent = nullptr);

    /// Sets the column's and the area's widths for the shown page.
    void fit();
    int least() const { return m_least; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QScrollArea* m_area;
    const QObject* m_bar = nullptr;
    QStackedWidget* m_column;
    int m_least;
    bool m_barShown = false;
};

} // namespace Quendrix
