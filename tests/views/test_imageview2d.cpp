// The 2-D image view: its setters and their signals, its parameter tree, the automatic window,
// the context menu and what its entries do to the picture, and the reset.
#include "imageviewtesting.h"

#include "views/fancymeshmanipulator.h"
#include "views/interactionview2d.h"
#include "views/interactiveobject.h"
#include "views/viewgroup.h"

#include "gl/glboundingbox.h"
#include "gl/glcolormap.h"
#include "gl/glslice.h"

#include "core/imagefiles.h"
#include "core/memimage.h"
#include "core/properties.h"

#include "logcapture.h"
#include "testing.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace Quendrix;
namespace Input = QxTest::Input;

// Adds nothing to QxTest::ImageViewTest. GoogleTest uses the fixture's name as the suite name and
// builds a fresh fixture object for each test, so no test sees a view left over from another.
class ImageView2DTest : public QxTest::ImageViewTest
{
};

namespace {

/// A 2-D camera-like image: rows 0 and 1 black, rows 2 and 3 white.
std::unique_ptr<SharedImage> halfBlackImage()
{
    // The values run row by row, so the first eight make the two black rows. The flip test relies
    // on this split along the horizontal middle.
    return QxTest::greyImage(4, 4, 1, {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255});
}

// Qt versions differ in the integer type that count() returns. Going through int lets EXPECT_EQ
// compare it with the int in the case table without a mix of signed widths.
int count(const QSignalSpy& spy)
{
    return spy.count();
}

// The whole message has to be equal to the text; a message that merely contains it doesn't count.
bool hasWarning(const QxTest::LogCapture& log, const std::string& text)
{
    for (const std::string& line : log.messages())
        if (line == text)
            return true;
    return false;
}

} // namespace

