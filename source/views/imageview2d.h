#pragma once
// A view rectangle that shows one image, or one slice through a volume, through a GlSliceView:
// intensity window, level and gamma, interpolation, colour blending, colour map, flip, zoom and
// scale as Qt properties with change signals, a context menu offering them, an automatic window
// from the image histogram, its state as a parameter tree, and a reset that may be animated.

#include "views/interactiveview.h"

#include <QList>

namespace Quendrix {

class GlColormap;
class GlSlice;
class GlSliceView;
class InteractionView2D;
class SharedImageSet;

class ImageView2D : public InteractiveView
{
    Q_OBJECT
    Q_PROPERTY(int interpolation READ interpolation WRITE setInterpolation NOTIFY interpolationChanged)
    Q_PROPERTY(bool flip READ flip WRITE setFlip NOTIFY flipChanged)
    Q_PROPERTY(bool blend READ blend WRITE setBlend NOTIFY blendChanged)
    Q_PROPERTY(double blendFactor READ blendFactor WRITE setBlendFactor NOTIFY blendFactorChanged)
    Q_PROPERTY(double scale READ scale WRITE setScale NOTIFY scaleChanged)
    Q_PROPERTY(double zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
    Q_PROPERTY(bool showZoom READ showZoom WRITE setShowZoom NOTIFY showZoomChanged)
    Q_PROPERTY(bool pixelZoom READ pixelZoom WRITE setPixelZoom NOTIFY pixelZoomChanged)
    Q_PROPERTY(bool moveImage READ moveImage WRITE setMoveImage NOTIFY moveImageChanged)
    Q_PROPERTY(int showIn3D READ showIn3D WRITE setShowIn3D NOTIFY showIn3DChanged)
    Q_PROPERTY(double window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(double level READ level WRITE setLevel NOTIFY levelChanged)
    Q_PROPERTY(double gamma READ gamma WRITE setGamma NOTIFY gammaChanged)
    Q_PROPERTY(bool inverted READ inverted WRITE setInverted NOTIFY invertedChanged)
    Q_PROPERTY(double thickness READ thickness WRITE setThickness NOTIFY thicknessChanged)
    Q_PROPERTY(double lowerLimit READ lowerLimit WRITE setLowerLimit)
    Q_PROPERTY(double upperLimit READ upperLimit WRITE setUpperLimit)

  public:
    /// view must be a GlSliceView (owned from now on); without one the view makes its own for
    /// the orientation (-1: a white border). The own InteractionView2D becomes the interaction;
    /// the context menu switch stays off (the menu then holds the image entries only).
    explicit ImageView2D(int orientation, GlView* view = nullptr);
    /// Deletes the own interaction and the colour map; the base deletes the slice view.
    ~ImageView2D() override;

    GlSliceView* sliceView() const { return m_sliceView; }
    GlSlice* slice() const;
    /// The image set the slice shows.
    SharedImageSet* imageSet() const;
    /// Null for the default grey mapping; a jet map of 256 entries otherwise. Created when a GL
    /// context is current (else at the next paint).
    GlColormap* colormap() const { return m_colormap; }
    /// Whether the jet colour map is chosen.
    bool isJetColormap() const { return m_jet; }
    /// The interaction the view made for itself (installed unless someone replaced it).
    InteractionView2D* ownInteraction() const { return m_ownInteraction; }

    int interpolation() const;
    bool flip() const;
    bool blend() const;
    double blendFactor() const;
    double scale() const;
    double zoom() const;
    bool showZoom() const;
    bool pixelZoom() const;
    bool moveImage() const;
    /// Border flag + 2 · image flag of the slice in 3-D views.
    int showIn3D() const;
    double window() const;
    double level() const;
    double gamma() const;
    bool inverted() const;
    double thickness() const;
    double lowerLimit() const { return m_lowerLimit; }
    double upperLimit() const { return m_upperLimit; }

    /// Makes the colour map match the choice (needs a current GL context) and paints.
    void paint() override;
    void fillContextMenu(QMenu* menu) override;

    void configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;

  signals:
    /// A 1-based image number or a slice index.
    void focusChanged(int focus);
    void interpolationChanged(int interpolation);
    void flipChanged(bool flip);
    void moveImageChanged(bool moveImage);
    void blendChanged(bool blend);
    void blendFactorChanged(double blendFactor);
    /// Declared for connections; the view never emits it.
    void imageDataChanged(SharedImageSet* images);
    void scaleChanged(double scale);
    void zoomChanged(double zoom);
    void pixelZoomChanged(bool pixelZoom);
    void showZoomChanged(bool showZoom);
    void showIn3DChanged(int showIn3D);
    void windowChanged(double window);
    void levelChanged(double level);
    void gammaChanged(double gamma);
    void invertedChanged(bool inverted);
    void thicknessChanged(double thickness);
    void windowingEditorRequested();

  public slots:
    /// Each setter does nothing for an equal value (NaN is never equal); otherwise it stores
    /// the value, emits its signal and asks for a repaint.
    void setInterpolation(int interpolation);
    void setFlip(bool flip);
    void setMoveImage(bool moveImage);
    void setBlend(bool blend);
    void setBlendFactor(double blendFactor);
    void setScale(double scale);
    void setZoom(double zoom);
    /// True zooms to one screen pixel per image pixel; false changes nothing but the signal.
    void setPixelZoom(bool pixelZoom);
    void setShowZoom(bool showZoom);
    void setShowIntersectionLines(bool show);
    void setShowThickness(bool show);
    /// Odd values show the border, values with v / 2 != 0 the image.
    void setShowIn3D(int showIn3D);
    void setWindow(double window);
    void setLevel(double level);
    void setGamma(double gamma);
    void setInverted(bool inverted);
    void setThickness(double thickness);
    void setLowerLimit(double limit);
    void setUpperLimit(double limit);
    /// Window and level that cut lowerLimit and upperLimit of the focus image's histogram off.
    void setAutoWindowing();
    void reset(bool allowAnimation) override;
    void contextMenuEvaluate(QAction* action) override;

  public:
    using InteractiveView::reset;

  protected:
    void createActions() override;
    /// 3-D gizmos are inert in a 2-D view.
    bool offersEventsTo(const InteractiveObject* object) const override;

  private:
    /// Chooses jet (true) or the default mapping; the old map goes.
    void chooseColormap(bool jet);
    /// Brings the colour-map texture in line with the choice when a GL context is current.
    void syncColormap();
    /// The current value of the two show-in-3-D flags, or sets them; true when they changed.
    bool applyShowIn3D(bool border, bool image);
    QAction* groupAction(QActionGroup* group, const QString& key, const QString& text, bool checkable);

    GlSliceView* m_sliceView = nullptr;
    GlColormap* m_colormap = nullptr;
    bool m_jet = false;
    /// Maps that could not be freed without a GL context; freed at the next paint.
    QList<GlColormap*> m_retiredColormaps;
    InteractionView2D* m_ownInteraction = nullptr;
    double m_lowerLimit = 0.02;
    double m_upperLimit = 0.02;
    QActionGroup* m_groupA = nullptr;
};

} // namespace Quendrix
