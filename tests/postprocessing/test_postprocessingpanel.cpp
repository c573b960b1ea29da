// The post-processing panel on the real application display: set-up, state reset, render modes,
// the mesh list, the job routine with its busy dialog, undo/redo/reset, and opening and closing
// the tools with their previews, checked by state, uniforms read back and pixels.
#include "paneltesting.h"

#include "meshshapes.h"

#include "postprocessing/meshhistory.h"
#include "postprocessing/previewdecorators.h"

#include "gl/glboundingbox.h"
#include "gl/glmeshgroundplane.h"
#include "gl/glprogram.h"
#include "gl/gltrimesh.h"

#include <QListWidget>
#include <QSignalSpy>
#include <QToolButton>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <QThread>
#include <QTranslator>

#include <atomic>
#include <new>
#include <string>

using namespace Quendrix;
namespace Input = QxTest::Input;
using Eigen::Vector3d;

namespace {

// Adds to the shared fixture the helpers these tests have in common: meshes told apart by size, a
// table pairing each tool's button with its widget, and a reader for shader uniforms. The usual
// course of a test is to load a mesh with useMesh, click controls in form(), then compare the
// panel, the drawn model modelGl() and the display's object lists.
class Panel : public QxTest::PanelTest
{
  protected:
    /// A cube of 200 mm about the origin.
    static Mesh cube(double size = 200.0)
    {
        // The corners lie at plus and minus half the size, so cube(200) runs from -100 to 100 and
        // its extent along x is the size itself. The history test identifies meshes by that
        // extent.
        return QxTest::boxMesh(Vector3d::Constant(-size / 2), Vector3d::Constant(size / 2));
    }

    /// A mesh of its own, recognisable by its size, as a job result.
    static Mesh* tagged(double size) { return new Mesh(cube(size)); }

    // The name is what openTools() reports; the two pointers are borrowed from the form.
    struct ToolControls
    {
        const char* name;
        QToolButton* button;
        QWidget* widget;
    };
    // The order matters to OneToolAtATime: it opens the tools in this order and relies on the
    // socket tool being the one left open at the end.
    std::vector<ToolControls> tools()
    {
        return {{"smooth", form().toolButtonMeshSmooth, form().smoothMeshWidget},
                {"decimate", form().toolButtonMeshDecimate, form().decimateMeshWidget},
                {"colour", form().toolButtonMeshColor, form().colorMeshWidget},
                {"clean", form().toolButtonMeshClean, form().cleanMeshWidget},
                {"align", form().toolButtonMeshAlign, form().alignMeshWidget},
                {"crop", form().toolButtonMeshCrop, form().cropMeshWidget},
                {"socket", form().toolButtonMeshAddSocket, form().socketWidget}};
    }
    /// The names of the tools whose button is checked or whose widget shows.
    std::vector<std::string> openTools()
    {
        // A checked button or a visible widget is enough, so a tool that was only half closed is
        // still listed. isVisible() also needs the parents to be shown.
        std::vector<std::string> open;
        for (const ToolControls& tool : tools())
            if (tool.button->isChecked() || tool.widget->isVisible())
                open.push_back(tool.name);
        return open;
    }

    /// The uniform's values in the program as the last draw left them.
    std::vector<float> uniform(GlProgram* program, const char* name, int count)
    {
        // Uniform values belong to the program object, so they outlast the draw and can be read
        // without binding the program, but the context must be current. A name that is not an
        // active uniform gives location -1; the filler value then stays, and comparisons fail as
        // well. The count must cover every component, 16 for a 4x4 matrix, because glGetUniformfv
        // writes them all.
        display->makeCurrent();
        const GLint location = glGetUniformLocation(program->programId(), name);
        EXPECT_GE(location, 0) << name;
        std::vector<float> values(size_t(count), -12345.0f);
        if (location >= 0)
            glGetUniformfv(program->programId(), location, values.data());
        return values;
    }
};

} // namespace

