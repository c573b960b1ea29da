/*
 * Hosts a list of views in one OpenGL widget and connects them to Qt's events. In event(), a mouse
 * event goes to the layout first, then to the view that took the last press, then through
 * routeToViews to the views under the pointer until one consumes it. Adding, removing or resizing
 * ends in layoutViews, which recomputes the rectangles and requests a repaint. paintGL draws the
 * views in list order; the first exception sets m_renderFailed for good and queues fatalError.
 * Views are configured, handed events and deleted only after makeContextCurrent, since they may
 * touch GL.
 */
#include "views/displaywidget.h"

#include "views/animation.h"
#include "views/animationmanager.h"
#include "views/displaylayout.h"
#include "views/interactiveview.h"

#include "gl/glstartup.h"

#include "core/logging.h"
#include "core/messagebox.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QWheelEvent>

#include <exception>

namespace Quendrix {

namespace {

QGLWidget* s_shareWidget = nullptr;

void deleteShareWidget()
{
    // A widget must not outlive the application object.
    delete s_shareWidget;
    s_shareWidget = nullptr;
}

bool isMouseEvent(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
           type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
}

} // namespace

// The share widget and every display use this one format, because contexts can share objects only
// when their formats are compatible.
QGLFormat DisplayWidget::displayFormat()
{
    QGLFormat format;
    format.setDoubleBuffer(true);
    format.setDepth(true);
    format.setRgba(true);
    format.setAlpha(true);
    format.setStencil(true);
    format.setOption(QGL::DeprecatedFunctions);
    format.setVersion(4, 3);
    format.setProfile(QGLFormat::CompatibilityProfile);
    return format;
}

QGLWidget* DisplayWidget::shareWidget()
{
    if (!s_shareWidget) {
        s_shareWidget = new QGLWidget(displayFormat());
        qAddPostRoutine(&deleteShareWidget);
    }
    return s_shareWidget;
}

DisplayWidget::DisplayWidget(QWidget* parent)
    : QGLWidget(displayFormat(), parent, shareWidget(), Qt::WindowFlags()),
      m_animationManager(new AnimationManager), m_layout(new DisplayLayout(this)),
      m_recordingTimer(new QTimer(this))
{
    // The view signals can travel through queued connections.
    qRegisterMetaType<InteractiveView*>("InteractiveView*");

    // Steps run on this thread; the repaint request is queued all the same.
    QPointer<DisplayWidget> self(this);
    // The callback holds a guarded pointer instead of this, so a call that comes after the
    // widget's end does nothing.
    m_animationManager->setUpdateCallback([self] {
        if (self)
            QMetaObject::invokeMethod(self.data(), "update", Qt::QueuedConnection);
    });

    QSettings settings;
    if (settings.contains("bgColor"))
        m_backgroundColor = settings.value("bgColor").value<QColor>();
    // With animateMatrixChange off the stored duration is ignored: a saved 300 still leaves
    // m_animationsDuration at 0. Both settings are read only here.
    if (settings.value("animateMatrixChange", false).toBool())
        m_animationsDuration = settings.value("animationsDuration", 0).toInt();

    // The context needs a native window before it can be made current.
    winId();
    makeCurrent();
    initGl(); // logs its own failure; the widget is built anyway

    setMouseTracking(true);
    // Right presses and releases reach the views as mouse events; menus are asked for by them.
    setContextMenuPolicy(Qt::PreventContextMenu);
    // Without focus no key reaches the views (Escape cancels a gizmo drag).
    setFocusPolicy(Qt::ClickFocus);

    m_recordingTimer->setInterval(40);
    connect(m_recordingTimer, &QTimer::timeout, this, &DisplayWidget::recordFrame);
}

DisplayWidget::~DisplayWidget()
{
    // Views delete GL objects; under another context they would delete that context's objects.
    makeContextCurrent();
    m_pressedView = nullptr;
    while (!m_views.isEmpty()) {
        InteractiveView* view = m_views.takeLast();
        // The view has left the list and now loses its connections, so signals sent while it dies
        // cannot start a layout during teardown.
        disconnect(view, nullptr, this, nullptr);
        delete view;
    }
    m_animationManager.reset();
    m_layout.reset();
}

void DisplayWidget::makeContextCurrent()
{
    if (isValid() && QGLContext::currentContext() != context())
        makeCurrent();
}

// Every connection has this widget as receiver, so one disconnect cuts them all. viewAdded goes
// out before the layout runs, which lets a directly connected listener place the view first.
bool DisplayWidget::addView(InteractiveView* view)
{
    if (!view || m_views.contains(view))
        return false;
    m_views.append(view);
    view->setAnimationsDuration(m_animationsDuration);
    connect(view, &InteractiveView::visibilityChanged, this, &DisplayWidget::onViewVisiblityChanged);
    connect(view, &InteractiveView::visibilityChangeRequested, this,
            &DisplayWidget::onViewVisiblityChangeRequested);
    connect(view, &InteractiveView::updateRequested, this, QOverload<>::of(&DisplayWidget::update));
    connect(view, &InteractiveView::runAnimation, this, &DisplayWidget::addAnimation);
    connect(view, &QObject::destroyed, this, &DisplayWidget::onViewDestroyed);
    emit viewAdded(view);
    layoutViews();
    return true;
}

bool DisplayWidget::removeView(InteractiveView* view)
{
    if (!view || !m_views.contains(view))
        return false;
    // Cut first, so that a caller who deletes the view afterwards triggers neither onViewDestroyed
    // nor viewDeleted.
    disconnect(view, nullptr, this, nullptr);
    takeOutOfList(view);
    emit viewRemoved(view);
    layoutViews();
    return true;
}

// Both steps belong together: a pressed view that left the list would otherwise keep getting moves
// through a pointer that may dangle.
void DisplayWidget::takeOutOfList(InteractiveView* view)
{
    m_views.removeAll(view);
    if (m_pressedView == view)
        m_pressedView = nullptr;
}

void DisplayWidget::onViewDestroyed(QObject* object)
{
    // Only the address is compared: the view is already half destroyed.
    for (InteractiveView* view : m_views) {
        if (static_cast<QObject*>(view) != object)
            continue;
        LOG4CXX_WARN(getLogger(), "View deleted before removed from the DisplayWidget!");
        // This changes the list the loop runs over, so the loop must not continue; the return
        // below ends it.
        takeOutOfList(view);
        emit viewDeleted(view);
        layoutViews();
        return;
    }
}

bool DisplayWidget::isRecordingContinuously() const
{
    return m_recordingTimer->isActive();
}

void DisplayWidget::configure(const Properties* properties)
{
    makeContextCurrent();
    for (InteractiveView* view : m_views)
        view->configure(properties);
}

void DisplayWidget::configuration(Properties* properties) const
{
    for (InteractiveView* view : m_views)
        view->configuration(properties);
}

// A call without continuous stops the timer in any case. So setRecording(false), which passes
// reset as true, ends both kinds of recording and puts the frame number back to 0.
void DisplayWidget::setRecording(bool enable, bool reset, bool continuous)
{
    if (reset)
        m_frameCounter = 0;
    if (continuous) {
        if (enable)
            m_recordingTimer->start();
        else
            m_recordingTimer->stop();
    } else {
        m_recordingTimer->stop();
        m_recordAfterPaint = enable;
    }
}

void DisplayWidget::setRecording(bool enable, bool reset)
{
    setRecording(enable, reset, false);
}

void DisplayWidget::setRecording(bool enable)
{
    setRecording(enable, true, false);
}

void DisplayWidget::setRecordingOutputDir(QString path)
{
    m_recordingPattern = path;
}

void DisplayWidget::saveScreenshot(QString path)
{
    const QImage image = grabFrameBuffer(false);
    LOG4CXX_INFO(getLogger(), path.toStdString());
    image.save(path);
}

// update() only schedules a paint, so several calls in a row cost a layout each but normally one
// repaint.
void DisplayWidget::layoutViews()
{
    m_layout->layout(rect());
    update();
}

void DisplayWidget::addAnimation(Animation* animation)
{
    m_animationManager->addAnimation(animation);
}

void DisplayWidget::resetLayout()
{
    layoutViews();
}

void DisplayWidget::fatalError()
{
    showCriticalMessage(
        this, "Fatal Error",
        m_renderError + tr("\nThere was a critical error during rendering; the application needs to close."));
    QApplication::closeAllWindows();
}

void DisplayWidget::animationFinished()
{
    layoutViews();
}

void DisplayWidget::recordFrame()
{
    const unsigned n = m_frameCounter++;
    QString path = m_recordingPattern;
    // The number is padded to five digits: frame 7 turns img_%1.png into img_00007.png. A pattern
    // without %1 gives every frame the same path, so each save replaces the last.
    path.replace("%1", QString("%1").arg(n, 5, 10, QChar('0')));
    saveScreenshot(path);
}

void DisplayWidget::onViewVisiblityChanged() {}

void DisplayWidget::onViewVisiblityChangeRequested(bool visible)
{
    // sender() is set only while a signal is being delivered; on a plain call the view is null and
    // only the layout runs. A request to show does not put a view back into the grid.
    auto* view = qobject_cast<InteractiveView*>(sender());
    if (view && m_views.contains(view) && !visible)
        m_layout->removeView(view);
    layoutViews();
}

// Offers routed to the views in list order until one consumes it, and marks received, the event Qt
// gave us, as accepted. A null position means the event has no place, so blocksInput replaces the
// rectangle test.
bool DisplayWidget::routeToViews(QEvent* received, QEvent* routed, const QPoint* position)
{
    makeContextCurrent();
    // A copy: a view may add or remove views while it handles the event.
    const QList<InteractiveView*> views = m_views;
    for (InteractiveView* view : views) {
        // Membership is tested first, because a view dropped by an earlier handler may be deleted
        // and must not be dereferenced.
        if (!m_views.contains(view) || !view->rect().isValid())
            continue;
        if (position && !view->rect().contains(*position))
            continue;
        // Keys and menu requests go to every view: one that must not react leaves them to the others.
        if (!position && view->blocksInput(routed))
            continue;
        if (!view->handleEvent(routed))
            continue;
        update();
        if (received->type() == QEvent::MouseButtonPress && m_views.contains(view))
            m_pressedView = view;
        received->accept();
        return true;
    }
    return false;
}

bool DisplayWidget::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    // Menu events Qt makes for the mouse or keyboard end here. Only those sent with the reason
    // Other go on to the views and contextMenuEvent.
    if (type == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() != QContextMenuEvent::Other)
        return true;
    event->setAccepted(false);

