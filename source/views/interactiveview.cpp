/*
 * Ties together the geometry, drawing and input of one display rectangle. A new rectangle resizes
 * the GL view and restacks the overlays. An event passes along a chain of handlers until one
 * consumes it. Changes do not draw by themselves: they emit updateRequested, and paint has to be
 * called later with a current GL context. Menu choices and shortcuts both trigger entries of the
 * action map, and the action group's signal brings them to contextMenuEvaluate.
 */
#include <GL/glew.h>

#include "views/interactiveview.h"

#include "views/animation.h"
#include "views/interaction.h"
#include "views/interactionfilter.h"
#include "views/interactiveobject.h"
#include "views/interactiveoverlay.h"
#include "views/viewgroup.h"

#include "gl/glview.h"
#include "gl/glvolumeview.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QSettings>

#include <algorithm>

namespace Quendrix {

namespace {

// Wheel and key events do not count, so they bypass the overlay grab in handleOverlayEvent.
bool isMouseEvent(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return true;
    default:
        return false;
    }
}

} // namespace

InteractiveView::InteractiveView(GlView* view) : QObject(nullptr), m_glView(view)
{
    // Virtual dispatch does not reach derived classes during construction, so a subclass with
    // further actions has to create them in its own constructor.
    InteractiveView::createActions();
}

InteractiveView::~InteractiveView()
{
    m_grabbingOverlay = nullptr;
    // takeLast removes the pointer before the delete, so the list holds no dangling overlay at any
    // moment.
    while (!m_overlays.isEmpty())
        delete m_overlays.takeLast();
    if (m_glView) {
        m_glView->releaseGl();
        delete m_glView;
        m_glView = nullptr;
    }
}

void InteractiveView::setRect(const QRect& rect)
{
    if (rect == m_rect)
        return;
    // Taken before the rectangle is overwritten, because visibilityChanged is sent only when
    // validity flips. Its receivers already read the new rectangle, but the viewport and the
    // overlays follow after it.
    const bool wasValid = m_rect.isValid();
    m_rect = rect;
    if (wasValid != rect.isValid())
        emit visibilityChanged(rect.isValid());
    if (m_glView) {
        // Two pixels on each side, matching the inner viewport that paint sets. A rectangle from 0
        // to 99 with a border gives 100 - 4 = 96 pixels.
        const int inset = m_showBorder ? 4 : 0;
        // A hidden view gets an empty viewport rather than a negative one.
        m_glView->setViewportSize(std::max(rect.right() - rect.left() + 1 - inset, 0),
                                  std::max(rect.bottom() - rect.top() + 1 - inset, 0));
    }
    layoutOverlays();
    emit rectChanged(rect);
}

void InteractiveView::setAnimationsDuration(int milliseconds)
{
    if (milliseconds < 0)
        return;
    m_animationsDuration = milliseconds;
    if (m_glView)
        m_glView->setAnimationDuration(milliseconds);
}

bool InteractiveView::hasAnimationReceiver() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&InteractiveView::runAnimation));
}

void InteractiveView::requestVisibilityChange(bool visible)
{
    if (visible != m_rect.isValid())
        emit visibilityChangeRequested(visible);
}

