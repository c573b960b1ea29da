/*
 * Shows one slice of an image and turns property changes, menu choices and stored settings into
 * calls on a GlSliceView and its slice. The display values live there: getters read them through,
 * and setters compare, write, signal the change and ask for a repaint. The menu takes its check
 * marks from the getters, and a triggered action finds its way back by a text key. The colour map
 * works differently: the choice is remembered here, and the GL object is made once a context is
 * current, if need be at the next paint(). reset() can animate by calling the setters step by
 * step.
 */
#include <GL/glew.h>

#include "views/imageview2d.h"

#include "views/animation.h"
#include "views/fancymeshmanipulator.h"
#include "views/interactionview2d.h"
#include "views/interactiveobject.h"
#include "views/interactiveoverlay.h"
#include "views/viewgroup.h"

#include "gl/glcolormap.h"
#include "gl/glcontextwatch.h"
#include "gl/glslice.h"
#include "gl/glsliceview.h"
#include "gl/histogram.h"
#include "gl/sharedimage.h"
#include "gl/sharedimageset.h"
#include "gl/sliceplane.h"

#include "core/logging.h"
#include "core/memimage.h"
#include "core/poses.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMetaMethod>
#include <QPointer>
#include <QSettings>

#include <algorithm>
#include <vector>

namespace Quendrix {

namespace {

// The index is the showIn3D() value: 1 for the border plus 2 for the image, so 3 is both. The
// strings must match the keys registered in createActions(), since the menu code looks actions up
// by them.
const char* const kShowIn3DKeys[4] = {"3D-Off", "3D-Border", "3D-Image", "3D-Both"};
const char* const kInterpolationKeys[3] = {"Nearest", "Linear", "Cubic"};

/// The default plane of the slice's axis (z axial, x sagittal, y coronal) through the image centre.
Eigen::Matrix4d defaultSliceMatrix(const GlSlice& slice)
{
    const int axis = slice.getPlane().getDominantAxis();
    // Dominant axis 2 becomes orientation 0, axis 0 becomes 1 and axis 1 becomes 2. The rotation
    // comes from that standard plane, and only the position depends on the image.
    const int orientation = axis == 2 ? 0 : axis == 0 ? 1 : 2;
    Eigen::Matrix4d matrix = slicePlaneForOrientation(orientation).matrix();
    matrix.block<3, 1>(0, 3) = slice.getImageCenter();
    return matrix;
}

} // namespace

ImageView2D::ImageView2D(int orientation, GlView* view)
    : InteractiveView(view ? view : new GlSliceView(orientation))
{
    // The base constructor has stored the given or new view in m_glView. A view of another kind is
    // released and deleted below, so the caller's pointer to it is dead afterwards. slice() must
    // not be called before m_sliceView is set.
    m_sliceView = dynamic_cast<GlSliceView*>(m_glView);
    if (!m_sliceView) {
        getLogger()->warn("ImageView2D needs a slice view; it shows its own instead");
        m_glView->releaseGl();
        delete m_glView;
        m_sliceView = new GlSliceView(orientation);
        m_glView = m_sliceView;
    }
    const Eigen::Vector3d color = slice()->getBorderColor();
    // The components are cut, not rounded: 0.5 becomes 127.
    m_borderColor = QColor(int(color.x() * 255), int(color.y() * 255), int(color.z() * 255), 255);
    ImageView2D::createActions();
    m_ownInteraction = new InteractionView2D(this);
    setInteraction(m_ownInteraction);

    QSettings settings;
    setShowZoom(settings.value("sliceExtentZoom", false).toBool());
    m_sliceView->setShowIntersections(settings.value("sliceIntersectionLines", false).toBool());
    slice()->setShowThicknessLines(settings.value("sliceThickness", false).toBool());
}

ImageView2D::~ImageView2D()
{
    // Detached before it is deleted, so that the base is not left with a dangling pointer. An
    // interaction installed from outside is not touched.
    if (interaction() == m_ownInteraction)
        setInteraction(nullptr);
    delete m_ownInteraction;
    m_ownInteraction = nullptr;
    // The slice has to let go of the map before it is deleted, so the slice view must still exist
    // when this destructor runs.
    slice()->setColormap(nullptr);
    delete m_colormap;
    m_colormap = nullptr;
    qDeleteAll(m_retiredColormaps);
    m_retiredColormaps.clear();
}

GlSlice* ImageView2D::slice() const
{
    return m_sliceView->getSlice();
}

SharedImageSet* ImageView2D::imageSet() const
{
    return slice()->getImageSet();
}

// ---------------------------------------------------------------------------------------------
// Properties

int ImageView2D::interpolation() const
{
    return slice()->getInterpolation();
}
bool ImageView2D::flip() const
{
    return m_sliceView->getFlip();
}
bool ImageView2D::blend() const
{
    return slice()->getColorBlend();
}
double ImageView2D::blendFactor() const
{
    return slice()->getBlendFactor();
}
double ImageView2D::scale() const
{
    return m_sliceView->getScale();
}
double ImageView2D::zoom() const
{
    return m_sliceView->getZoom();
}
bool ImageView2D::showZoom() const
{
    return m_sliceView->getShowZoom();
}
bool ImageView2D::pixelZoom() const
{
    return m_sliceView->isPixelZoom();
}
bool ImageView2D::moveImage() const
{
    return m_ownInteraction && m_ownInteraction->mode() == InteractionView2D::MoveImage;
}
int ImageView2D::showIn3D() const
{
    // Packs the two flags into one number; setShowIn3D() takes it apart again.
    return (slice()->getShowBorder() ? 1 : 0) + (slice()->getShowImage() ? 2 : 0);
}
double ImageView2D::window() const
{
    return slice()->getWindow();
}
double ImageView2D::level() const
{
    return slice()->getLevel();
}
double ImageView2D::gamma() const
{
    return slice()->getGamma();
}
bool ImageView2D::inverted() const
{
    return slice()->getInvert();
}
double ImageView2D::thickness() const
{
    return slice()->getThickness();
}

// Doubles compare with ==, so NaN never equals the stored value and always counts as a change.

void ImageView2D::setInterpolation(int interpolation)
{
    // The check ends feedback between editors that are bound to the view in both directions: an
    // equal value is neither written nor signalled. Here and in setBlendFactor() the signal
    // carries the value read back from the slice, so listeners learn what it really holds.
    if (interpolation == this->interpolation())
        return;
    slice()->setInterpolation(interpolation);
    emit interpolationChanged(this->interpolation());
    emit updateRequested();
}

void ImageView2D::setFlip(bool flip)
{
    if (flip == this->flip())
        return;
    m_sliceView->setFlip(flip);
    emit flipChanged(flip);
    emit updateRequested();
}

void ImageView2D::setMoveImage(bool moveImage)
{
    // The mode belongs to the interaction, not to the slice, so without an own interaction there
    // is nothing to switch. No repaint is requested.
    if (moveImage == this->moveImage() || !m_ownInteraction)
        return;
    m_ownInteraction->setMode(moveImage ? InteractionView2D::MoveImage : InteractionView2D::Normal);
    emit moveImageChanged(moveImage);
}

void ImageView2D::setBlend(bool blend)
{
    if (blend == this->blend())
        return;
    slice()->setColorBlend(blend);
    emit blendChanged(blend);
    emit updateRequested();
}

void ImageView2D::setBlendFactor(double blendFactor)
{
    if (blendFactor == this->blendFactor())
        return;
    slice()->setBlendFactor(blendFactor);
    emit blendFactorChanged(this->blendFactor());
    emit updateRequested();
}

void ImageView2D::setScale(double scale)
{
    if (scale == this->scale())
        return;
    m_sliceView->setScale(scale);
    emit scaleChanged(scale);
    emit updateRequested();
}

void ImageView2D::setZoom(double zoom)
{
    if (zoom == this->zoom())
        return;
    m_sliceView->setZoom(zoom);
    emit zoomChanged(zoom);
    emit updateRequested();
}

void ImageView2D::setPixelZoom(bool pixelZoom)
{
    if (pixelZoom == m_sliceView->isPixelZoom())
        return;
    // Leaving one pixel per image pixel has no zoom of its own to go to: the zoom stays.
    if (pixelZoom)
        m_sliceView->setPixelZoom();
    emit pixelZoomChanged(true);
    emit updateRequested();
}

void ImageView2D::setShowZoom(bool showZoom)
{
    if (showZoom == this->showZoom())
        return;
    m_sliceView->setShowZoom(showZoom);
    emit showZoomChanged(showZoom);
    emit updateRequested();
}

void ImageView2D::setShowIntersectionLines(bool show)
{
    if (show == m_sliceView->getShowIntersections())
        return;
    m_sliceView->setShowIntersections(show);
    emit updateRequested();
}

void ImageView2D::setShowThickness(bool show)
{
    if (show == slice()->getShowThicknessLines())
        return;
    slice()->setShowThicknessLines(show);
    emit updateRequested();
}

bool ImageView2D::applyShowIn3D(bool border, bool image)
{
    // Reports whether something changed and emits nothing, which leaves the signals to its two
    // callers, setShowIn3D() and contextMenuEvaluate().
    if (border == slice()->getShowBorder() && image == slice()->getShowImage())
        return false;
    slice()->setShowBorder(border);
    slice()->setShowImage(image);
    return true;
}

void ImageView2D::setShowIn3D(int showIn3D)
{
    if (showIn3D == this->showIn3D())
        return;
    // Splits the number into its flags: 2 is the image alone, 3 both. The signal reads the state
    // back, so a 4, which also sets the image alone, is reported as 2.
    applyShowIn3D(showIn3D % 2 != 0, showIn3D / 2 != 0);
    emit showIn3DChanged(this->showIn3D());
    emit updateRequested();
}

void ImageView2D::setWindow(double window)
{
    if (window == this->window())
        return;
    slice()->setWindow(window);
    emit windowChanged(window);
    emit updateRequested();
}

void ImageView2D::setLevel(double level)
{
    if (level == this->level())
        return;
    slice()->setLevel(level);
    emit levelChanged(level);
    emit updateRequested();
}

void ImageView2D::setGamma(double gamma)
{
    if (gamma == this->gamma())
        return;
    slice()->setGamma(gamma);
    emit gammaChanged(gamma);
    emit updateRequested();
}

void ImageView2D::setInverted(bool inverted)
{
    if (inverted == this->inverted())
        return;
    slice()->setInvert(inverted);
    emit invertedChanged(inverted);
    emit updateRequested();
}

void ImageView2D::setThickness(double thickness)
{
    if (thickness == this->thickness())
        return;
    slice()->setThickness(thickness);
    emit thicknessChanged(thickness);
    emit updateRequested();
}

void ImageView2D::setLowerLimit(double limit)
{
    // Only stored: it is a share of the counted values, not an intensity, and takes effect at the
    // next setAutoWindowing().
    m_lowerLimit = limit;
}

void ImageView2D::setUpperLimit(double limit)
{
    m_upperLimit = limit;
}

// ---------------------------------------------------------------------------------------------
// Colour map

void ImageView2D::chooseColormap(bool jet)
{
    // Detached first, because the map may be deleted just below. Deleting its GL resources needs a
    // current context; without one the map waits in the retired list until syncColormap() can free
    // it.
    slice()->setColormap(nullptr);
    if (m_colormap) {
        if (hasCurrentGlContext())
            delete m_colormap;
        else
            m_retiredColormaps.append(m_colormap);
        m_colormap = nullptr;
    }
    // Records the choice. If no context is current, syncColormap() returns at once and the next
    // paint() makes the map.
    m_jet = jet;
    syncColormap();
}

void ImageView2D::syncColormap()
{
    if (!hasCurrentGlContext())
        return;
    qDeleteAll(m_retiredColormaps);
    m_retiredColormaps.clear();
    // Made once and then kept. For grayscale m_colormap is null, and the slice is handed that
    // null.
    if (m_jet && !m_colormap)
        m_colormap = new GlColormap(GlColormap::Jet, 256);
    slice()->setColormap(m_colormap);
}

void ImageView2D::paint()
{
    // Has to come before the base paints, so that a map chosen without a context is in place for
    // this frame.
    syncColormap();
    InteractiveView::paint();
}

// ---------------------------------------------------------------------------------------------
// Configuration

void ImageView2D::configuration(Properties* properties) const
{
    if (!properties)
        return;
    // The keys must be spelled as in configure(). The last argument is the default; for window,
    // level, gamma, zoom, blending and interpolation it equals the value reset() returns to.
    properties->setParamWithDefault("interpolation", interpolation(), 1);
    properties->setParamWithDefault("flip", flip(), false);
    properties->setParamWithDefault("blend", blend(), false);
    properties->setParamWithDefault("blendFactor", blendFactor(), 0.5);
    properties->setParamWithDefault("scale", scale(), 1.0);
    properties->setParamWithDefault("zoom", zoom(), 1.0);
    properties->setParamWithDefault("moveImage", moveImage(), false);
    properties->setParamWithDefault("showZoom", showZoom(), false);
    properties->setParamWithDefault("showIn3D", showIn3D(), 1);
    properties->setParamWithDefault("window", window(), 1.0);
    properties->setParamWithDefault("level", level(), 0.5);
    properties->setParamWithDefault("gamma", gamma(), 1.0);
    properties->setParamWithDefault("lowerLimit", m_lowerLimit, 0.0);
    properties->setParamWithDefault("upperLimit", m_upperLimit, 1.0);
    properties->setParamWithDefault("viewMatrix", m_sliceView->getMatrix(), Eigen::Matrix4d::Identity());
    properties->setParamWithDefault("sliceMatrix", slice()->getMatrix(), Eigen::Matrix4d::Identity());
    properties->setParam("colormap", std::string(m_jet ? "Jet" : "Grayscale"), std::string("Grayscale"));
}

void ImageView2D::configure(const Properties* properties)
{
    if (!properties)
        return;
    // Each present key goes through its setter; a text that does not parse keeps the value.
    int i = interpolation();
    if (properties->param("interpolation", i))
        setInterpolation(i);
    // The scratch variables are refilled from the getter before each key, so a value read for one
    // key cannot slip into the setter of another.
    bool b = flip();
    if (properties->param("flip", b))
        setFlip(b);
    b = blend();
    if (properties->param("blend", b))
        setBlend(b);
    double d = blendFactor();
    if (properties->param("blendFactor", d))
        setBlendFactor(d);
    d = scale();
    if (properties->param("scale", d))
        setScale(d);
    d = zoom();
    if (properties->param("zoom", d))
        setZoom(d);
    b = moveImage();
    if (properties->param("moveImage", b))
        setMoveImage(b);
    b = showZoom();
    if (properties->param("showZoom", b))
        setShowZoom(b);
    i = showIn3D();
    if (properties->param("showIn3D", i))
        setShowIn3D(i);
    d = window();
    if (properties->param("window", d))
        setWindow(d);
    d = level();
    if (properties->param("level", d))
        setLevel(d);
    d = gamma();
    if (properties->param("gamma", d))
        setGamma(d);
    // Goes straight into the members, since the limits have no change signal.
    properties->param("lowerLimit", m_lowerLimit);
    properties->param("upperLimit", m_upperLimit);
    // Has no value yet; it may be read only after param() has reported success.
    Eigen::Matrix4d matrix;
    if (properties->param("viewMatrix", matrix))
        m_sliceView->setMatrix(matrix);
    if (properties->param("sliceMatrix", matrix))
        slice()->setMatrix(matrix);
    std::string colormap;
    // Other than with the keys above, a missing or unknown name does not keep the present state
    // but selects grayscale.
    chooseColormap(properties->param("colormap", colormap) && colormap == "Jet");
    // The two matrices bypass the setters of this class, so the repaint for them is requested
    // here.
    emit updateRequested();
}

// ---------------------------------------------------------------------------------------------
// Automatic window

void ImageView2D::setAutoWindowing()
{
    // Looks for two bins, f from the low end and u from the high end, and derives window and level
    // from them. A bin number divided by 255 is the normalised value, so bin 0 stands for 0 and
    // bin 255 for 1.
    constexpr int bins = 256;
    std::vector<unsigned long long> counts(bins, 0);
    long long total = 0;
    SharedImageSet* set = imageSet();
    SharedImage* image = set ? set->getImage(-1) : nullptr;
    if (MemImage* memory = image ? image->getMemImage() : nullptr)
        total = Histogram::countValues(*memory, counts);

    // With 1000 values and a limit of 0.01 the bound is 10. Counts of 4 and 8 in the bins 0 and 1
    // add up to 12, so the loop stops with added = 2 and f = 1.
    const double lowerBound = double(total) * m_lowerLimit;
    double sum = 0.0;
    int added = 0;
    while (added < bins) {
        sum += double(counts[size_t(added)]);
        ++added;
        if (sum > lowerBound)
            break;
    }
    int f = std::max(added - 1, 0);

    const double upperBound = double(total) * m_upperLimit;
    sum = 0.0;
    // Walks down from the last bin. next is lowered before the test, so next + 1 is the bin that
    // carried the sum over the bound: a stop in bin 200 leaves next at 199 and u at 200.
    int next = bins - 1;
    while (next >= 0) {
        sum += double(counts[size_t(next)]);
        --next;
        if (sum > upperBound)
            break;
    }
    int u = std::min(bins - 1, next + 1);

    // A single bin would give a window of zero width. It is widened upwards, or downwards at the
    // very end: 100 becomes 100 to 101, and 255 becomes 254 to 255.
    if (f == u) {
        getLogger()->warn("AutoWindowing: Lower and upper bin identical");
        if (u < bins - 1)
            ++u;
        else if (f > 0)
            --f;
    }
    // The bins 51 and 204 stand for 0.2 and 0.8, which gives a window of 0.6 and a level of 0.5.
    const double window = u / 255.0 - f / 255.0;
    const double level = (u / 255.0 + f / 255.0) * 0.5;
    if (window <= 0.0)
        getLogger()->warn("AutoWindowing: Negative window");
    if (level < 0.0 || level > 1.0)
        getLogger()->warn("AutoWindowing: Level out of range");
    setWindow(window);
    setLevel(level);
}

// ---------------------------------------------------------------------------------------------
// Reset

void ImageView2D::reset(bool allowAnimation)
{
    SharedImageSet* set = imageSet();
    SharedImage* focus = set ? set->getImage(-1) : nullptr;
    const Image* description = GlSlice::describe(focus);
    // A single slice with more than one row counts as a flat picture; for it, as for a set with a
    // matrix, the zoom display is switched on.
    const bool cameraImage = description && description->slices() <= 1 && description->height() > 1;
    setShowZoom((set && set->hasMatrix()) || cameraImage);

    // runAnimation hands over a newly created object. With no receiver nobody would play or free
    // it, and the view would not be reset, so the direct way is taken then.
    const bool animate = allowAnimation && m_animationsDuration > 0 && hasAnimationReceiver();
    if (!animate) {
        setLevel(0.5);
        setWindow(1.0);
        setGamma(1.0);
        setInterpolation(1);
        setBlend(false);
        setBlendFactor(0.5);
        setZoom(1.0);
        // Without animation the plane goes to its default now, also when the views animate.
        const int duration = m_sliceView->animationDuration();
        // The duration is set to zero just for the base reset and restored right after it, so
        // later animations keep their length. The base call must stay between the two.
        m_sliceView->setAnimationDuration(0);
        InteractiveView::reset(true);
        m_sliceView->setAnimationDuration(duration);
        return;
    }

    const Eigen::Matrix4d target = defaultSliceMatrix(*slice());
    // The starting values are copied now, because each step overwrites the live ones while it
    // still has to interpolate from the same beginning.
    const Eigen::Matrix4d start = m_sliceView->getMatrix();
    const double blendFactor0 = blendFactor();
    const double zoom0 = zoom();
    const double level0 = level();
    const double window0 = window();
    const double gamma0 = gamma();
    // The animation may outlive the view. The guarded pointer turns null when the view is
    // destroyed, and both callbacks then return without doing anything.
    QPointer<ImageView2D> self(this);
    auto step = [self, start, target, blendFactor0, zoom0, level0, window0, gamma0](double t) {
        if (!self)
            return;
        // A window of 0.4 becomes 0.7 at t = 0.5 and 1 at t = 1. Because the steps go through the
        // setters, connected editors follow the animation.
        const auto toward = [t](double from, double to) { return from + (to - from) * t; };
        self->setBlendFactor(toward(blendFactor0, 0.5));
        self->setZoom(toward(zoom0, 1.0));
        self->setLevel(toward(level0, 0.5));
        self->setWindow(toward(window0, 1.0));
        self->setGamma(toward(gamma0, 1.0));
        self->m_sliceView->setMatrix(interpolatePose(start, target, t));
        emit self->updateRequested();
    };
    // Blending and interpolation mode have nothing in between, so they switch at the end. The
    // target matrix is written once more, which makes the final pose exact.
    auto finish = [self, target](double) {
        if (!self)
            return;
        self->setBlend(false);
        self->setInterpolation(1);
        self->m_sliceView->setMatrix(target);
        emit self->updateRequested();
    };
    // The address keeps the names of several views apart, so that their animations are not taken
    // for one another.
    const std::string name = "InteractionView2D" + std::to_string(reinterpret_cast<quintptr>(this));
    emit runAnimation(new AnimationLambda(step, m_animationsDuration, name, new EasingCurveCubic, finish));
    InteractiveView::reset(true);
}

// ---------------------------------------------------------------------------------------------
// Menu

QAction* ImageView2D::groupAction(QActionGroup* group, const QString& key, const QString& text,
                                  bool checkable)
{
    // With the group as its parent the action joins it by itself. The key stays untranslated,
    // because the menu code finds the action by it; only the text is for the user.
    auto* action = new QAction(text, group);
    action->setCheckable(checkable);
    m_actions.insert(key, action);
    return action;
}

void ImageView2D::createActions()
{
    // Holds the independent entries. The three inner groups hold choices that exclude one another,
    // for interpolation, colour map and display in 3D; as its children they are destroyed with it.
    m_groupA = new QActionGroup(this);
    m_groupA->setExclusive(false);
    auto* groupB = new QActionGroup(m_groupA);
    auto* groupC = new QActionGroup(m_groupA);
    auto* groupD = new QActionGroup(m_groupA);
    for (QActionGroup* exclusive : {groupB, groupC, groupD})
        exclusive->setExclusive(true);

    groupAction(m_groupA, "Center Intersection", tr("Center Intersection"), false);
    groupAction(m_groupA, "Show Zoom", tr("Show Zoom/Pan"), true);
    QAction* flip = groupAction(m_groupA, "Flip", tr("Flip"), true);
    flip->setShortcut(QKeySequence(Qt::Key_F));
    flip->setShortcutVisibleInContextMenu(true);
    groupAction(m_groupA, "Use Shader", tr("Use Shader"), true);
    groupAction(m_groupA, "Color Blending", tr("Color Blending"), true);
    groupAction(m_groupA, "Orig", tr("Original Size"), false);
    groupAction(groupB, "Nearest", tr("Nearest"), true);
    groupAction(groupB, "Linear", tr("Linear"), true);
    groupAction(groupB, "Cubic", tr("Cubic"), true);
    groupAction(groupC, "Default", tr("Default"), true);
    groupAction(groupC, "Jet", tr("Jet"), true);
    groupAction(groupD, "3D-Off", tr("Off"), true);
    groupAction(groupD, "3D-Border", tr("Border"), true);
    groupAction(groupD, "3D-Image", tr("Image"), true);
    groupAction(groupD, "3D-Both", tr("Both"), true);
    groupAction(m_groupA, "Move Image", tr("Move Image"), true);
    groupAction(m_groupA, "Edit Windowing", tr("Display Options"), false);
    groupAction(m_groupA, "Auto Windowing", tr("Auto Windowing"), false);
    groupAction(m_groupA, "Show Histogram", tr("Show Histogram"), true);
    groupAction(m_groupA, "Show Patient Information", tr("Show Patient Information"), true);
    groupAction(m_groupA, "Show Orientation", tr("Show Orientation"), true);

    // The signal is triggered, which setChecked() does not emit. fillContextMenu() can therefore
    // refresh the check marks without running the commands.
    for (QActionGroup* group : {m_groupA, groupB, groupC, groupD})
        connect(group, &QActionGroup::triggered, this, &ImageView2D::contextMenuEvaluate);
}

void ImageView2D::fillContextMenu(QMenu* menu)
{
    if (!menu)
        return;
    // The switch covers the view entries ("Reset", "Hide") only; the image entries are always offered.
    InteractiveView::fillContextMenu(menu);
    // The default −1 is for entries without a check mark; a bool arrives as 0 or 1. The key must
    // have been registered in createActions(), as the action found is used without a test.
    const auto add = [&](QMenu* to, const char* key, int checked = -1) {
        QAction* action = m_actions.value(key);
        if (checked >= 0)
            action->setChecked(checked != 0);
        to->addAction(action);
    };
    if (m_viewGroup) {
        add(menu, "Center Intersection");
        add(menu, "Show Zoom", showZoom());
    }
    menu->addSeparator();
    add(menu, "Flip", flip());
    add(menu, "Use Shader", slice()->getUseShader());
    add(menu, "Color Blending", blend());
    add(menu, "Orig");
    menu->addSeparator();
    // Offered only while something is connected, since the command does nothing but emit this
    // signal.
    if (isSignalConnected(QMetaMethod::fromSignal(&ImageView2D::windowingEditorRequested)))
        add(menu, "Edit Windowing");
    add(menu, "Auto Windowing");
    // Overlays are recognised by a dynamic property, not by their class. The first match sets the
    // check mark and ends the loop, so the entry appears once.
    for (InteractiveOverlay* overlay : m_overlays) {
        if (overlay->property("Histogram").isValid()) {
            add(menu, "Show Histogram", overlay->isVisible());
            break;
        }
    }
    menu->addSeparator();
    QMenu* overlays = menu->addMenu(tr("Overlays"));
    for (InteractiveOverlay* overlay : m_overlays) {
        if (overlay->property("PatientInfo").isValid())
            add(overlays, "Show Patient Information", overlay->isVisible());
        else if (overlay->property("Orientation").isValid())
            add(overlays, "Show Orientation", overlay->isVisible());
    }
    menu->addSeparator();
    QMenu* interpolationMenu = menu->addMenu(tr("Interpolation"));
    // The index is the interpolation value itself, so the table's order must not change.
    for (int i = 0; i < 3; ++i)
        add(interpolationMenu, kInterpolationKeys[i], interpolation() == i);
    QMenu* colormapMenu = menu->addMenu(tr("Colormapping"));
    add(colormapMenu, "Default", !m_jet);
    add(colormapMenu, "Jet", m_jet);
    if (m_viewGroup && m_viewGroup->contains(this)) {
        QMenu* show3D = menu->addMenu(tr("Show in 3D"));
        for (int i = 0; i < 4; ++i)
            add(show3D, kShowIn3DKeys[i], showIn3D() == i);
    }
    add(menu, "Move Image", moveImage());
}

void ImageView2D::contextMenuEvaluate(QAction* action)
{
    if (!action)
        return;
    InteractiveView::contextMenuEvaluate(action);
    // Finds the key by the action. An action that is not in the map matches none of the branches
    // below and has no effect here.
    const QString key = m_actions.key(action);
    // Qt toggles a checkable action before it emits triggered, so this is the state the user
    // wants, not the one before the click.
    const bool checked = action->isChecked();
    if (key == "Center Intersection") {
        if (m_viewGroup)
            m_viewGroup->centerIntersection();
        emit updateRequested();
    } else if (key == "Show Zoom") {
        if (checked != showZoom()) {
            m_sliceView->setShowZoom(checked);
            emit showZoomChanged(checked);
            emit updateRequested();
        }
    } else if (key == "Flip") {
        setFlip(checked);
    } else if (key == "Use Shader") {
        slice()->setUseShader(checked);
        emit updateRequested();
    } else if (key == "Color Blending") {
        setBlend(checked);
    } else if (key == "Orig") {
        // The entry has no check mark and only leads into pixel zoom; when the view is already
        // there, nothing is signalled.
        if (!m_sliceView->isPixelZoom()) {
            m_sliceView->setPixelZoom();
            emit pixelZoomChanged(true);
            emit updateRequested();
        }
    } else if (key == "Edit Windowing") {
        emit windowingEditorRequested();
    } else if (key == "Auto Windowing") {
        setAutoWindowing();
    } else if (key == "Show Histogram" || key == "Show Patient Information" || key == "Show Orientation") {
        const char* property = key == "Show Histogram"     ? "Histogram"
                               : key == "Show Orientation" ? "Orientation"
                                                           : "PatientInfo";
        // Switches each overlay that has the property, also when the menu took its check mark from
        // just one of them.
        for (InteractiveOverlay* overlay : m_overlays)
            if (overlay->property(property).isValid())
                overlay->setVisible(checked);
    } else if (key == "Default" || key == "Jet") {
        chooseColormap(key == "Jet");
        emit updateRequested();
    } else if (key == "Move Image") {
        if (checked != moveImage() && m_ownInteraction) {
            m_ownInteraction->setMode(checked ? InteractionView2D::MoveImage : InteractionView2D::Normal);
            emit moveImageChanged(checked);
        }
    } else {
        for (int i = 0; i < 3; ++i)
            if (key == kInterpolationKeys[i])
                setInterpolation(i);
        // The remainder is the border and the quotient the image, so index 2 shows the image
        // alone. Choosing the present entry again makes applyShowIn3D() return false, and no
        // signal is sent.
        for (int i = 0; i < 4; ++i) {
            if (key == kShowIn3DKeys[i] && applyShowIn3D(i % 2 != 0, i / 2 != 0)) {
                emit showIn3DChanged(i);
                emit updateRequested();
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Events

bool ImageView2D::offersEventsTo(const InteractiveObject* object) const
{
    // An object without a manipulator, or with one of another kind, makes the cast null and is
    // offered events; just the 3-D gizmo is held back. The object itself must not be null.
    return !dynamic_cast<const FancyMeshManipulator*>(object->manipulator());
}

} // namespace Quendrix