TEST_F(Panel, InitNeedsDisplayAndModelAndPutsItsFourObjectsIntoTheMeshView)
{
    // This panel stands beside the fixture's own and never gets a display together with a model.
    // Resetting it must work without either, and both refused init calls must leave it
    // uninitialised.
    PostProcessing fresh;
    fresh.resetState(); // nothing before init
    EXPECT_FALSE(fresh.isInitialized());
    // isHidden() reflects the explicit hide, so it has a meaning even though this panel is never
    // shown.
    EXPECT_TRUE(fresh.ui->pushButtonPrint->isHidden());
    EXPECT_FALSE(fresh.init(nullptr, &model));
    EXPECT_FALSE(fresh.init(display, nullptr));
    EXPECT_FALSE(fresh.isInitialized());
    EXPECT_EQ(fresh.meshObject(), nullptr);

    // The fixture's panel: the model, the socket, the ground grid and the half-edge mesh.
    ASSERT_TRUE(panel->isInitialized());
    const QList<InteractiveObject*>& objects = display->meshView()->interactiveObjects();
    for (InteractiveObject* object : std::initializer_list<InteractiveObject*>{
             panel->meshObject(), panel->socketObject(), panel->groundPlane(), panel->triMeshObject()})
        EXPECT_TRUE(object && objects.contains(object));
    EXPECT_EQ(panel->groundPlane()->getObject()->getMeshObject(), modelGl());
    EXPECT_TRUE(panel->meshObject()->ownsParts());
    // The model's gizmo stays off until the align tool turns it on.
    EXPECT_FALSE(panel->meshObject()->getManipulator()->isEnabled());
    EXPECT_NE(panel->cleanProgram(), nullptr);
    EXPECT_NE(panel->cropProgram(), nullptr);
    EXPECT_NE(panel->colorProgram(), nullptr);
    EXPECT_TRUE(form().pushButtonPrint->isHidden());
    EXPECT_FALSE(form().pushButtonMeshUndo->isEnabled());
    EXPECT_EQ(panel->alignButton()->text(), "Align");
    EXPECT_EQ(form().widget_6->property("expandable").toBool(), true);
    // A second init with the same two changes nothing.
    EXPECT_TRUE(panel->init(display, &model));
    EXPECT_EQ(display->meshView()->interactiveObjects().size(), objects.size());
}

TEST_F(Panel, DestructionTakesItsObjectsOutOfTheMeshView)
{
    // Taken before the crop tool opens, so the box must raise the count by exactly one.
    const int before = display->meshView()->interactiveObjects().size();
    useMesh(cube());
    click(form().toolButtonMeshCrop);
    ASSERT_NE(panel->cropBox(), nullptr);
    EXPECT_EQ(display->meshView()->interactiveObjects().size(), before + 1);
    // The panel is deleted with the crop tool still open, so the temporary box and its gizmo have
    // to go along with the permanent objects. The pointer is then cleared so that nothing uses it
    // afterwards.
    delete panel;
    panel = nullptr;
    EXPECT_TRUE(display->meshView()->interactiveObjects().isEmpty());
    EXPECT_TRUE(display->meshGlView()->objects().empty());
    frame(); // nothing dangling is drawn
}