// Runs a table of setter calls on one view. Before each case the view is put back to its defaults,
// then spies are attached, the case acts, and the emissions, the repaint requests and the
// resulting state are compared with the row.
TEST_F(ImageView2DTest, SettersSignalOnlyRealChangesAndClampWhereTheSliceDoes)
{
    ImageView2D* view = createView();
    show(view, halfBlackImage());
    struct Case
    {
        const char* name;
        // Runs once per case, after the reset and after the spies are attached, so only its own
        // signals are counted.
        std::function<void()> act;
        const char* signal;    ///< the notify signal watched (nullptr: none is expected from any)
        int emitted;           ///< emissions of that signal
        QVariant lastArgument; ///< its last argument (invalid: not checked)
        int updates;           ///< updateRequested emissions
        // Evaluated after act; it reads the state back from the view, its slice or its
        // interaction, since a correct signal doesn't prove that the value arrived there.
        std::function<bool()> check;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The lambdas capture view and nan by reference and run later in the loop, so both must
    // outlive the table. Out-of-range input is expected back as the stored value, in the getter
    // and in the signal: interpolation 7 becomes 2 and -3 becomes 0, blend factor 1.7 becomes 1.0,
    // and show in 3-D -1 becomes 1.
    const std::vector<Case> cases = {
        {"an equal window is silent",
         [&] { view->setWindow(view->window()); },
         SIGNAL(windowChanged(double)),
         0,
         {},
         0,
         [] { return true; }},
        {"NaN always counts as a change",
         [&] {
             // NaN is unequal even to itself, so the second, identical call also passes as a
             // change: two signals and two repaint requests. The row leaves the last argument
             // unchecked because an equality test on NaN would fail.
             view->setWindow(nan);
             view->setWindow(nan);
         },
         SIGNAL(windowChanged(double)),
         2,
         {},
         2,
         [&] { return std::isnan(view->window()); }},
        {"interpolation is clamped and the stored value sent", [&] { view->setInterpolation(7); },
         SIGNAL(interpolationChanged(int)), 1, 2, 1, [&] { return view->interpolation() == 2; }},
        {"a negative interpolation becomes nearest", [&] { view->setInterpolation(-3); },
         SIGNAL(interpolationChanged(int)), 1, 0, 1, [&] { return view->interpolation() == 0; }},
        {"the blend factor is clamped", [&] { view->setBlendFactor(1.7); },
         SIGNAL(blendFactorChanged(double)), 1, 1.0, 1, [&] { return view->blendFactor() == 1.0; }},
        {"pixel zoom off on a fitted view does nothing",
         [&] { view->setPixelZoom(false); },
         SIGNAL(pixelZoomChanged(bool)),
         0,
         {},
         0,
         [&] { return !view->pixelZoom(); }},
        {"pixel zoom on zooms to one pixel per image pixel", [&] { view->setPixelZoom(true); },
         SIGNAL(pixelZoomChanged(bool)), 1, true, 1, [&] { return view->pixelZoom(); }},
        {"pixel zoom off keeps that zoom and still says true",
         [&] {
             // Switching off leaves the zoom where it is, and that zoom still shows one pixel per
             // image pixel. Both emissions therefore carry true, and pixelZoom() remains true
             // after the call with false.
             view->setPixelZoom(true);
             view->setPixelZoom(false);
         },
         SIGNAL(pixelZoomChanged(bool)), 2, true, 2, [&] { return view->pixelZoom(); }},
        {"show in 3-D -1 is the border only", [&] { view->setShowIn3D(-1); }, SIGNAL(showIn3DChanged(int)), 1,
         1, 1, [&] { return view->slice()->getShowBorder() && !view->slice()->getShowImage(); }},
        {"show in 3-D 3 is both", [&] { view->setShowIn3D(3); }, SIGNAL(showIn3DChanged(int)), 1, 3, 1,
         [&] { return view->slice()->getShowBorder() && view->slice()->getShowImage(); }},
        {"move image signals without a repaint", [&] { view->setMoveImage(true); },
         SIGNAL(moveImageChanged(bool)), 1, true, 0,
         [&] { return view->ownInteraction()->mode() == InteractionView2D::MoveImage; }},
        {"intersection lines only repaint",
         [&] { view->setShowIntersectionLines(true); },
         nullptr,
         0,
         {},
         1,
         [&] { return view->sliceView()->getShowIntersections(); }},
        {"limits are stored silently",
         [&] {
             // The upper limit ends below the lower one on purpose: 0.05 against 0.1. Both must be
             // kept as given, neither swapped nor clamped against each other, with no signal and
             // no repaint request.
             view->setLowerLimit(0.1);
             view->setUpperLimit(0.05);
         },
         nullptr,
         0,
         {},
         0,
         [&] { return view->lowerLimit() == 0.1 && view->upperLimit() == 0.05; }},
        {"flip",
         [&] {
             // The second call repeats the value, so it must add neither a signal nor a repaint
             // request: one of each in total.
             view->setFlip(true);
             view->setFlip(true);
         },
         SIGNAL(flipChanged(bool)), 1, true, 1, [&] { return view->sliceView()->getFlip(); }},
        {"zoom", [&] { view->setZoom(2.5); }, SIGNAL(zoomChanged(double)), 1, 2.5, 1,
         [&] { return view->sliceView()->getZoom() == 2.5; }},
    };
    // All cases share the one view, so the order of the rows must not matter; the reset at the top
    // of the loop body takes care of that.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh view state per case: each case starts from the defaults.
        Properties defaults;
        // The tree is filled from the view first so that it knows each key and its default, then
        // its values are replaced by those defaults and applied. Without this the NaN window of
        // the second case would carry over into all later ones.
        view->configuration(&defaults);
        defaults.resetToDefaults();
        view->configure(&defaults);
        // Set by hand because the intersection lines aren't among the keys whose defaults the
        // configuration test lists. The case that switches them on has to start from off.
        view->setShowIntersectionLines(false);
        // A configured scale holds for one render; the second fits the image again.
        grab();
        grab();

        // The spies are created only after the reset and the two renders; otherwise the signals
        // sent by configure would be counted as the case's own.
        QSignalSpy updates(view, SIGNAL(updateRequested()));
        // One spy for each property signal, whichever the case watches, so that an unexpected
        // companion signal shows up in the sum below. QSignalSpy is a QObject and can't be copied,
        // hence the pointers.
        std::vector<std::unique_ptr<QSignalSpy>> all;
        for (const char* signal :
             {SIGNAL(interpolationChanged(int)), SIGNAL(flipChanged(bool)), SIGNAL(moveImageChanged(bool)),
              SIGNAL(blendChanged(bool)), SIGNAL(blendFactorChanged(double)), SIGNAL(scaleChanged(double)),
              SIGNAL(zoomChanged(double)), SIGNAL(pixelZoomChanged(bool)), SIGNAL(showZoomChanged(bool)),
              SIGNAL(showIn3DChanged(int)), SIGNAL(windowChanged(double)), SIGNAL(levelChanged(double)),
              SIGNAL(gammaChanged(double)), SIGNAL(invertedChanged(bool)), SIGNAL(thicknessChanged(double))})
            all.push_back(std::make_unique<QSignalSpy>(view, signal));
        // A second spy on the signal that is also in the list above. It keeps the arguments of
        // that signal at hand; a row with nullptr has none.
        std::unique_ptr<QSignalSpy> watched =
            c.signal ? std::make_unique<QSignalSpy>(view, c.signal) : nullptr;

        c.act();

        if (watched) {
            EXPECT_EQ(count(*watched), c.emitted);
            // An invalid QVariant marks an argument that isn't checked. The test for emptiness is
            // needed because EXPECT_EQ above doesn't stop the test, and last() must not be called
            // on an empty list.
            if (c.lastArgument.isValid() && !watched->isEmpty()) {
                EXPECT_EQ(watched->last().at(0), c.lastArgument);
            }
        }
        // The sum includes the watched signal itself. If it equals the expected emissions, no
        // other property has signalled: with zoom 2.5 the sum is 1, so scaleChanged, for instance,
        // stayed silent.
        int total = 0;
        for (const auto& spy : all)
            total += spy->count();
        EXPECT_EQ(total, watched ? c.emitted : 0) << "no other property signal";
        EXPECT_EQ(updates.count(), c.updates);
        EXPECT_TRUE(c.check());
    }
}

