#pragma once
// Mouse events on a horizontal slider as a user gives them, sent to the slider itself.

#include <QApplication>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

namespace QxTest {

/// Mouse events on the slider as the user gives them: press on the handle's left edge, drag to
/// the position of a value, release; or a click at the position of a value.
class SliderMouse
{
  public:
    explicit SliderMouse(QSlider* slider) : m_slider(slider) {}

    void press()
    {
        send(QEvent::MouseButtonPress, handle().topLeft() + QPoint(0, handle().height() / 2), Qt::LeftButton,
             Qt::LeftButton);
    }
    void dragTo(int value)
    {
        send(QEvent::MouseMove, QPoint(handleLeft(value), handle().center().y()), Qt::NoButton,
             Qt::LeftButton);
    }
    void release() { send(QEvent::MouseButtonRelease, handle().center(), Qt::LeftButton, Qt::NoButton); }
    /// A click (press and release, no move) where the handle's centre would stand at the value:
    /// in the groove when the handle stands elsewhere.
    void clickAt(int value, Qt::MouseButton button = Qt::LeftButton)
    {
        const QPoint at(handleLeft(value) + handle().width() / 2, handle().center().y());
        send(QEvent::MouseButtonPress, at, button, button);
        send(QEvent::MouseButtonRelease, at, button, Qt::NoButton);
    }

  private:
    QStyleOptionSlider option() const
    {
        QStyleOptionSlider o;
        o.initFrom(m_slider);
        o.orientation = m_slider->orientation();
        o.state |= QStyle::State_Horizontal;
        o.minimum = m_slider->minimum();
        o.maximum = m_slider->maximum();
        o.sliderPosition = m_slider->sliderPosition();
        o.sliderValue = m_slider->value();
        o.singleStep = m_slider->singleStep();
        o.pageStep = m_slider->pageStep();
        o.tickPosition = m_slider->tickPosition();
        o.tickInterval = m_slider->tickInterval();
        o.upsideDown = m_slider->invertedAppearance();
        return o;
    }
    QRect rect(QStyle::SubControl control) const
    {
        const QStyleOptionSlider o = option();
        return m_slider->style()->subControlRect(QStyle::CC_Slider, &o, control, m_slider);
    }
    QRect handle() const { return rect(QStyle::SC_SliderHandle); }
    /// The x of the handle's left edge when it stands at the value.
    int handleLeft(int value) const
    {
        const QRect groove = rect(QStyle::SC_SliderGroove);
        const int span = groove.right() - handle().width() + 1 - groove.x();
        return groove.x() +
               QStyle::sliderPositionFromValue(m_slider->minimum(), m_slider->maximum(), value, span, false);
    }
    void send(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent event(type, pos, m_slider->mapToGlobal(pos), button, held, Qt::NoModifier);
        QApplication::sendEvent(m_slider, &event);
    }

    QSlider* m_slider;
};

} // namespace QxTest
