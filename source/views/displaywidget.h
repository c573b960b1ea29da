#pragma once
// The one OpenGL widget of the window: lays out its views, paints them into one context, routes
// mouse, wheel, key and context-menu events to them (with y flipped to the GL convention: up from
// the bottom row), runs view animations, records frames and screenshots, and turns an error while
// painting into an orderly close of the application.

#include <GL/glew.h>

#include "core/properties.h"

#include <QColor>
#include <QGLWidget>
#include <QList>
#include <QString>

#include <exception>
#include <memory>

class QTimer;

namespace Quendrix {

class Animation;
class AnimationManager;
class DisplayLayout;
class InteractiveView;

class DisplayWidget : public QGLWidget, public Configurable
{
    Q_OBJECT

  public:
    explicit DisplayWidget(QWidget* parent = nullptr);
    /// Deletes the views (last first), the animation manager and the layout, with the context current.
    ~DisplayWidget() override;

    /// Appends and takes ownership; false when the view is already listed.
    virtual bool addView(InteractiveView* view);
    /// Takes the view out of the list without deleting it; false when it is not listed. Its cell
    /// stays empty until the layout is configured again.
    virtual bool removeView(InteractiveView* view);

    /// The views in paint and event order.
    QList<InteractiveView*> views() const { return m_views; }
    DisplayLayout* displayLayout() const { return m_layout.get(); }
    AnimationManager* animationManager() const { return m_animationManager.get(); }

    QColor backgroundColor() const { return m_backgroundColor; }
    /// Takes effect at the next paint.
    void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }
    /// The duration every added view gets: "animationsDuration" when "animateMatrixChange" is on.
    int animationsDuration() const { return m_animationsDuration; }
    /// The view that consumed the last press until the release, or null.
    InteractiveView* pressedView() const { return m_pressedView; }

    QString recordingPattern() const { return m_recordingPattern; }
    /// Number of the next recorded frame.
    unsigned frameNumber() const { return m_frameCounter; }
    void setFrameNumber(unsigned number) { m_frameCounter = number; }
    bool isRecordingAfterPaint() const { return m_recordAfterPaint; }
    bool isRecordingContinuously() const;

    /// Non-empty once painting failed; nothing is painted from then on.
    QString renderError() const { return m_renderError; }
    /// Rendering failed outside the paint (an upload for the views): painting stops, and the
    /// first such error is shown in the "Fatal Error" box from the event loop, as a paint's is.
    void renderFailed(const std::exception& error);
    /// Paints so far (each paint draws every view): what a repaint costs is counted by it.
    quint64 paintCount() const { return m_paintCount; }

    /// The views' own trees, in list order.
    void configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;

    /// The hidden widget whose context every display shares (textures, buffers and programs made
    /// for one display are valid in all). Created on first use, deleted when the application ends.
    static QGLWidget* shareWidget();
    /// The format every display asks for.
    static QGLFormat displayFormat();

  signals:
    void viewAdded(InteractiveView* v);
    void viewRemoved(InteractiveView* v);
    /// The pointer serves as an identity only: the view is gone.
    void viewDeleted(InteractiveView* v);

  public slots:
    /// With continuous a frame every 40 ms, else (when enabled) a frame after every paint.
    void setRecording(bool enable, bool reset, bool continuous);
    void setRecording(bool enable, bool reset);
    void setRecording(bool enable);
    /// The whole file pattern, "%1" standing for the frame number.
    void setRecordingOutputDir(QString path);
    /// Saves the current frame buffer (format from the suffix); a failed save is not reported.
    void saveScreenshot(QString path);
    void layoutViews();
    /// Takes ownership.
    void addAnimation(Animation* animation);
    void resetLayout();
    /// Tells the user about the render error and closes every window.
    void fatalError();
    virtual void animationFinished();
    virtual void recordFrame();
    virtual void onViewVisiblityChanged();
    virtual void onViewVisiblityChangeRequested(bool visible);

  protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    /// A language change repaints: the display paints only on request.
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintGL() override;

  private:
    void onViewDestroyed(QObject* object);
    void takeOutOfList(InteractiveView* view);
    bool routeToViews(QEvent* received, QEvent* routed, const QPoint* position);
    void makeContextCurrent();

    QList<InteractiveView*> m_views;
    std::unique_ptr<AnimationManager> m_animationManager;
    QColor m_backgroundColor{0, 0, 0};
    InteractiveView* m_pressedView = nullptr;
    std::unique_ptr<DisplayLayout> m_layout;
    QString m_recordingPattern{"img_%1.png"};
    unsigned m_frameCounter = 0;
    bool m_recordAfterPaint = false;
    QTimer* m_recordingTimer = nullptr;
    QString m_renderError;
    bool m_renderFailed = false;
    int m_animationsDuration = 0;
    quint64 m_paintCount = 0;
};

} // namespace Quendrix