TEST_F(Panel, ResetStateFollowsTheColourVolumeAndClosesEverything)
{
    for (bool colorVolume : {false, true}) {
        SCOPED_TRACE(colorVolume ? "colour volume" : "no colour volume");
        // The flag is set before the mesh is loaded, and the checks read what the panel made of
        // it: with a colour volume, mode 0 without lighting; without one, mode 1 with lighting.
        // The last pass leaves the flag on for the rest of the test.
        model.parameters()->setColorVolume(colorVolume);
        useMesh(cube());
        EXPECT_EQ(form().pushButtonMeshTextured->isEnabled(), colorVolume);
        EXPECT_TRUE(
            (colorVolume ? form().pushButtonMeshTextured : form().pushButtonMeshSurface)->isChecked());
        EXPECT_EQ(panel->renderMode(), colorVolume ? 0 : 1);
        EXPECT_EQ(modelGl()->style().lightingEnabled, !colorVolume);
    }

    // With a crop box, a socket and a history, a reset leaves only the mesh.
    click(form().toolButtonMeshAddSocket);
    // Opening the crop tool closes the socket tool but keeps the socket mesh, and the commit below
    // keeps the crop box. The assertions confirm that all of this exists before the reset, since
    // otherwise the null checks after it would prove nothing.
    click(form().toolButtonMeshCrop);
    form().checkBoxExportHollow->setChecked(true);
    ASSERT_TRUE(panel->processMesh([] { return tagged(100); }));
    ASSERT_NE(panel->cropBox(), nullptr);
    ASSERT_NE(panel->socketMesh(), nullptr);
    panel->resetState();
    EXPECT_EQ(panel->cropBox(), nullptr);
    EXPECT_EQ(panel->cropDecorator(), nullptr);
    EXPECT_EQ(modelGl()->getProgram(), nullptr);
    // Material mode 3 is what the shader previews use, so it must be gone along with the crop
    // program.
    EXPECT_NE(modelGl()->getMaterialModeFront(), 3);
    EXPECT_EQ(panel->socketMesh(), nullptr);
    EXPECT_FALSE(panel->socketObject()->getObject()->isVisible());
    EXPECT_TRUE(openTools().empty());
    EXPECT_EQ(panel->history().undoCount(), 0u);
    EXPECT_FALSE(form().pushButtonMeshUndo->isEnabled());
    EXPECT_FALSE(form().pushButtonMeshReset->isEnabled());
    EXPECT_FALSE(form().checkBoxExportHollow->isChecked());
    EXPECT_FALSE(form().doubleSpinBoxExportWall->isEnabled());
    EXPECT_FALSE(panel->ui->socketWidget->parametersInitialized);
}

