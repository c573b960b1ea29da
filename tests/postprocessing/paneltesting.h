#pragma once
// Fixture of the panel suites: the application display (mesh view alone, camera looking at the
// origin) and a shown post-processing panel initialised on it, the meshes handed over as the
// window hands a new scan over, clicks through QTest, and a probe of the busy dialog.

#include "../views/viewtesting.h"

#include "postprocessing/postprocessing.h"
#include "ui_postprocessing.h"

#include "views/displaywidgettrellovan.h"
#include "views/fancymeshmanipulator.h"
#include "views/interactiveview.h"

#include "gl/glmesh.h"
#include "gl/glmeshview.h"
#include "gl/gltransformstate.h"

#include "core/datamodel.h"
#include "core/mesh.h"
#include "core/reconstructionparameters.h"

#include <QAbstractButton>
#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace QxTest {

/// The busy dialogs the panel showed while it lived: what each looked like when it appeared,
/// and what onShow (run at that moment) saw of the panel.
class BusyDialogProbe : public QObject
{
  public:
    struct Seen
    {
        QString label;
        QString title;
        bool modal = false;
        bool frameless = false;
        int minimum = -1;
        int maximum = -1;
        bool cancelButton = true;
        QString objectName;
    };

    explicit BusyDialogProbe(std::function<void()> onShow = {}) : m_onShow(std::move(onShow))
    {
        qApp->installEventFilter(this);
    }
    ~BusyDialogProbe() override { qApp->removeEventFilter(this); }

    std::vector<Seen> seen;

    static Seen describe(QProgressDialog* dialog)
    {
        Seen s;
        s.label = dialog->labelText();
        s.title = dialog->windowTitle();
        s.modal = dialog->isModal();
        s.frameless = dialog->windowFlags().testFlag(Qt::FramelessWindowHint);
        s.minimum = dialog->minimum();
        s.maximum = dialog->maximum();
        s.cancelButton = false;
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            s.cancelButton = s.cancelButton || button->isVisible();
        s.objectName = dialog->objectName();
        return s;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QProgressDialog*>(watched)) {
                seen.push_back(describe(dialog));
                if (m_onShow)
                    m_onShow();
            }
        return false;
    }

  private:
    std::function<void()> m_onShow;
};

class PanelTest : public DisplayTest
{
  protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        display = createDisplay<Quendrix::DisplayWidgetTrellovan>(400, 400);
        ASSERT_TRUE(display->initViews(&model));
        display->setLayoutMode(Quendrix::DisplayWidgetTrellovan::LayoutMesh);
        lookFrom(800.0);
        panel = new Quendrix::PostProcessing;
        panel->move(display->x() > 500 ? 20 : 800, 0);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        ASSERT_TRUE(panel->init(display, &model));
        raise();
    }

    void TearDown() override
    {
        delete panel;
        panel = nullptr;
        DisplayTest::TearDown();
        // The model leaves its meshes to their last users.
        for (Quendrix::Mesh* mesh : model.meshes())
            delete mesh;
    }

    /// The mesh view's camera at distance mm in front of the origin: world x to the right,
    /// y downwards, z away from the viewer.
    void lookFrom(double distance)
    {
        Eigen::Matrix4d camera = Eigen::Matrix4d::Identity();
        camera(2, 3) = distance;
        display->meshGlView()->setMatrix(camera);
    }

    /// A copy of mesh becomes the model's current mesh and the panel is reset, as the window
    /// does with a new scan.
    Quendrix::Mesh* useMesh(const Quendrix::Mesh& mesh)
    {
        auto* copy = new Quendrix::Mesh(mesh);
        model.addMesh(copy);
        model.selectMesh(copy);
        panel->resetState();
        return copy;
    }

    static void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    ::Ui::PostProcessing& form() { return *panel->ui; }
    Quendrix::GlMesh* modelGl() const { return panel->meshObject()->getObject(); }
    Quendrix::Mesh* current() const { return model.currentMesh(); }

    /// Paints the display on top of the others and reads the frame back.
    QImage frame()
    {
        raise();
        return grab();
    }

    /// Widget pixel of a world point in the mesh view's last frame.
    QPoint widgetPointOf(const Eigen::Vector3d& world) const
    {
        Eigen::Vector3d window;
        EXPECT_TRUE(display->meshGlView()->getTransformState().project(world, window));
        return Input::glPoint(display, int(std::lround(window.x())), int(std::lround(window.y())));
    }

    Quendrix::DataModel model;
    Quendrix::DisplayWidgetTrellovan* display = nullptr;
    Quendrix::PostProcessing* panel = nullptr;
};

} // namespace QxTest
