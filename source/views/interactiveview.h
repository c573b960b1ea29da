#pragma once
// One rectangle of the display widget: owns the GL view that draws into it, carries the
// interaction and the interactive objects that turn input into changes, and the overlays
// drawn in its corners. Rectangles use the GL convention (y up from the widget's bottom row);
// the empty rectangle means the view is hidden.

#include "core/properties.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRect>
#include <QString>

class QAction;
class QActionGroup;
class QEvent;
class QKeyEvent;
class QMenu;

namespace Quendrix {

class Animation;
class GlView;
class Interaction;
class InteractiveObject;
class InteractiveOverlay;
class ViewGroup;

class InteractiveView : public QObject, public Configurable
{
    Q_OBJECT
    Q_PROPERTY(QRect rect READ rect WRITE setRect)

  public:
    /// Takes ownership of the GL view.
    explicit InteractiveView(GlView* view);
    /// Deletes the overlays and the GL view (after its releaseGl); the interaction and the
    /// interactive objects belong to whoever created them.
    ~InteractiveView() override;

    GlView* glView() const { return m_glView; }
    ViewGroup* viewGroup() const { return m_viewGroup; }
    /// Set when the view joins a group; the group is not owned.
    void setViewGroup(ViewGroup* group) { m_viewGroup = group; }

    QRect rect() const { return m_rect; }
    /// Stores the rectangle, sizes the GL view's viewport, lays out the overlays and signals.
    void setRect(const QRect& rect);
    /// The rectangle is valid (x2 ≥ x1 and y2 ≥ y1).
    bool isShown() const { return m_rect.isValid(); }

    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color) { m_borderColor = color; }
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }
    bool showBackground() const { return m_showBackground; }
    void setShowBackground(bool show) { m_showBackground = show; }
    bool showBorder() const { return m_showBorder; }
    void setShowBorder(bool show) { m_showBorder = show; }
    bool isContextMenuEnabled() const { return m_contextMenuEnabled; }
    void setContextMenuEnabled(bool enabled) { m_contextMenuEnabled = enabled; }
    bool isGlInitialized() const { return m_glInitialized; }

    Interaction* interaction() const { return m_interaction; }
    /// Not owned.
    void setInteraction(Interaction* interaction) { m_interaction = interaction; }
    /// The interaction is a filter that keeps this kind of event from the view: the view must not
    /// react to it, and the display offers keys and menu requests to the other views instead.
    bool blocksInput(const QEvent* event) const;

    const QList<InteractiveObject*>& interactiveObjects() const { return m_interactiveObjects; }
    const QList<InteractiveOverlay*>& overlays() const { return m_overlays; }
    InteractiveOverlay* grabbingOverlay() const { return m_grabbingOverlay; }

    /// The context-menu action of that untranslated name ("Reset", "Hide", "Fullscreen",
    /// "Link Zoom"), or null.
    QAction* action(const QString& name) const { return m_actions.value(name, nullptr); }

    int animationsDuration() const { return m_animationsDuration; }
    /// Ignored when negative; stored here and in the GL view.
    void setAnimationsDuration(int milliseconds);

    /// Whether an animation handed to runAnimation reaches anyone (the view is in a display).
    bool hasAnimationReceiver() const;

    /// Asks the display to hide or show the view, only when that would change something.
    void requestVisibilityChange(bool visible);

    /// Draws background, border, the GL view and the overlays into the rectangle.
    virtual void paint();

    virtual void fillContextMenu(QMenu* menu);
    /// Overlays, then interactive objects, then the interaction, then the context menu.
    virtual bool handleEvent(QEvent* event);
    virtual void addInteractiveObject(InteractiveObject* object);
    virtual void removeInteractiveObject(InteractiveObject* object);
    /// Takes ownership; index −1 (or past the end) appends.
    virtual void addOverlay(InteractiveOverlay* overlay, int index = -1);
    /// Gives ownership back to the caller.
    virtual void removeOverlay(InteractiveOverlay* overlay);
    /// Triggers the action whose shortcut is the event's key alone.
    virtual void handleKeyShortcut(QKeyEvent* event);

    void configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;

  signals:
    void visibilityChanged(bool visible);
    void rectChanged(QRect rect);
    void updateRequested();
    void visibilityChangeRequested(bool visible);
    /// Hands a new animation (and its ownership) to the display widget.
    void runAnimation(Animation* animation);

  public slots:
    virtual void reset(bool allowAnimation);
    void reset();
    virtual void layoutOverlays();
    virtual void contextMenuEvaluate(QAction* action);

  protected:
    virtual void createActions();
    virtual bool handleOverlayEvent(QEvent* event);
    /// Whether handleEvent offers events to the object's manipulator; all objects here.
    virtual bool offersEventsTo(const InteractiveObject* object) const;

    GlView* m_glView;
    ViewGroup* m_viewGroup = nullptr;
    QRect m_rect;
    QColor m_borderColor{255, 255, 255, 255};
    QColor m_backgroundColor{0, 0, 0, 255};
    bool m_showBackground = false;
    QMap<QString, QAction*> m_actions;
    QActionGroup* m_actionGroup = nullptr;
    bool m_showBorder = false;
    bool m_contextMenuEnabled = false;
    bool m_glInitialized = false;
    Interaction* m_interaction = nullptr;
    QList<InteractiveObject*> m_interactiveObjects;
    QList<InteractiveOverlay*> m_overlays;
    InteractiveOverlay* m_grabbingOverlay = nullptr;
    int m_animationsDuration = 0;
};

} // namespace Quendrix