TEST_F(Panel, RenderModeButtonsReachTheModelExceptUnderAPreview)
{
    useMesh(QxTest::coloredGrid(8));
    struct Case
    {
        // The panel's mode and the mesh style's render mode are numbered differently: panel modes
        // 1, 2 and 3 become 0, 1 and 2. Textured, panel mode 0, also draws with render mode 0 and
        // differs from plain surface by its front material and its lighting.
        QPushButton* button;
        int mode, glRenderMode, materialFront;
        bool lighting;
    };
    // Textured comes last on purpose: the colour preview below starts from panel mode 0 and render
    // mode 0, and a choice made under it has to leave both unchanged.
    const Case cases[] = {{form().pushButtonMeshSurface, 1, 0, 0, true},
                          {form().pushButtonMeshSurfaceWireframe, 2, 1, 0, true},
                          {form().pushButtonMeshWireframe, 3, 2, 0, false},
                          {form().pushButtonMeshTextured, 0, 0, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        click(c.button);
        EXPECT_EQ(panel->renderMode(), c.mode);
        const GlMeshStyle& style = modelGl()->style();
        EXPECT_EQ(style.renderMode, c.glRenderMode);
        EXPECT_EQ(style.materialModeFront, c.materialFront);
        EXPECT_EQ(style.materialModeBack, 0);
        EXPECT_EQ(style.lightingEnabled, c.lighting);
        EXPECT_EQ(style.front.diffuse, Eigen::Vector3f(1, 1, 0));
        EXPECT_EQ(style.back.diffuse, Eigen::Vector3f(0, 0, 1));
        EXPECT_EQ(style.front.shininess, 50.0f);
        // The socket follows the model's render mode and front material but stays unlit in all
        // four cases, even where the model is lit.
        const GlMeshStyle& socket = panel->socketObject()->getObject()->style();
        EXPECT_EQ(socket.renderMode, c.glRenderMode);
        EXPECT_EQ(socket.materialModeFront, c.materialFront);
        EXPECT_FALSE(socket.lightingEnabled);
    }

    // Under the colour preview a choice waits until the tool closes.
    click(form().toolButtonMeshColor);
    ASSERT_EQ(modelGl()->getMaterialModeFront(), 3);
    click(form().pushButtonMeshWireframe);
    // The click is remembered, not dropped. While the preview is open the mode still reads 0 and
    // the colour program stays bound; once the tool closes, panel mode 3 takes effect as render
    // mode 2.
    EXPECT_EQ(panel->renderMode(), 0);
    EXPECT_EQ(modelGl()->style().renderMode, 0);
    EXPECT_EQ(modelGl()->getProgram(), panel->colorProgram());
    click(form().toolButtonMeshColor);
    EXPECT_EQ(modelGl()->getProgram(), nullptr);
    EXPECT_EQ(panel->renderMode(), 3);
    EXPECT_EQ(modelGl()->style().renderMode, 2);
}

TEST_F(Panel, MeshListFollowsTheModelAndSelectsWithoutEchoes)
{
    Mesh* meshes[3];
    for (int i = 0; i < 3; ++i) {
        // The sizes are 100, 200 and 300. The export width shows a tenth of the extent, so 20.0
        // further down can only come from the second mesh.
        meshes[i] = new Mesh(cube(100.0 * (i + 1)));
        model.addMesh(meshes[i]);
    }
    QListWidget* list = form().listWidgetMeshes;
    ASSERT_EQ(list->count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list->item(i)->text(), QString("Mesh %1").arg(i + 1));

    // A click on the second entry makes that mesh current and shows it.
    list->scrollToItem(list->item(1));
    // The item rectangle is in viewport coordinates, which is why the click goes to the viewport
    // and why the row has to be scrolled into view first.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    EXPECT_EQ(model.currentIndex(), 1);
    EXPECT_EQ(modelGl()->getMesh(), meshes[1]);
    EXPECT_DOUBLE_EQ(form().doubleSpinBoxExportWidth->value(), 20.0);

    // Replacing the current mesh keeps the row and reports no selection change.
    QSignalSpy selections(list, &QListWidget::itemSelectionChanged);
    auto* replacement = new Mesh(cube(50));
    model.setCurrentMesh(replacement);
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_TRUE(list->item(1)->isSelected());
    // The spy was connected after the click above, so the user's own selection is not counted. Any
    // signal here would mean that a change coming from the model was reported back as if the user
    // had made it.
    EXPECT_EQ(selections.count(), 0);
    EXPECT_EQ(modelGl()->getMesh(), replacement);
    // A mesh chosen elsewhere moves the row silently too.
    model.selectMeshIndex(2);
    EXPECT_EQ(list->currentRow(), 2);
    EXPECT_EQ(selections.count(), 0);
    EXPECT_EQ(modelGl()->getMesh(), meshes[2]);

    // Without a current mesh the model shows none (the old one is gone).
    while (model.currentMesh())
        model.setCurrentMesh(nullptr);
    // Clearing the current mesh can leave another one current, so the loop repeats the call until
    // none remains.
    EXPECT_EQ(modelGl()->getMesh(), nullptr);
    frame();
}

TEST_F(Panel, JobRunsBehindTheBusyDialogWhileEventsGoOn)
{
    Mesh* before = useMesh(cube());
    // Atomic because the job polls it on its own thread while the GUI thread sets it. The plain
    // flags are written by the queued call and read after processMesh returns, both on the GUI
    // thread.
    std::atomic<bool> released{false};
    QxTest::BusyDialogProbe::Seen seenFromQueuedCall;
    bool queuedCallRan = false;
    bool runningMeanwhile = false;
    bool secondRefused = false;
    bool stillUp = false;
    QxTest::BusyDialogProbe probe;
    const bool committed = panel->processMesh([&]() -> Mesh* {
        // Posted from the worker: only an event loop on the GUI thread can run it.
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                queuedCallRan = true;
                // This runs inside the event loop that the outer processMesh keeps going, so the
                // nested call meets a job that is still running. It has to return false without
                // starting its own job or showing a dialog, which is why the probe must count only
                // one.
                runningMeanwhile = panel->isJobRunning();
                // A second job waits for none: it is refused at once.
                secondRefused = !panel->processMesh([] { return tagged(5); });
                if (auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) {
                    seenFromQueuedCall = QxTest::BusyDialogProbe::describe(dialog);
                    // Nobody closes the dialog before the job has ended.
                    QTest::keyClick(dialog, Qt::Key_Escape);
                    // Escape and close() are the two ways of dismissing a dialog tried here;
                    // visibility is read after both.
                    dialog->close();
                    stillUp = dialog->isVisible();
                }
                // Set last, so that everything above is recorded before the job is allowed to end.
                released = true;
            },
            Qt::QueuedConnection);
        // The wait is bounded at 10000 sleeps of 1 ms. If the GUI thread never handles events, the
        // job still ends and the check on released fails, so the test does not hang.
        for (int waited = 0; !released && waited < 10000; ++waited)
            QThread::msleep(1);
        return nullptr;
    });
    EXPECT_TRUE(released);
    EXPECT_TRUE(queuedCallRan);
    EXPECT_TRUE(runningMeanwhile);
    EXPECT_TRUE(secondRefused);
    EXPECT_TRUE(stillUp);
    EXPECT_EQ(seenFromQueuedCall.label, "Processing mesh ...");
    EXPECT_EQ(seenFromQueuedCall.title, "Mesh");
    EXPECT_TRUE(seenFromQueuedCall.modal);
    EXPECT_TRUE(seenFromQueuedCall.frameless);
    // A minimum and maximum of 0 make Qt show a busy indicator without a percentage.
    EXPECT_EQ(seenFromQueuedCall.minimum, 0);
    EXPECT_EQ(seenFromQueuedCall.maximum, 0);
    EXPECT_FALSE(seenFromQueuedCall.cancelButton);
    EXPECT_EQ(seenFromQueuedCall.objectName, "topWidget");
    ASSERT_EQ(probe.seen.size(), 1u);

    // No result (and a job that throws) changes nothing.
    EXPECT_FALSE(committed);
    // An exception in the job must not reach the caller: it counts as no result, just like the
    // null pointer above, and leaves mesh, history and dialog state as they were.
    EXPECT_FALSE(panel->processMesh([]() -> Mesh* { throw std::bad_alloc(); }));
    EXPECT_EQ(current(), before);
    EXPECT_EQ(modelGl()->getMesh(), before);
    EXPECT_EQ(panel->history().undoCount(), 0u);
    EXPECT_FALSE(form().pushButtonMeshUndo->isEnabled());
    EXPECT_FALSE(panel->isJobRunning());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // A result for a mesh that was replaced while the job ran does not apply.
    auto* replacement = new Mesh(cube(50));
    EXPECT_FALSE(panel->processMesh([&]() -> Mesh* {
        // The blocking connection holds the worker until the GUI thread has swapped the mesh, so
        // the swap is certain to come before the result. It works only because the job runs on
        // another thread; on the GUI thread itself it would deadlock.
        QMetaObject::invokeMethod(
            qApp, [&] { model.setCurrentMesh(replacement); }, Qt::BlockingQueuedConnection);
        return tagged(70);
    }));
    // The result of size 70 is discarded, and the refused commit leaves no undo state behind.
    EXPECT_EQ(current(), replacement);
    EXPECT_EQ(panel->history().undoCount(), 0u);
}

