#pragma once
// Fixture for suites that drive the display widget for real: a shown display under the X
// server, settings in a temporary folder, mouse, wheel and key input sent through Qt's event
// delivery, read-back of the painted frame, and a probe that answers context menus.
//
// Positions given to the input functions are widget pixels (y down, as Qt counts them); glPoint
// turns the display's GL coordinates (y up from the bottom row) into them.

#include "views/displaywidget.h"

#include "gl/glview.h"

#include "settingsfolder.h"

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace QxTest {

// ---------------------------------------------------------------------------------------------
// Input. Presses, releases, double-clicks and keys go through QTest; moves carry the buttons
// still held (QTest's widget move carries none), wheels are built here. All are delivered as
// spontaneous events through QApplication, as the window system's are.

namespace Input {

inline Qt::MouseButtons& heldButtons()
{
    static Qt::MouseButtons buttons;
    return buttons;
}

/// Widget pixel of a GL position (y up from the bottom row) of the widget.
inline QPoint glPoint(const QWidget* widget, int x, int y)
{
    return QPoint(x, widget->height() - 1 - y);
}

inline void sendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
                      const QPoint& pos, Qt::KeyboardModifiers modifiers)
{
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapTo(widget->window(), pos)),
                      QPointF(widget->mapToGlobal(pos)), button, buttons, modifiers);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(widget, &event);
}

inline void press(QWidget* widget, Qt::MouseButton button, const QPoint& pos,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    heldButtons() |= button;
    // QTest takes the null point for the widget's centre.
    if (pos.isNull())
        sendMouse(widget, QEvent::MouseButtonPress, button, heldButtons(), pos, modifiers);
    else
        QTest::mousePress(widget, button, modifiers, pos);
}

inline void release(QWidget* widget, Qt::MouseButton button, const QPoint& pos,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    heldButtons() &= ~Qt::MouseButtons(button);
    if (pos.isNull())
        sendMouse(widget, QEvent::MouseButtonRelease, button, heldButtons(), pos, modifiers);
    else
        QTest::mouseRelease(widget, button, modifiers, pos);
}

inline void click(QWidget* widget, Qt::MouseButton button, const QPoint& pos,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    press(widget, button, pos, modifiers);
    release(widget, button, pos, modifiers);
}

/// As the window system delivers it: press, release, double-click, release.
inline void doubleClick(QWidget* widget, Qt::MouseButton button, const QPoint& pos,
                        Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    click(widget, button, pos, modifiers);
    heldButtons() |= button;
    QTest::mouseDClick(widget, button, modifiers, pos);
    release(widget, button, pos, modifiers);
}

/// A move with the buttons held since the presses of this module.
inline void move(QWidget* widget, const QPoint& pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendMouse(widget, QEvent::MouseMove, Qt::NoButton, heldButtons(), pos, modifiers);
}

/// Press at from, moves in steps to to with the button held, release at to.
inline void drag(QWidget* widget, Qt::MouseButton button, const QPoint& from, const QPoint& to, int steps = 5,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    press(widget, button, from, modifiers);
    for (int i = 1; i <= steps; ++i)
        move(widget, from + (to - from) * i / steps, modifiers);
    release(widget, button, to, modifiers);
}

/// One wheel turn of delta eighths of a degree (120 per notch).
inline void wheel(QWidget* widget, const QPoint& pos, int delta,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWheelEvent event(QPointF(pos), QPointF(widget->mapToGlobal(pos)), QPoint(), QPoint(0, delta),
                      heldButtons(), modifiers, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(widget, &event);
}

inline void keyClick(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(widget, key, modifiers);
}

/// Forgets held buttons (between tests).
inline void resetButtons()
{
    heldButtons() = Qt::NoButton;
}

} // namespace Input

// ---------------------------------------------------------------------------------------------

/// Answers the next pop-up menu (QMenu::exec blocks): records its entries, then chooses the entry
/// with that text by keyboard, or closes the menu when the text is empty or missing. Gives up
/// after timeoutMs without a menu.
class MenuProbe
{
  public:
    explicit MenuProbe(const QString& choice = QString(), int timeoutMs = 3000) : m_choice(choice)
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this, timeoutMs] {
            m_waited += m_timer.interval();
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) {
                if (m_waited >= timeoutMs) {
                    m_timer.stop();
                    m_done = true;
                }
                return;
            }
            m_timer.stop();
            m_appeared = true;
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions()) {
                m_entries << action->text();
                if (!m_choice.isEmpty() && action->text() == m_choice)
                    chosen = action;
            }
            if (chosen) {
                menu->setActiveAction(chosen);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                menu->close();
            }
            m_done = true;
        });
        m_timer.start();
    }

    /// Processes events until the probe answered a menu or gave up.
    bool wait()
    {
        // A probe always ends (it gives up after its timeout), so only the answer matters.
        (void)QTest::qWaitFor([this] { return m_done; }, 10000);
        return m_appeared;
    }
    bool appeared() const { return m_appeared; }
    QStringList entries() const { return m_entries; }

  private:
    QString m_choice;
    QTimer m_timer;
    int m_waited = 0;
    bool m_done = false;
    bool m_appeared = false;
    QStringList m_entries;
};