// First checks the defaults a view writes, then carries a fully changed state through a tree into
// a second view, and last applies a tree with a single key to the first view.
TEST_F(ImageView2DTest, ConfigurationRoundTripsWithItsDefaultsAndAMissingColormapRemovesJet)
{
    std::vector<ImageView2D*> views = createViews(2);
    ImageView2D* view = views[0];
    show(view, halfBlackImage());

    Properties written;
    view->configuration(&written);
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"interpolation", "1"}, {"flip", "0"},       {"blend", "0"},           {"blendFactor", "0.5"},
        {"scale", "1"},         {"zoom", "1"},       {"moveImage", "0"},       {"showZoom", "0"},
        {"showIn3D", "1"},      {"window", "1"},     {"level", "0.5"},         {"gamma", "1"},
        {"lowerLimit", "0"},    {"upperLimit", "1"}, {"colormap", "Grayscale"}};
    for (const auto& [key, expected] : defaults) {
        std::string value;
        // An ASSERT, because std::stod throws on a text without a number, which is what a missing
        // key would leave behind.
        ASSERT_TRUE(written.paramDefault(key, value)) << key;
        // Numbers are compared as numbers: the text form of a default is the tree's business.
        if (key == "colormap")
            EXPECT_EQ(value, expected);
        else
            EXPECT_DOUBLE_EQ(std::stod(value), std::stod(expected)) << key;
    }
    // Only element (0, 0) is used, as a double for param to write to in the two calls below. The
    // matrix is never filled, and its content is never read.
    Eigen::Matrix4d identity;
    // For the two matrices only the presence of a default is checked, not its text.
    for (const char* key : {"viewMatrix", "sliceMatrix"}) {
        std::string text;
        EXPECT_TRUE(written.paramDefault(key, text)) << key;
    }
    // Inversion and thickness have change signals but aren't written to the tree, so a
    // configuration doesn't carry them.
    EXPECT_FALSE(written.param("inverted", identity(0, 0)));
    EXPECT_FALSE(written.param("thickness", identity(0, 0)));

    // Each value set here differs from its default in the table above, for example interpolation 2
    // against 1. A key that is lost on the way would leave the copy at its default and fail the
    // comparison.
    view->setInterpolation(2);
    view->setFlip(true);
    view->setBlend(true);
    view->setBlendFactor(0.25);
    view->setZoom(3.0);
    view->setMoveImage(true);
    view->setShowZoom(true);
    view->setShowIn3D(2);
    view->setWindow(0.4);
    view->setLevel(0.3);
    view->setGamma(1.8);
    view->setLowerLimit(0.05);
    view->setUpperLimit(0.1);
    view->sliceView()->setMatrix(QxTest::translationMatrix(3, -2, 0));
    // Hands the action straight to the evaluation, without opening a menu.
    view->contextMenuEvaluate(view->action("Jet"));
    EXPECT_TRUE(view->isJetColormap());
    ASSERT_NE(view->colormap(), nullptr) << "the display's context was current";
    EXPECT_EQ(view->colormap()->mode(), GlColormap::Jet);
    EXPECT_EQ(view->colormap()->width(), 256);

    Properties tree;
    view->configuration(&tree);
    ImageView2D* copy = views[1];
    QSignalSpy zoomSignal(copy, SIGNAL(zoomChanged(double)));
    // The copy still has its defaults here, so the zoom changes from 1 to 3 exactly once, and the
    // spy has to be in place before this call.
    copy->configure(&tree);
    EXPECT_EQ(zoomSignal.count(), 1) << "configure goes through the setters";
    EXPECT_EQ(copy->interpolation(), 2);
    EXPECT_TRUE(copy->flip());
    EXPECT_TRUE(copy->blend());
    EXPECT_DOUBLE_EQ(copy->blendFactor(), 0.25);
    EXPECT_DOUBLE_EQ(copy->zoom(), 3.0);
    EXPECT_TRUE(copy->moveImage());
    EXPECT_TRUE(copy->showZoom());
    EXPECT_EQ(copy->showIn3D(), 2);
    EXPECT_DOUBLE_EQ(copy->window(), 0.4);
    EXPECT_DOUBLE_EQ(copy->level(), 0.3);
    EXPECT_DOUBLE_EQ(copy->gamma(), 1.8);
    EXPECT_DOUBLE_EQ(copy->lowerLimit(), 0.05);
    EXPECT_DOUBLE_EQ(copy->upperLimit(), 0.1);
    EXPECT_LT(QxTest::maxDifference(copy->slice()->getMatrix(), view->slice()->getMatrix()), 1e-12);
    EXPECT_LT(QxTest::maxDifference(copy->sliceView()->getMatrix(), view->sliceView()->getMatrix()), 1e-12);
    EXPECT_TRUE(copy->isJetColormap());

    // A tree without a colour map key leaves the default mapping.
    Properties withoutColormap;
    // The view still has the jet map from above, so the missing key has something to remove. The
    // slice keeps a colour map pointer of its own, which must be cleared together with the view's.
    withoutColormap.setParam("zoom", 2.0);
    view->configure(&withoutColormap);
    EXPECT_FALSE(view->isJetColormap());
    EXPECT_EQ(view->colormap(), nullptr);
    EXPECT_EQ(view->slice()->getColormap(), nullptr);
}