TEST_F(Panel, HistoryStepsByCommitUndoRedoAndReset)
{
    Mesh* first = useMesh(cube(10));
    // Each step, then: the current mesh's size, the number of undo and redo states, and the
    // three buttons (undo, redo, reset) enabled.
    struct Step
    {
        const char* action;
        double size;
        size_t undo, redo;
        bool undoOn, redoOn, resetOn;
    };
    // The commits put 10, 20 and 30 on the undo side with 40 current. Two undos lead back to 20,
    // with 30 and then 40 to redo; one redo gives 30. Committing 50 drops the remaining redo state
    // 40, so the next undo lands on 30 again. Reset returns to 10 and empties both sides.
    const Step steps[] = {
        {"commit 20", 20, 1, 0, true, false, true}, {"commit 30", 30, 2, 0, true, false, true},
        {"commit 40", 40, 3, 0, true, false, true}, {"undo", 30, 2, 1, true, true, true},
        {"undo", 20, 1, 2, true, true, true},       {"redo", 30, 2, 1, true, true, true},
        {"commit 50", 50, 3, 0, true, false, true}, {"undo", 30, 2, 1, true, true, true},
        {"reset", 10, 0, 0, false, false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.action);
        const std::string action = step.action;
        Mesh* before = current();
        if (action.rfind("commit", 0) == 0) {
            // The prefix "commit " has seven characters, so "commit 20" yields 20.
            const double size = std::stod(action.substr(7));
            ASSERT_TRUE(panel->processMesh([size] { return tagged(size); }));
            // The replaced mesh itself is the newest undo state: no copy.
            EXPECT_EQ(panel->history().undoState(0), before);
        } else {
            // Every history step closes the open tool first.
            click(form().toolButtonMeshCrop);
            // The tool has to be open before the history button is pressed, or the null check
            // after the click would pass without anything having been closed.
            ASSERT_NE(panel->cropBox(), nullptr);
            click(action == "undo"   ? form().pushButtonMeshUndo
                  : action == "redo" ? form().pushButtonMeshRedo
                                     : form().pushButtonMeshReset);
            EXPECT_EQ(panel->cropBox(), nullptr);
            EXPECT_TRUE(openTools().empty());
            if (action != "reset") {
                // The mesh being left moves to the other side as the same object: undo makes it
                // the newest redo state, redo the newest undo state. Reset is left out because it
                // empties both.
                EXPECT_EQ((action == "undo" ? panel->history().redoState(0) : panel->history().undoState(0)),
                          before);
            }
        }
        EXPECT_DOUBLE_EQ(current()->bboxExtent.x(), step.size);
        EXPECT_EQ(modelGl()->getMesh(), current());
        EXPECT_DOUBLE_EQ(form().doubleSpinBoxExportWidth->value(), step.size / 10);
        EXPECT_EQ(panel->history().undoCount(), step.undo);
        EXPECT_EQ(panel->history().redoCount(), step.redo);
        EXPECT_EQ(form().pushButtonMeshUndo->isEnabled(), step.undoOn);
        EXPECT_EQ(form().pushButtonMeshRedo->isEnabled(), step.redoOn);
        EXPECT_EQ(form().pushButtonMeshReset->isEnabled(), step.resetOn);
    }
    // Reset went back to the very first mesh object.
    EXPECT_EQ(current(), first);
}