void InteractiveView::paint()
{
    if (!m_rect.isValid() || !m_glView)
        return;
    // GL set-up waits for the first paint of a shown view, since it needs a current context, and
    // runs once.
    if (!m_glInitialized) {
        m_glView->initGl();
        m_glInitialized = true;
    }
    // QRect's top and bottom are the lower and upper rows here (GL convention).
    const int x1 = m_rect.left();
    const int y1 = m_rect.top();
    // w and h are the last pixel's offsets, one less than the size: a rectangle from 10 to 109
    // gives w = 99 and a viewport 100 wide.
    const int w = m_rect.right() - x1;
    const int h = m_rect.bottom() - y1;
    if (w + 1 <= 0 || h + 1 <= 0)
        return;

    glViewport(x1, y1, w + 1, h + 1);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, w, 0, h, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);

    if (m_showBackground) {
        // A clipped clear rather than a quad: the same pixels, at a fraction of a software
        // renderer's cost per frame.
        GLfloat clearColor[4];
        // Clear colour and scissor state belong to the whole context, so they are saved here and
        // put back after the clear; otherwise later drawing would be clipped to this view.
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
        const GLboolean scissored = glIsEnabled(GL_SCISSOR_TEST);
        GLint scissor[4];
        glGetIntegerv(GL_SCISSOR_BOX, scissor);
        QRect box(x1, y1, w + 1, h + 1);
        // Keeps the clear inside a clip the caller has already set. With the view at x 0 to 99 and
        // a scissor from 50 to 149, only 50 to 99 is cleared.
        if (scissored)
            box &= QRect(scissor[0], scissor[1], scissor[2], scissor[3]);
        glEnable(GL_SCISSOR_TEST);
        // Disjoint boxes leave an empty intersection; the clamp rules out negative sizes, which
        // glScissor rejects with an error.
        glScissor(box.x(), box.y(), std::max(0, box.width()), std::max(0, box.height()));
        glClearColor(float(m_backgroundColor.redF()), float(m_backgroundColor.greenF()),
                     float(m_backgroundColor.blueF()), float(m_backgroundColor.alphaF()));
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
        glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
        if (!scissored)
            glDisable(GL_SCISSOR_TEST);
    }
    if (m_showBorder) {
        glColor4ub(GLubyte(m_borderColor.red()), GLubyte(m_borderColor.green()),
                   GLubyte(m_borderColor.blue()), GLubyte(m_borderColor.alpha()));
        glBegin(GL_LINE_STRIP);
        glVertex2i(1, 1);
        glVertex2i(w - 1, 1);
        glVertex2i(w - 1, h - 1);
        glVertex2i(1, h - 1);
        glVertex2i(1, 1);
        glEnd();
        // Shrinks the viewport by two pixels on each side so that the content stays off the border
        // line: w = 99 leaves 96 pixels, the size setRect gave the GL view.
        glViewport(x1 + 2, y1 + 2, w - 3, h - 3);
    }

    m_glView->render();
    // Painted after the GL view so that they lie on top; where overlays overlap, a later one in
    // the list covers an earlier one.
    for (InteractiveOverlay* overlay : m_overlays)
        overlay->paint();
}

bool InteractiveView::blocksInput(const QEvent* event) const
{
    // The cast yields null for a missing interaction as well as for one that is no filter, and
    // neither blocks anything.
    const auto* filter = dynamic_cast<const InteractionFilter*>(m_interaction);
    return filter && filter->blocks(event);
}

void InteractiveView::fillContextMenu(QMenu* menu)
{
    if (!m_contextMenuEnabled || !menu)
        return;
    menu->addAction(m_actions.value("Reset"));
    menu->addAction(m_actions.value("Hide"));
    if (m_viewGroup) {
        QAction* link = m_actions.value("Link Zoom");
        // The link may have changed elsewhere since the last menu, so the check mark is refreshed
        // each time. setChecked does not emit triggered, so this does not run contextMenuEvaluate.
        link->setChecked(m_viewGroup->isLinked("zoom"));
        menu->addAction(link);
    }
}

bool InteractiveView::handleEvent(QEvent* event)
{
    if (handleOverlayEvent(event))
        return true;
    // A copy: a manipulator may add or remove objects while it handles the event.
    const QList<InteractiveObject*> objects = m_interactiveObjects;
    for (InteractiveObject* object : objects) {
        if (!offersEventsTo(object))
            continue;
        if (object->handleEvent(event, this)) {
            emit updateRequested();
            return true;
        }
    }
    if (m_interaction && m_interaction->handleEvent(event)) {
        emit updateRequested();
        return true;
    }
    if (event->type() == QEvent::ContextMenu) {
        auto* request = static_cast<QContextMenuEvent*>(event);
        // The position is compared with the rectangle and must therefore be in the same y-up
        // coordinates; globalPos stays in screen coordinates for the popup.
        if (m_rect.contains(request->pos())) {
            // The result of exec is not needed: the chosen action reports through the action
            // group.
            QMenu menu;
            fillContextMenu(&menu);
            // An empty menu would pop up as a bare frame that waits for a click.
            if (!menu.actions().isEmpty())
                menu.exec(request->globalPos());
            // Consumed even when no menu was shown, so a request inside the rectangle goes no
            // further.
            return true;
        }
    }
    return false;
}

void InteractiveView::addInteractiveObject(InteractiveObject* object)
{
    // Refusing duplicates means that one removal takes the object out completely.
    if (!object || m_interactiveObjects.contains(object))
        return;
    m_interactiveObjects.append(object);
    if (m_glView)
        m_glView->addObject(object->object());
}

