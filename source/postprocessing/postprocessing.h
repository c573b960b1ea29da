#pragma once
// The post-processing panel beside the display: the mesh list, the render modes, the mesh tools
// with their previews, every mesh operation as a background job behind a busy dialog, undo, redo
// and reset of whole meshes, and the export box.

#include "views/interactiveobject.h"
#include "views/manipulator.h"

#include "core/datamodel.h"
#include "mesh/poisson.h"

#include <Eigen/Core>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QDialog;
class QEvent;
class QPushButton;

namespace Ui {
class PostProcessing;
}

namespace Quendrix {

class CleanDecorator;
class ColorDecorator;
class CropDecorator;
class DisplayWidgetTrellovan;
class FancyMeshManipulator;
class GlBoundingBox;
class GlMesh;
class GlMeshGroundPlane;
class GlProgram;
class GlTriMesh;
class Mesh;
class MeshHistory;
class ReconstructionParameters;
class TriMesh;

/// What the panel needs of the window it sits in. The window implements it and hands itself
/// to setHost; without a host the panel waits on its own.
class PostProcessingHost
{
  public:
    /// Runs wait, which processes events until a panel job has finished. The window holds back
    /// what would delete the panel or the display meanwhile (closing) until wait has returned.
    virtual void waitForPanelJob(const std::function<void()>& wait) = 0;

  protected:
    ~PostProcessingHost() = default;
};

class PostProcessing : public QWidget, public ManipulatorListener, public DataModelListener
{
    Q_OBJECT

  public:
    /// Render modes of the model.
    enum RenderMode { RenderColor = 0, RenderSurface = 1, RenderSurfaceWireframe = 2, RenderWireframe = 3 };

    explicit PostProcessing(QWidget* parent = nullptr);
    /// Takes the panel's render objects out of the mesh view (when the display still exists)
    /// and deletes them, the programs and every stored mesh. The data model is not touched: the
    /// window may have deleted it already.
    ~PostProcessing() override;

    /// Builds the programs and render objects in the display's mesh view, makes the connections
    /// and listens to the model. False for a null argument, a display without views or programs
    /// that do not build ("Error compiling shaders"); the panel then stays uninitialised. A
    /// second call changes nothing and answers whether it was given the same two.
    bool init(DisplayWidgetTrellovan* displayWidget, DataModel* dataModel);
    /// Closes every tool with its preview, removes the socket, forgets the history, unticks
    /// hollowing and chooses colour or surface rendering by the colour-volume flag. Nothing
    /// before init.
    void resetState();
    void setHost(PostProcessingHost* host) { m_host = host; }

    /// Applies a render mode to the model (and the socket); nothing without a current mesh or
    /// while a tool preview is attached.
    void setRenderMode(int mode);

    void onDataModelEvent(DataModelEvent event) override;
    void onManipulatorEvent(Manipulator* source, void* eventData) override;

    /// The job routine: shows the modal busy dialog with label, runs job on the global thread
    /// pool and processes events every 10 ms until it has finished. The job gets only values
    /// and meshes nobody changes meanwhile; an exception inside it counts as no result. Null
    /// at once while another job runs. makeContextCurrent: make the display's context current
    /// first (the export's jobs do not).
    Mesh* runJob(const QString& label, const std::function<Mesh*()>& job, bool makeContextCurrent = true);
    /// Runs job ("Processing mesh ...") and commits its result: the model shows it, the old
    /// current mesh becomes the newest undo state and the redo states go. False, with nothing
    /// changed, for no result or when the current mesh changed while the job ran.
    bool processMesh(const std::function<Mesh*()>& job);
    bool isJobRunning() const { return m_jobRunning; }

    /// The mesh to save or upload, built behind the busy dialog ("Finalizing mesh ..."): a copy
    /// of the current mesh, hollowed when "Hollow out inside of model" is ticked (not asIs),
    /// with the socket merged (also asIs), scaled to the typed export size (not asIs). Null
    /// without a current mesh, while a job runs, or when it cannot be built (lack of memory,
    /// hollowing failed). The caller owns the mesh.
    Mesh* createExportMesh(bool asIs);