TEST_F(Panel, OneToolAtATime)
{
    useMesh(QxTest::coloredGrid(6));
    for (const ToolControls& tool : tools()) {
        SCOPED_TRACE(tool.name);
        click(tool.button);
        // Comparing the whole list checks two things at once: this tool opened, and the one from
        // the previous pass closed.
        EXPECT_EQ(openTools(), std::vector<std::string>{tool.name});
    }
    // The open tool's button closes it; a cancel of a tool widget closes what is open.
    click(form().toolButtonMeshAddSocket);
    EXPECT_TRUE(openTools().empty());
    click(form().toolButtonMeshDecimate);
    // The signal is emitted directly, so this covers the panel's reaction to a cancel and not the
    // widget's own button.
    emit panel->ui->decimateMeshWidget->cancel();
    EXPECT_TRUE(openTools().empty());

    // The model's gizmo turns while aligning, the socket's moves while the socket tool is open.
    click(form().toolButtonMeshAlign);
    EXPECT_TRUE(panel->meshObject()->getManipulator()->isEnabled());
    EXPECT_EQ(panel->meshObject()->getManipulator()->mode, FancyMeshManipulator::ModeRotate);
    click(form().toolButtonMeshAddSocket);
    // Switching straight from align to socket must hand over the gizmo: the model's goes off as
    // the socket's comes on.
    EXPECT_FALSE(panel->meshObject()->getManipulator()->isEnabled());
    EXPECT_TRUE(panel->socketObject()->getManipulator()->isEnabled());
    EXPECT_EQ(panel->socketObject()->getManipulator()->mode, FancyMeshManipulator::ModeTranslate);
}