/// Closes every pop-up menu that opens while it lives, for input that asks for menus a test does
/// not look at: a menu runs its own event loop there, where the check runs and closes it.
class MenuCloser
{
  public:
    MenuCloser()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                ++m_closed;
                menu->close();
            }
        });
        m_timer.start();
    }
    int closed() const { return m_closed; }

  private:
    QTimer m_timer;
    int m_closed = 0;
};

/// A GL view that draws nothing itself (the interactive view's background shows) and records
/// its renders; onRender runs inside each render (to throw, or to draw).
class RecordingGlView : public Quendrix::GlView
{
  public:
    explicit RecordingGlView(int viewType = 0) : m_viewType(viewType) {}
    bool render() override
    {
        ++renders;
        glGetIntegerv(GL_VIEWPORT, viewport);
        if (onRender)
            onRender();
        return true;
    }
    int getViewType() const override { return m_viewType; }
    std::string typeName() const override { return "RecordingGlView"; }
    void reset() override { ++resets; }

    int renders = 0;
    int resets = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    std::function<void()> onRender;

  private:
    int m_viewType;
};

/// A display of that class whose painted frame stays in the back buffer (no automatic swap), so
/// that grabFrameBuffer reads exactly what the last paint drew.
template <class Display> class KeptFrameDisplay : public Display
{
  public:
    using Display::Display;
    void keepFrames() { this->setAutoBufferSwap(false); }
};

/// Base of the display suites: settings in a temporary folder, one shown display at a time.
class DisplayTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Input::resetButtons();
        m_settings = std::make_unique<ScopedSettingsFolder>();
    }

    void TearDown() override
    {
        deleteDisplay();
        Input::resetButtons();
        m_settings.reset();
    }

    /// A new top-level display (of that class, constructed from args) of that size, shown and
    /// raised, with its painted frame kept for read-back.
    template <class Display = Quendrix::DisplayWidget, class... Args>
    Display* createDisplay(int width = 200, int height = 100, Args&&... args)
    {
        static_assert(std::is_base_of<Quendrix::DisplayWidget, Display>::value, "a display widget");
        deleteDisplay();
        auto* display = new KeptFrameDisplay<Display>(std::forward<Args>(args)...);
        m_display = display;
        display->keepFrames();
        display->resize(width, height);
        // Test processes share one X server: each puts its window somewhere else.
        const qint64 pid = QCoreApplication::applicationPid();
        display->move(20 + int(pid * 37 % 900), 20 + int(pid * 53 % 600));
        display->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(display)) << "the display was never shown";
        raise();
        QApplication::processEvents();
        return display;
    }

    void deleteDisplay()
    {
        delete m_display;
        m_display = nullptr;
        QApplication::processEvents();
    }

    Quendrix::DisplayWidget* display() const { return m_display; }

    /// Brings the display to the top of the shared X server and waits until it is the widget
    /// under its own centre (other test processes may show windows there).
    bool raise()
    {
        if (!m_display)
            return false;
        const QPoint center = m_display->mapToGlobal(m_display->rect().center());
        return QTest::qWaitFor(
            [&] {
                m_display->raise();
                m_display->activateWindow();
                QApplication::processEvents();
                return QApplication::widgetAt(center) == m_display;
            },
            5000);
    }

    /// Runs trigger (input that should open a context menu) and answers the menu with the probe's
    /// choice; returns the menu's entries, empty when none appeared. Menus are found through the
    /// window under the cursor, which another test process may cover for a moment: the display
    /// is raised and the input repeated a few times before giving up.
    QStringList answerMenu(const std::function<void()>& trigger, const QString& choice = QString())
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            raise();
            MenuProbe probe(choice, 1000);
            trigger();
            if (probe.wait())
                return probe.entries();
        }
        return {};
    }

    /// Paints the display now and reads the frame back.
    QImage grab()
    {
        m_display->updateGL();
        return m_display->grabFrameBuffer();
    }

    /// Colour at a GL position (y up from the bottom row) of a read-back frame.
    static QColor glPixel(const QImage& image, int x, int y)
    {
        return image.pixelColor(x, image.height() - 1 - y);
    }

    ScopedSettingsFolder& settings() { return *m_settings; }

  private:
    std::unique_ptr<ScopedSettingsFolder> m_settings;
    Quendrix::DisplayWidget* m_display = nullptr;
};

} // namespace QxTest