// Each case starts from window 1 and level 0.5, runs the automatic windowing and expects both a
// computed window and a logged warning, so even the degenerate histograms have defined results.
TEST_F(ImageView2DTest, AutoWindowingCutsTheLimitsOffTheHistogram)
{
    ImageView2D* view = createView();
    struct Case
    {
        const char* name;
        std::vector<double> values; ///< empty: no image at all
        double window;
        double level;
        const char* warning;
    };
    // The first two windows are one bin wide. Bin 100 gives the range 100/255 to 101/255, whose
    // centre is 201/510. Bin 255 has no bin above it, so the range is 254/255 to 255/255 with the
    // centre 509/510. Without samples the ends are crossed: level 0.5 and window -1 mean a lower
    // end of 1 and an upper end of 0.
    const std::vector<Case> cases = {
        {"all samples in bin 100",
         {100},
         1.0 / 255.0,
         201.0 / 510.0,
         "AutoWindowing: Lower and upper bin identical"},
        {"all samples in bin 255",
         {255},
         1.0 / 255.0,
         509.0 / 510.0,
         "AutoWindowing: Lower and upper bin identical"},
        {"no samples", {}, -1.0, 0.5, "AutoWindowing: Negative window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.values.empty())
            view->slice()->setImageSet(nullptr);
        else
            show(view, QxTest::greyImage(8, 6, 1, c.values));
        // The previous case leaves its narrow window behind, so the starting point is set anew.
        view->setWindow(1.0);
        view->setLevel(0.5);
        // A new capture for each case: the first two expect the same text, and a message kept from
        // the first would satisfy the second.
        QxTest::LogCapture log;
        view->setAutoWindowing();
        EXPECT_NEAR(view->window(), c.window, 1e-12);
        EXPECT_NEAR(view->level(), c.level, 1e-12);
        EXPECT_TRUE(hasWarning(log, c.warning));
    }
}

// Checks the window against the samples themselves: it counts how many lie outside the chosen
// range instead of expecting fixed numbers.
TEST_F(ImageView2DTest, AutoWindowingOfARealDepthFrameLeavesTwoPercentOnEitherSide)
{
    QX_REQUIRE_SHARED_DATA("rgbd/box50/depth");
    MemImage* loaded = nullptr;
    ASSERT_TRUE(loadPNG(QxTest::sharedDataPath("rgbd/box50/depth/depth_0000.png"), &loaded));
    // loadPNG hands back a raw pointer. Taking it over here frees the image even if an ASSERT
    // below leaves the test early.
    std::unique_ptr<MemImage> depth(loaded);
    ASSERT_EQ(depth->channels(), 1);
    // The samples are copied out now because depth gives up its image further down and is null
    // from then on. Dividing by 65535 maps the 16-bit range to 0..1, the scale of window and
    // level.
    std::vector<double> normalised;
    for (std::int64_t i = 0; i < depth->elementCount(); ++i)
        normalised.push_back(depth->valueAt(std::uint64_t(i)) / 65535.0);

    ImageView2D* view = createView();
    show(view, std::make_unique<SharedImage>(depth.release(), true));
    view->setAutoWindowing();
    // Level is the centre and window the full width of the shown range: level 0.3 with window 0.4
    // would span 0.1 to 0.5.
    const double low = view->level() - view->window() / 2.0;
    const double high = view->level() + view->window() / 2.0;
    EXPECT_GT(view->window(), 0.0);
    long long below = 0, above = 0;
    for (double v : normalised) {
        // The comparison adds 1 or 0. The small margin keeps samples that lie exactly on an end
        // from being counted because of rounding in level and window.
        below += v < low - 1e-12;
        above += v > high + 1e-12;
    }
    // For an image without samples the quotients would be NaN, and the comparisons below would
    // fail instead of passing unnoticed.
    const double n = double(normalised.size());
    EXPECT_LE(below / n, 0.02);
    EXPECT_LE(above / n, 0.02);
}

// Reads the menu in three situations, with the switch off, with it on, and with an editor and a
// group, then picks "Flip" and compares pixels of the picture before and after.
TEST_F(ImageView2DTest, TheMenuListsItsEntriesInOrderAndFlipTurnsThePicture)
{
    ImageView2D* view = createView();
    show(view, halfBlackImage());
    // The click is passed on as a function: answerMenu performs it, returns the texts of the
    // top-level entries and, given a name, chooses that entry.
    const auto rightClick = [&] { Input::click(display(), Qt::RightButton, at(view)); };

    // A new view's menu switch is off: it covers "Reset" and "Hide", never the image entries.
    ASSERT_FALSE(view->isContextMenuEnabled());
    const QStringList imageEntries = {
        "", "Flip",     "Use Shader", "Color Blending", "Original Size", "",          "Auto Windowing",
        "", "Overlays", "",           "Interpolation",  "Colormapping",  "Move Image"};
    EXPECT_EQ(answerMenu(rightClick), imageEntries);
    view->setContextMenuEnabled(true);
    EXPECT_EQ(answerMenu(rightClick), QStringList({"Reset", "Hide"}) + imageEntries);

    // With a windowing editor listening and a group, their entries join.
    QObject editor;
    // The slot does nothing; what counts is that somebody is connected. The editor object is the
    // context of the connection, which ends when the editor is destroyed.
    QObject::connect(view, &ImageView2D::windowingEditorRequested, &editor, [] {});
    ViewGroup group;
    group.addView(view);
    // Five entries are new compared with the list before: "Link Zoom/Rotation", "Center
    // Intersection", "Show Zoom/Pan", "Display Options" and "Show in 3D". The others keep their
    // relative order.
    const QStringList grouped = {"Reset",
                                 "Hide",
                                 "Link Zoom/Rotation",
                                 "Center Intersection",
                                 "Show Zoom/Pan",
                                 "",
                                 "Flip",
                                 "Use Shader",
                                 "Color Blending",
                                 "Original Size",
                                 "",
                                 "Display Options",
                                 "Auto Windowing",
                                 "",
                                 "Overlays",
                                 "",
                                 "Interpolation",
                                 "Colormapping",
                                 "Show in 3D",
                                 "Move Image"};
    EXPECT_EQ(answerMenu(rightClick), grouped);
    // The group is a local object, so the view leaves it before the group goes away; the picture
    // checks below run without it.
    group.removeView(view);

    QImage before = grab();
    // The two points lie 25 to either side of the view's centre, one in each half. Only their
    // difference is asserted, so the test doesn't depend on which half is black.
    const QColor top = pixelAt(before, view, 0, 25);
    const QColor bottom = pixelAt(before, view, 0, -25);
    ASSERT_GT(std::abs(top.value() - bottom.value()), 200) << "one half black, the other white";

    QSignalSpy flipped(view, SIGNAL(flipChanged(bool)));
    answerMenu(rightClick, "Flip");
    ASSERT_EQ(flipped.count(), 1);
    EXPECT_TRUE(flipped.first().at(0).toBool());
    QImage after = grab();
    EXPECT_EQ(pixelAt(after, view, 0, 25), bottom);
    EXPECT_EQ(pixelAt(after, view, 0, -25), top);

    // setChecked changes the tick but doesn't trigger the action, so the view itself stays
    // flipped. Opening the next menu has to restore the tick from the view's state.
    view->action("Flip")->setChecked(false);
    answerMenu(rightClick);
    EXPECT_TRUE(view->action("Flip")->isChecked()) << "the next menu shows the flip";
}

TEST_F(ImageView2DTest, TheSubmenusOfferTheirChoicesAndJetColoursTheImage)
{
    ImageView2D* view = createView();
    show(view, QxTest::greyImage(4, 4, 1, {128}));

    // The probe answers top-level entries only: the submenus are read from a filled menu.
    QMenu menu;
    // Fills a menu of the test's own, which is never shown, so no event loop has to be answered. A
    // star after a text marks a checked choice; a submenu without choices gets no key, and looking
    // it up yields an empty list.
    view->fillContextMenu(&menu);
    std::map<QString, QStringList> submenus;
    for (QAction* entry : menu.actions())
        if (entry->menu())
            for (QAction* choice : entry->menu()->actions())
                submenus[entry->text()] << choice->text() + (choice->isChecked() ? "*" : "");
    EXPECT_EQ(submenus["Interpolation"], (QStringList{"Nearest", "Linear*", "Cubic"}));
    EXPECT_EQ(submenus["Colormapping"], (QStringList{"Default*", "Jet"}));
    EXPECT_EQ(submenus["Overlays"], QStringList());

    // A grey pixel has equal channels; the tolerance of 2 leaves room for rounding when rendering.
    QColor grey = pixelAt(grab(), view, 0, 0);
    EXPECT_LE(std::abs(grey.red() - grey.green()), 2);
    EXPECT_LE(std::abs(grey.green() - grey.blue()), 2);

    // 128 of 255 is about 0.5, so the uniform image lands in the middle of the scale. Triggering
    // the action must reach the view without an open menu.
    view->action("Jet")->trigger();
    EXPECT_TRUE(view->isJetColormap());
    const QColor jet = pixelAt(grab(), view, 0, 0);
    // The middle of the jet scale is green.
    EXPECT_GT(jet.green(), jet.red() + 60);
    EXPECT_GT(jet.green(), jet.blue() + 60);

    view->action("Default")->trigger();
    EXPECT_EQ(view->colormap(), nullptr);
    grey = pixelAt(grab(), view, 0, 0);
    EXPECT_LE(std::abs(grey.red() - grey.green()), 2);

    // The choices map to numbers: "Nearest" is 0, while the ticked "Linear" is the default 1.
    view->action("Nearest")->trigger();
    EXPECT_EQ(view->interpolation(), 0);
}

// Two images that differ in depth, 4x4x1 and 6x6x6, must lead reset to opposite settings of
// showZoom.
TEST_F(ImageView2DTest, ResetChoosesZoomPanForCameraImagesAndFitForVolumesWithoutMatrices)
{
    std::vector<ImageView2D*> views = createViews(2);
    ImageView2D* camera = views[0];
    ImageView2D* volume = views[1];
    show(camera, halfBlackImage());
    show(volume, QxTest::greyImage(6, 6, 6, {90}));

    // showZoom is off by default, so the reset switches it on with exactly one signal.
    QSignalSpy cameraZoom(camera, SIGNAL(showZoomChanged(bool)));
    camera->setZoom(2.0);
    camera->setLevel(0.2);
    camera->reset(false);
    EXPECT_TRUE(camera->showZoom());
    EXPECT_EQ(cameraZoom.count(), 1);
    EXPECT_DOUBLE_EQ(camera->zoom(), 1.0);
    EXPECT_DOUBLE_EQ(camera->level(), 0.5);

    // Switched on first so that the reset has something to turn off; the default alone would
    // already be false.
    volume->setShowZoom(true);
    volume->reset(false);
    EXPECT_FALSE(volume->showZoom());
}

TEST_F(ImageView2DTest, AnAnimatedResetEndsAtTheDefaultsAndDurationZeroEndsAtOnce)
{
    // The settings are written before the view is created, and the ASSERT below makes sure that
    // the view has taken over the duration.
    settings().set("animateMatrixChange", true);
    settings().set("animationsDuration", 200);
    ImageView2D* view = createView();
    show(view, halfBlackImage());
    ASSERT_EQ(view->animationsDuration(), 200);

    view->setZoom(3.0);
    view->setLevel(0.2);
    view->setWindow(0.3);
    view->setGamma(2.0);
    view->setBlend(true);
    view->setBlendFactor(0.9);
    view->setInterpolation(0);
    view->sliceView()->setMatrix(QxTest::translationMatrix(12, -7, 0));
    view->reset(true);
    EXPECT_DOUBLE_EQ(view->zoom(), 3.0) << "the values travel in an animation";
    // Interpolation was set to 0 above and has no values in between, so its return to 1 serves as
    // the sign that the animation is over; the other values are then checked without further
    // waiting. qWaitFor keeps the event loop running, which the animation needs, and 5000 ms
    // leaves ample time for 200.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->interpolation() == 1; }, 5000));
    EXPECT_DOUBLE_EQ(view->zoom(), 1.0);
    EXPECT_DOUBLE_EQ(view->level(), 0.5);
    EXPECT_DOUBLE_EQ(view->window(), 1.0);
    EXPECT_DOUBLE_EQ(view->gamma(), 1.0);
    EXPECT_FALSE(view->blend());
    EXPECT_DOUBLE_EQ(view->blendFactor(), 0.5);
    // The norm of the translation column, about 13.9 for (12, -7, 0) before the reset. The extra
    // parentheses are needed because the macro would otherwise split its arguments at the comma in
    // block<3, 1>.
    EXPECT_LT((view->sliceView()->getMatrix().block<3, 1>(0, 3).norm()), 1e-9) << "the default plane";

    // A reset without animation ends at once, also in a display that animates.
    view->setZoom(2.0);
    view->sliceView()->setMatrix(QxTest::translationMatrix(-6, 4, 0));
    // The duration is still 200 here, so the argument false alone must prevent the animation; the
    // checks follow without running the event loop.
    view->reset(false);
    EXPECT_DOUBLE_EQ(view->zoom(), 1.0);
    EXPECT_LT((view->sliceView()->getMatrix().block<3, 1>(0, 3).norm()), 1e-9);

    // Without a duration the reset has no animation to wait for.
    view->setAnimationsDuration(0);
    view->setZoom(4.0);
    view->sliceView()->setMatrix(QxTest::translationMatrix(5, 5, 0));
    // Animation is requested, but with duration 0 the values must be in place when the call
    // returns.
    view->reset(true);
    EXPECT_DOUBLE_EQ(view->zoom(), 1.0);
    EXPECT_LT((view->sliceView()->getMatrix().block<3, 1>(0, 3).norm()), 1e-9);
}

// Gives the view a gizmo and a press that it could react to, then checks that the press ends up in
// the view's own interaction.
TEST_F(ImageView2DTest, GizmosAreInertInA2DView)
{
    ImageView2D* view = createView();
    show(view, halfBlackImage());
    GlBoundingBox box(Eigen::Vector3d(2, 2, 2), Eigen::Vector3d::Zero());
    FancyMeshManipulator gizmo(&box);
    // In a 3-D view Ctrl and a press anywhere would start a uniform scale.
    gizmo.mode = FancyMeshManipulator::ModeScale;
    Interactive<GlBoundingBox, FancyMeshManipulator> pair(&box, &gizmo, false);
    view->addInteractiveObject(&pair);
    Input::press(display(), Qt::LeftButton, at(view), Qt::ControlModifier);
    EXPECT_EQ(gizmo.activeHandle(), FancyMeshManipulator::NoHandle);
    EXPECT_EQ(view->ownInteraction()->button(), Qt::LeftButton) << "the press went on to the view";
    // Ends the press with the same modifier so that no button stays held in the view.
    Input::release(display(), Qt::LeftButton, at(view), Qt::ControlModifier);
    // box, gizmo and pair are locals of this test, so the view must let go of the pair before they
    // are destroyed.
    view->removeInteractiveObject(&pair);
}