TEST_F(Panel, CropToCleanRemovesTheBoxBeforeMeasuring)
{
    useMesh(cube());
    click(form().toolButtonMeshCrop);
    // Box and gizmo are remembered here because the panel forgets them when the tool closes. After
    // that the pointers serve only for comparison and must not be dereferenced.
    Interactive<GlBoundingBox, FancyMeshManipulator>* box = panel->cropBox();
    ASSERT_NE(box, nullptr);
    FancyMeshManipulator* gizmo = box->getManipulator();
    EXPECT_TRUE(display->meshView()->interactiveObjects().contains(box));
    const std::vector<GlObject*>& drawn = display->meshGlView()->objects();
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), gizmo), drawn.end());
    EXPECT_TRUE(panel->ui->cropMeshWidget->findChild<QPushButton*>("translateButton")->isChecked());

    bool boxGoneWhileMeasuring = false;
    // The callback runs while the busy dialog is up, which is the only time the order can be seen:
    // checks after the click would pass even if the box had been removed after measuring.
    QxTest::BusyDialogProbe probe([&] {
        const std::vector<GlObject*>& objects = display->meshGlView()->objects();
        boxGoneWhileMeasuring =
            !panel->cropBox() && !display->meshView()->interactiveObjects().contains(box) &&
            std::find(objects.begin(), objects.end(), gizmo) == objects.end() && !panel->cropDecorator();
    });
    click(form().toolButtonMeshClean);
    ASSERT_EQ(probe.seen.size(), 1u);
    EXPECT_EQ(probe.seen[0].label, "Initializing ...");
    EXPECT_TRUE(boxGoneWhileMeasuring);
    EXPECT_EQ(modelGl()->getProgram(), panel->cleanProgram());
    EXPECT_EQ(modelGl()->getMaterialModeFront(), 3);
    // The clean preview draws a mesh of its own in place of the current one, so closing the tool
    // has to restore the mesh as well as the shading.
    EXPECT_EQ(modelGl()->getMesh(), panel->cleanPreviewMesh());

    // Closing the clean tool brings the mesh and the chosen shading back.
    click(form().toolButtonMeshClean);
    EXPECT_EQ(panel->cleanPreviewMesh(), nullptr);
    EXPECT_EQ(panel->cleanDecorator(), nullptr);
    EXPECT_EQ(modelGl()->getMesh(), current());
    EXPECT_EQ(modelGl()->getProgram(), nullptr);
    EXPECT_EQ(modelGl()->getMaterialModeFront(), 1);
}