void InteractiveView::removeInteractiveObject(InteractiveObject* object)
{
    // An object that was not added here is ignored, so its render object stays in the GL view.
    if (!object || !m_interactiveObjects.contains(object))
        return;
    if (m_glView)
        m_glView->removeObject(object->object());
    m_interactiveObjects.removeOne(object);
}

void InteractiveView::addOverlay(InteractiveOverlay* overlay, int index)
{
    if (!overlay || m_overlays.contains(overlay))
        return;
    // List order matters: it sets the stacking within a corner, the painting order and who is
    // offered events first.
    if (index < 0 || index >= m_overlays.size())
        m_overlays.append(overlay);
    else
        m_overlays.insert(index, overlay);
    // These three signals change the layout. rectChanged is left out, because layoutOverlays
    // itself causes it through setRect.
    connect(overlay, &InteractiveOverlay::visibilityChanged, this, &InteractiveView::layoutOverlays);
    connect(overlay, &InteractiveOverlay::anchorPointChanged, this, &InteractiveView::layoutOverlays);
    connect(overlay, &InteractiveOverlay::sizeChanged, this, &InteractiveView::layoutOverlays);
    connect(overlay, &InteractiveOverlay::updateRequested, this, &InteractiveView::updateRequested);
    overlay->setAnchorView(this);
    layoutOverlays();
}

void InteractiveView::removeOverlay(InteractiveOverlay* overlay)
{
    if (!overlay || !m_overlays.contains(overlay))
        return;
    disconnect(overlay, &InteractiveOverlay::visibilityChanged, this, &InteractiveView::layoutOverlays);
    disconnect(overlay, &InteractiveOverlay::anchorPointChanged, this, &InteractiveView::layoutOverlays);
    disconnect(overlay, &InteractiveOverlay::sizeChanged, this, &InteractiveView::layoutOverlays);
    disconnect(overlay, &InteractiveOverlay::updateRequested, this, &InteractiveView::updateRequested);
    m_overlays.removeOne(overlay);
    // Ends a running grab, since the caller may delete the overlay and later mouse events must not
    // reach it.
    if (m_grabbingOverlay == overlay)
        m_grabbingOverlay = nullptr;
    // Comes after the removal so that the remaining overlays close the gap.
    layoutOverlays();
}

void InteractiveView::reset(bool allowAnimation)
{
    if (m_interaction)
        m_interaction->reset();
    auto* volumeView = dynamic_cast<GlVolumeView*>(m_glView);
    QSettings settings;
    // Without a display to run it an animation would never end (nor be deleted).
    if (allowAnimation && volumeView && settings.value("animateMatrixChange", false).toBool() &&
        hasAnimationReceiver()) {
        const int duration = settings.value("animationsDuration", 0).toInt();
        const Eigen::Matrix4d start = volumeView->getMatrix();
        // The target is found by really resetting the view and reading its matrix; the start
        // matrix is then restored so that the animation begins at the pose now on screen.
        volumeView->resetView();
        const Eigen::Matrix4d target = volumeView->getMatrix();
        volumeView->setMatrix(start);
        emit runAnimation(
            new GlVolumeViewResetAnimation(this, start, target, duration, "GlVolumeViewResetAnimation"));
    } else if (m_glView) {
        m_glView->reset();
    }
    emit updateRequested();
}

void InteractiveView::reset()
{
    reset(true);
}

void InteractiveView::layoutOverlays()
{
    const int x1 = m_rect.left();
    const int y1 = m_rect.top();
    const int x2 = m_rect.right();
    const int y2 = m_rect.bottom();
    // Height already used in each corner, indexed by the AnchorPoint value. Hidden overlays take
    // no space and keep their old rectangle.
    int stacked[4] = {0, 0, 0, 0};
    for (InteractiveOverlay* overlay : m_overlays) {
        if (!overlay->isVisible())
            continue;
        const int anchor = int(overlay->anchorPoint());
        if (anchor < 0 || anchor > 3)
            continue;
        const int w = overlay->width();
        const int h = overlay->height();
        int& s = stacked[anchor];
        // In a view from (0, 0) to (199, 99), a 50 by 20 overlay at the lower left spans x 3 to 52
        // and y 3 to 22, and the next one there starts at y 23. At the upper right it spans x 146
        // to 195 and y 76 to 95, and further ones stack downwards.
        const int left = (anchor == 0 || anchor == 2) ? x1 + 3 : x2 - w - 3;
        const int right = (anchor == 0 || anchor == 2) ? x1 + w + 2 : x2 - 4;
        const int bottom = (anchor < 2) ? y1 + 3 + s : y2 - h - s - 3;
        const int top = (anchor < 2) ? y1 + 2 + s + h : y2 - s - 4;
        // The lower row goes in as QRect's top, following the GL convention.
        overlay->setRect(QRect(QPoint(left, bottom), QPoint(right, top)));
        s += h;
    }
    emit updateRequested();
}