    if (isMouseEvent(type)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Mirrors y to count up from the bottom row: in a widget 600 high, y 0 becomes 599 and y
        // 599 becomes 0.
        const QPointF flippedPos(mouse->localPos().x(), height() - 1 - mouse->localPos().y());
        QMouseEvent flipped(type, flippedPos, mouse->windowPos(), mouse->screenPos(), mouse->button(),
                            mouse->buttons(), mouse->modifiers(), mouse->source());
        flipped.setTimestamp(mouse->timestamp());
        flipped.setAccepted(mouse->isAccepted());

        int cursorKind = 0;
        // The layout sees each mouse event before the views do. If it leaves cursorKind at 0, the
        // widget's cursor is reset.
        const bool layoutUsed = m_layout->handleMouseEvent(&flipped, &cursorKind);
        switch (cursorKind) {
        case 1:
            setCursor(Qt::SizeHorCursor);
            break;
        case 2:
            setCursor(Qt::SizeVerCursor);
            break;
        case 3:
            setCursor(Qt::SizeAllCursor);
            break;
        default:
            unsetCursor();
            break;
        }
        if (layoutUsed) {
            m_layout->layout(rect());
            update();
            event->accept();
            return true;
        }

        // The view that took the press gets the moves and the release first, even outside its
        // rectangle, so a drag does not break off at the border.
        if (m_pressedView) {
            makeContextCurrent();
            InteractiveView* pressed = m_pressedView;
            const bool consumed = pressed->handleEvent(&flipped);
            // The handler may have removed or deleted the view, so it is not touched after the
            // call. Any button's release ends the hold, consumed or not.
            if (type == QEvent::MouseButtonRelease)
                m_pressedView = nullptr;
            if (consumed) {
                update();
                event->accept();
                return true;
            }
        }

        const QPoint position = flipped.pos();
        if (routeToViews(event, &flipped, &position))
            return true;
        // No view wanted the event. The override stack belongs to the whole application and is
        // emptied completely, including entries pushed elsewhere.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        return QGLWidget::event(event);
    }