TEST_F(Panel, PreviewUniformsAreThePanelsValues)
{
    useMesh(QxTest::coloredGrid(10));

    click(form().toolButtonMeshCrop);
    ASSERT_NE(panel->cropBox(), nullptr);
    GlBoundingBox* box = panel->cropBox()->getObject();
    Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
    // Turning about a skew axis and adding a shift makes the matrix unsymmetric, so uploading it
    // transposed or without inverting it would give different numbers.
    moved.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.4, Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    moved.block<3, 1>(0, 3) = Vector3d(3, -2, 1);
    box->setMatrix(moved);
    // Uniforms are read as the last draw left them, so each change needs a frame before its values
    // are compared.
    frame();
    const Vector3d center = box->getCenter(), extent = box->getExtent();
    const std::vector<float> bbCenter = uniform(panel->cropProgram(), "bbCenter", 3);
    const std::vector<float> bbExtent = uniform(panel->cropProgram(), "bbExtent", 3);
    const std::vector<float> inverse = uniform(panel->cropProgram(), "bbTransformInv", 16);
    // Eigen stores matrices by column by default, as OpenGL does, so both arrays can be compared
    // index by index; the shift sits in elements 12 to 14. The tolerance allows for the inversion
    // and the narrowing to float.
    const Eigen::Matrix4d expected = moved.inverse();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(bbCenter[size_t(i)], float(center[i]));
        EXPECT_FLOAT_EQ(bbExtent[size_t(i)], float(extent[i]));
    }
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(inverse[size_t(i)], expected.data()[i], 1e-6) << "column-major element " << i;

    click(form().toolButtonMeshClean);
    // The slider is moved so that the uniforms must follow a change made after opening. They are
    // compared with the panel's own values, not with fixed numbers.
    panel->ui->cleanMeshWidget->findChild<QSlider*>("sliderMin")->setValue(0);
    frame();
    EXPECT_FLOAT_EQ(uniform(panel->cleanProgram(), "minConnected", 1)[0], panel->minConnected());
    EXPECT_FLOAT_EQ(uniform(panel->cleanProgram(), "maxConnected", 1)[0], panel->maxConnected());

    click(form().toolButtonMeshColor);
    // The sliders count in hundredths: -25 becomes -0.25, 130 becomes 1.3 and 70 becomes 0.7. The
    // three values differ, so mixed-up uniforms would show.
    panel->ui->colorMeshWidget->findChild<QSlider*>("brightnessSlider")->setValue(-25);
    panel->ui->colorMeshWidget->findChild<QSlider*>("contrastSlider")->setValue(130);
    panel->ui->colorMeshWidget->findChild<QSlider*>("gammaSlider")->setValue(70);
    EXPECT_FLOAT_EQ(panel->brightness(), -0.25f);
    EXPECT_FLOAT_EQ(panel->contrast(), 1.3f);
    EXPECT_FLOAT_EQ(panel->gamma(), 0.7f);
    frame();
    EXPECT_FLOAT_EQ(uniform(panel->colorProgram(), "brightness", 1)[0], -0.25f);
    EXPECT_FLOAT_EQ(uniform(panel->colorProgram(), "contrast", 1)[0], 1.3f);
    EXPECT_FLOAT_EQ(uniform(panel->colorProgram(), "gamma", 1)[0], 0.7f);

    // Closed, the colour tool leaves the model's own shading, not its last values.
    click(form().toolButtonMeshColor);
    EXPECT_EQ(modelGl()->getProgram(), nullptr);
    EXPECT_EQ(modelGl()->getMaterialModeFront(), 1);
    EXPECT_EQ(panel->colorDecorator(), nullptr);
}

namespace {

/// Answers every text with its translation context in front.
class ContextTranslator : public QTranslator
{
  public:
    // No translation file is loaded, so the base class would report the translator as empty and
    // installTranslator() would refuse it.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        // With the context in front, a caption shows both that it was translated again and under
        // which class its text is looked up.
        return QStringLiteral("%1: %2").arg(QString::fromUtf8(context), QString::fromUtf8(source));
    }
};

} // namespace

TEST_F(Panel, CaptionsFollowTheLanguage)
{
    useMesh(cube());
    click(form().toolButtonMeshCrop);
    {
        ContextTranslator translator;
        ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
        // The language change reaches the widgets through posted events, so the captions are new
        // only after these have been processed. The same holds after the translator is removed.
        QCoreApplication::processEvents();
        EXPECT_EQ(form().pushButtonSaveMesh->text(), "PostProcessing: Save mesh");
        // The two spaces are right: the source text itself begins with a space.
        EXPECT_EQ(form().toolButtonMeshClean->text(), "PostProcessing:  Clean");
        EXPECT_EQ(form().pushButtonMeshSurfaceWireframe->toolTip(), "PostProcessing: Surface & Wireframe");
        // This caption is looked up under the main window's context, not the panel's, so it has to
        // be translated again with that context.
        EXPECT_EQ(panel->alignButton()->text(), "Quendrix::MainWindow: Align");
        // Only captions change: the open tool stays open.
        EXPECT_TRUE(form().toolButtonMeshCrop->isChecked());
        EXPECT_NE(panel->cropBox(), nullptr);
        QCoreApplication::removeTranslator(&translator);
        QCoreApplication::processEvents();
    }
    // With the translator gone, the lookup falls back to the source texts.
    EXPECT_EQ(form().pushButtonSaveMesh->text(), "Save mesh");
    EXPECT_EQ(panel->alignButton()->text(), "Align");
}