    /// The reconstruction behind Fill holes (fillHoles, the default): a new mesh or null, whether
    /// it is closed, and why the solver failed when that is why there is none. Tests put in one
    /// that fails the way a real one rarely does.
    using HoleFillingJob =
        std::function<Mesh*(const Mesh* mesh, const PoissonReconstruction::Options& options, bool* closed,
                            std::string* solverFailure)>;
    HoleFillingJob holeFillingJob;

    /// Parent of the panel's message boxes and dialogs; the main window assigns itself.
    QWidget* dialogParent = nullptr;
    std::unique_ptr<Ui::PostProcessing> ui;

    // State, for the window and for tests.
    bool isInitialized() const { return m_initialized; }
    int renderMode() const { return m_renderMode; }
    const MeshHistory& history() const { return *m_history; }
    Interactive<GlMesh, FancyMeshManipulator>* meshObject() const { return m_meshObject.get(); }
    Interactive<GlMesh, FancyMeshManipulator>* socketObject() const { return m_socketObject.get(); }
    Interactive<GlMeshGroundPlane, Manipulator>* groundPlane() const { return m_groundPlane.get(); }
    Interactive<GlTriMesh, Manipulator>* triMeshObject() const { return m_triMeshObject.get(); }
    Interactive<GlBoundingBox, FancyMeshManipulator>* cropBox() const { return m_cropBox.get(); }
    GlProgram* cleanProgram() const { return m_cleanProgram.get(); }
    GlProgram* cropProgram() const { return m_cropProgram.get(); }
    GlProgram* colorProgram() const { return m_colorProgram.get(); }
    CropDecorator* cropDecorator() const { return m_cropDecorator.get(); }
    CleanDecorator* cleanDecorator() const { return m_cleanDecorator.get(); }
    ColorDecorator* colorDecorator() const { return m_colorDecorator.get(); }
    float minConnected() const { return m_minConnected; }
    float maxConnected() const { return m_maxConnected; }
    float brightness() const { return m_brightness; }
    float contrast() const { return m_contrast; }
    float gamma() const { return m_gamma; }
    /// The distinct areas (mm²) of the current mesh's components, ascending, as the clean tool
    /// measured them last.
    const std::vector<float>& componentAreas() const { return m_componentAreas; }
    float largestArea() const { return m_largestArea; }
    Mesh* cleanPreviewMesh() const { return m_cleanPreviewMesh.get(); }
    Mesh* socketMesh() const { return m_socketMesh.get(); }
    bool exportSizeEdited() const { return m_exportSizeEdited; }
    QPushButton* alignButton() const { return m_alignButton; }

  public slots:
    void onMeshSelectionChanged();
    /// Closes the open tool and opens the one whose button sent a check (none for a direct call).
    void onMeshProcessingChange();
    void onCropMeshTransformationChange(int mode);
    void onCleanMeshMinChanged(int minArea);
    void onCleanMeshMaxChanged(int maxArea);
    void onSocketParametersChanged();
    void onColorSettingsChanged();
    void addSocket();
    void removeSocket();
    void smoothMesh();
    void decimateMesh();
    void cleanMesh();
    void alignMesh();
    /// Diagnostic: writes the texture atlas of the current mesh as "lscm.obj" in the working
    /// folder and shows its charts instead of the model. No control reaches it.
    void segmentTexture();
    void cropMesh();
    void fillHolesMesh();
    void applyColorSettings();
    void onMeshUndo();
    void onMeshRedo();
    void onMeshReset();
    void onSaveMesh();
    void onExportToSketchFab();
    void onExportDimChanged();
    void onExportReset();
    void onPrintModel();
    void onChangeRenderMode();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    Mesh* currentMesh() const;
    GlMesh* modelGl() const;
    GlMesh* socketGl() const;
    FancyMeshManipulator* modelGizmo() const;
    FancyMeshManipulator* socketGizmo() const;
    void makeContextCurrent();
    void repaintDisplay();
    void createAlignControls();
    void connectControls();
    /// Sets mesh on the model (no geometry for a mesh without faces).
    void showOnModel(Mesh* mesh);
    bool commit(Mesh* result);
    /// Puts state in place of the current mesh; the replaced mesh goes to the redo side
    /// (toRedo) or the undo side.
    void restoreState(std::unique_ptr<Mesh> state, bool toRedo);
    void updateHistoryButtons();
    /// The closed test of saving and printing: 1 closed, 0 open, -1 unknown (the half-edge
    /// conversion failed), run as a job.
    int closedState();
    /// Runs work inside the host's wait (a close request waits until it returns).
    void runInHostWait(const std::function<void()>& work);
    /// An upload dialog in the frameless style, run modally inside the host's wait.
    void runUploadDialog(QDialog& dialog);

