#pragma once
// A 2-D overlay drawn over one corner of a view; the view stacks its overlays per corner and
// offers them events before anything else.

#include <QObject>
#include <QRect>

class QEvent;

namespace Quendrix {

class InteractiveView;

class InteractiveOverlay : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QRect rect READ rect WRITE setRect NOTIFY rectChanged)
    Q_PROPERTY(bool visibility READ isVisible WRITE setVisible NOTIFY visibilityChanged)
    Q_PROPERTY(AnchorPoint anchorPoint READ anchorPoint WRITE setAnchorPoint NOTIFY anchorPointChanged)

  public:
    enum AnchorPoint { LowerLeft = 0, LowerRight = 1, UpperLeft = 2, UpperRight = 3 };
    Q_ENUM(AnchorPoint)

    InteractiveOverlay(int width, int height, AnchorPoint anchor = LowerLeft, QObject* parent = nullptr);
    ~InteractiveOverlay() override;

    /// Draws into the current viewport (the view's rectangle), after the view rendered.
    virtual void paint() = 0;
    /// True when the event (in the display's GL coordinates) was consumed.
    virtual bool handleEvent(QEvent* event) = 0;

    bool isVisible() const { return m_visible; }
    AnchorPoint anchorPoint() const { return m_anchorPoint; }
    void setAnchorPoint(AnchorPoint anchorPoint);
    int width() const { return m_width; }
    int height() const { return m_height; }
    void setSize(int width, int height);
    QRect rect() const { return m_rect; }
    /// Set by the view that lays the overlay out; signals only a real change.
    void setRect(const QRect& rect);
    const InteractiveView* anchorView() const { return m_anchorView; }
    void setAnchorView(const InteractiveView* view);

  signals:
    void visibilityChanged(bool visible);
    void sizeChanged(int width, int height);
    void rectChanged(QRect rect);
    void anchorPointChanged(InteractiveOverlay::AnchorPoint anchorPoint);
    void anchorViewChanged(const InteractiveView* view);
    void updateRequested();

  public slots:
    virtual void reset();
    virtual void update();
    virtual void setVisible(bool value, bool updateDisplay);
    virtual void setVisible(bool value);

  protected:
    bool m_visible = true;
    AnchorPoint m_anchorPoint;
    int m_width;
    int m_height;
    QRect m_rect;
    const InteractiveView* m_anchorView = nullptr;
};

} // namespace Quendrix