    if (type == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPointF flippedPos(wheel->position().x(), height() - 1 - wheel->position().y());
        QWheelEvent flipped(flippedPos, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                            wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                            wheel->source());
        flipped.setTimestamp(wheel->timestamp());
        flipped.setAccepted(wheel->isAccepted());
        // Wheel events ignore the pressed view and go by position alone. toPoint rounds, so a
        // flipped y of 10.6 is tested as 11.
        const QPoint position = flippedPos.toPoint();
        if (routeToViews(event, &flipped, &position))
            return true;
        return QGLWidget::event(event);
    }

    // All remaining event types pass here, not just keys, so a view that returns true can keep a
    // focus or resize event from QWidget.
    if (!m_views.isEmpty() && routeToViews(event, event, nullptr))
        return true;
    if (type == QEvent::ContextMenu) {
        // The prevent-context-menu policy keeps QWidget from calling the handler itself.
        contextMenuEvent(static_cast<QContextMenuEvent*>(event));
        return true;
    }
    return QGLWidget::event(event);
}

void DisplayWidget::resizeEvent(QResizeEvent*)
{
    // Every view sets its own viewport when it paints: no GL resize here.
    layoutViews();
}

void DisplayWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        update();
    QGLWidget::changeEvent(event);
}

void DisplayWidget::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    for (InteractiveView* view : m_views) {
        if (!view->rect().isValid() || !view->rect().contains(event->pos()))
            continue;
        // The first view under the position decides alone: if its menu is disabled or its input
        // blocked, later views are not asked.
        if (!view->isContextMenuEnabled() || view->blocksInput(event))
            return;
        view->fillContextMenu(&menu);
        break;
    }
    // An empty menu would pop up as a bare frame that waits for a click.
    if (!menu.actions().isEmpty())
        menu.exec(event->globalPos());
}

void DisplayWidget::paintGL()
{
    if (m_renderFailed)
        return;
    ++m_paintCount;
    try {
        glClearColor(float(m_backgroundColor.redF()), float(m_backgroundColor.greenF()),
                     float(m_backgroundColor.blueF()), 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        for (InteractiveView* view : m_views)
            view->paint();
        // Grabbed after the last view has painted and before QGLWidget swaps the buffers, so the
        // file shows the frame just drawn.
        if (m_recordAfterPaint)
            recordFrame();
    } catch (const std::exception& error) {
        // Anything thrown out of here would end the process inside Qt's event handler.
        renderFailed(error);
    }
}

void DisplayWidget::renderFailed(const std::exception& error)
{
    if (m_renderFailed)
        return;
    m_renderFailed = true;
    m_renderError = QString::fromLocal8Bit(error.what());
    // The zero delay moves the message box out of the paint and into the event loop. The flag is
    // already set, so paints in between return at once and a later error cannot replace the first
    // message.
    QTimer::singleShot(0, this, &DisplayWidget::fatalError);
}

} // namespace Quendrix