    /// One mesh tool: its button and the widget under it in the panel's form, and what the panel
    /// does for it. Only defineTools lists the tools; everything else goes through m_tools.
    struct Tool
    {
        Tool(QAbstractButton* button, QWidget* widget = nullptr) : button(button), widget(widget) {}

        QAbstractButton* button;
        /// Null for an action (fill holes): it closes the open tool, runs, and never stays open.
        QWidget* widget;
        std::function<void()> setUp;       ///< fills its widget and connects it to the panel (init)
        std::function<void()> open;        ///< after its button was checked
        std::function<void()> close;       ///< after its button was unchecked and its widget hidden
        std::function<void()> run;         ///< an action's work, on every click of its button
        std::function<void()> retranslate; ///< captions that the panel's form does not carry
    };
    /// The tool table, in the order in which the tools close when another one opens.
    void defineTools();

    void switchTool(QAbstractButton* sender);
    void closeTools(QAbstractButton* keep);
    void closeToolButton(QAbstractButton* button, QWidget* widget);
    void attachPreview(GlProgram* program);
    void detachPreview();
    void openColorTool();
    void openSocketTool();
    void openCleanTool();
    void openCropTool();
    void closeCleanTool();
    void closeCropTool();
    void closeColorTool();
    void initCleanTool();
    /// The area label and preview threshold of the minimum or maximum slider at that index of
    /// componentAreas; nothing for an index outside it.
    void showCleanThreshold(int index, bool minimum);
    /// Rebuilds the socket under the shown model; false (nothing done) without one.
    bool buildSocket();
    /// Gives the socket's render object the surface and material of that render mode, unshaded.
    void styleSocket(int mode);
    Eigen::Vector3d exportExtentMm() const;

    QPointer<DisplayWidgetTrellovan> m_display;
    DataModel* m_dataModel = nullptr;
    ReconstructionParameters* m_parameters = nullptr;
    PostProcessingHost* m_host = nullptr;
    std::unique_ptr<MeshHistory> m_history;
    std::unique_ptr<Interactive<GlMesh, FancyMeshManipulator>> m_meshObject;
    std::unique_ptr<Interactive<GlMesh, FancyMeshManipulator>> m_socketObject;
    std::unique_ptr<Interactive<GlMeshGroundPlane, Manipulator>> m_groundPlane;
    std::unique_ptr<Interactive<GlTriMesh, Manipulator>> m_triMeshObject;
    /// The half-edge mesh that m_triMeshObject shows (it does not own it).
    std::unique_ptr<TriMesh> m_chartMesh;
    std::unique_ptr<Interactive<GlBoundingBox, FancyMeshManipulator>> m_cropBox;
    int m_renderMode = RenderColor;
    std::unique_ptr<GlProgram> m_cleanProgram;
    std::unique_ptr<GlProgram> m_cropProgram;
    std::unique_ptr<GlProgram> m_colorProgram;
    std::unique_ptr<CropDecorator> m_cropDecorator;
    std::unique_ptr<CleanDecorator> m_cleanDecorator;
    std::unique_ptr<ColorDecorator> m_colorDecorator;
    float m_minConnected = 0.0f;
    float m_maxConnected = 1.0f;
    float m_brightness = 0.0f;
    float m_contrast = 0.0f;
    float m_gamma = 0.0f;
    std::vector<float> m_componentAreas;
    float m_largestArea = 0.0f;
    std::unique_ptr<Mesh> m_cleanPreviewMesh;
    std::unique_ptr<Mesh> m_socketMesh;
    bool m_exportSizeEdited = false;
    bool m_initialized = false;
    bool m_jobRunning = false;
    QPushButton* m_alignButton = nullptr;
    std::vector<Tool> m_tools;
};

} // namespace Quendrix