void InteractiveView::contextMenuEvaluate(QAction* action)
{
    if (!action)
        return;
    // Looks up the untranslated key, so the comparisons below hold in every language. An action
    // not in the map gives an empty name and matches no branch.
    const QString name = m_actions.key(action);
    if (name == "Reset") {
        if (m_viewGroup && m_viewGroup->contains(this))
            m_viewGroup->resetAll();
        else
            reset(true);
    } else if (name == "Hide") {
        // Only a request: the rectangle stays as it is until someone calls setRect.
        if (m_rect.isValid())
            emit visibilityChangeRequested(false);
    } else if (name == "Link Zoom") {
        if (m_viewGroup) {
            // Qt toggles a checkable action before it emits triggered, so this is already the
            // state the user wants.
            if (action->isChecked())
                m_viewGroup->link("zoom");
            else
                m_viewGroup->unlink("zoom");
        }
        emit updateRequested();
    }
}

void InteractiveView::handleKeyShortcut(QKeyEvent* event)
{
    if (!event)
        return;
    // Built from the key alone, so modifiers play no part in the match.
    const QKeySequence pressed(event->key());
    for (auto it = m_actions.constBegin(); it != m_actions.constEnd(); ++it)
        if (it.value()->shortcut().matches(pressed) == QKeySequence::ExactMatch)
            it.value()->trigger();
}

void InteractiveView::createActions()
{
    // The group is a child of the view and the actions are children of the group, so Qt deletes
    // them all with the view.
    m_actionGroup = new QActionGroup(this);
    // In an exclusive group the two checkable actions would uncheck each other.
    m_actionGroup->setExclusive(false);

    QAction* reset = new QAction(tr("Reset"), m_actionGroup);
    reset->setShortcut(QKeySequence(Qt::Key_R));
    m_actions.insert("Reset", reset);
    m_actions.insert("Hide", new QAction(tr("Hide"), m_actionGroup));
    QAction* fullscreen = new QAction(tr("Fullscreen"), m_actionGroup);
    fullscreen->setCheckable(true);
    m_actions.insert("Fullscreen", fullscreen);
    QAction* linkZoom = new QAction(tr("Link Zoom/Rotation"), m_actionGroup);
    linkZoom->setCheckable(true);
    m_actions.insert("Link Zoom", linkZoom);

    // The slot is virtual, so an override in a subclass receives the actions too.
    connect(m_actionGroup, &QActionGroup::triggered, this, &InteractiveView::contextMenuEvaluate);
}

bool InteractiveView::handleOverlayEvent(QEvent* event)
{
    const bool mouse = isMouseEvent(event);
    const bool release = event->type() == QEvent::MouseButtonRelease;
    // After an overlay took a press, it gets mouse events first, wherever the pointer is, so a
    // drag can leave its rectangle.
    if (mouse && m_grabbingOverlay) {
        if (m_grabbingOverlay->handleEvent(event)) {
            emit updateRequested();
            if (release)
                m_grabbingOverlay = nullptr;
            event->accept();
            return true;
        }
        // A release ends the grab even when the overlay declines it. A declined event goes on to
        // the normal round below.
        if (release)
            m_grabbingOverlay = nullptr;
    }
    // Iterates over a copy, because a handler may add or remove overlays.
    const QList<InteractiveOverlay*> overlays = m_overlays;
    for (InteractiveOverlay* overlay : overlays) {
        if (!overlay->isVisible() || !overlay->handleEvent(event))
            continue;
        emit updateRequested();
        // Only a press starts a grab; a consumed move or double-click does not.
        if (event->type() == QEvent::MouseButtonPress)
            m_grabbingOverlay = overlay;
        event->accept();
        return true;
    }
    return false;
}

bool InteractiveView::offersEventsTo(const InteractiveObject*) const
{
    return true;
}

void InteractiveView::configure(const Properties*) {}

void InteractiveView::configuration(Properties*) const {}

} // namespace Quendrix
