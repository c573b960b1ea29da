#pragma once
// The application's display: per sensor the live colour image above the live depth image on the
// left half, the point cloud of all sensors with the volume box (or an auxiliary image while
// scanning) on the right, and the mesh view alone after a scan. It also makes the interactive
// meshes (a mesh with its gizmo) that the post-processing panel draws in the mesh view.

#include "views/displaywidget.h"
#include "views/interactiveobject.h"

#include <vector>

namespace Quendrix {

class DataModel;
class FancyMeshManipulator;
class GlMesh;
class GlMeshView;
class GlPointCloudView;
class GlProgram;
class ImageView2D;
class Interaction3D;
class InteractionDepthMap;
class InteractionFilter;
class InteractiveView;

class DisplayWidgetTrellovan : public DisplayWidget
{
    Q_OBJECT

  public:
    /// The arrangements of setLayoutMode.
    enum LayoutMode {
        LayoutEmpty = 0,          ///< no view placed
        LayoutSensors = 1,        ///< sensor images left, point cloud right
        LayoutReconstruction = 2, ///< sensor images left, auxiliary view right
        LayoutMesh = 3            ///< the mesh view alone
    };

    /// Grey behind the 2-D and point-cloud views, and of the gaps between views.
    static QColor viewBackground() { return QColor(74, 74, 74); }
    static QColor gapColor() { return QColor(153, 153, 153); }

    explicit DisplayWidgetTrellovan(QWidget* parent = nullptr);
    /// Removes and deletes everything initViews and updateSensorViews made, with the context
    /// current.
    ~DisplayWidgetTrellovan() override;

    /// Builds all views for sensorCount() sensors; false for a null model, when a view or a
    /// depth program cannot be built, or when the views already exist. Applies no layout mode.
    bool initViews(DataModel* model);
    /// Creates or deletes the per-sensor views so that there are sensorCount() of each, then
    /// applies layoutMode() again. Nothing when the count already matches.
    void updateSensorViews();
    /// 0 empty, 1 sensors with the point cloud, 2 sensors with the auxiliary view, 3 the mesh
    /// view. Any other value keeps the arrangement and layoutMode(); the views are laid out and
    /// repainted in every case.
    void setLayoutMode(int mode);
    int layoutMode() const { return m_layoutMode; }

    /// Number of sensors the per-sensor views are (or will be) built for; a new count takes
    /// effect at the next initViews or updateSensorViews. Negative counts are taken as 0.
    void setSensorCount(int count) { m_sensorCount = count < 0 ? 0 : count; }
    int sensorCount() const { return m_sensorCount; }

    /// A mesh render object with its gizmo (translate mode, switched off) in the mesh view,
    /// drawn after the mesh. The caller owns the pair; before deleting it, it takes the pair out
    /// of meshView() (removeInteractiveObject) and the gizmo out of meshGlView() (removeObject).
    /// Null before initViews.
    Interactive<GlMesh, FancyMeshManipulator>* addInteractiveMesh();

    /// The entry of that sensor, or null for an index outside 0 … (number of entries − 1).
    ImageView2D* colorView(int sensor) const;
    ImageView2D* depthView(int sensor) const;
    GlProgram* depthMapProgram(int sensor) const;
    InteractionDepthMap* depthInteraction(int sensor) const;

    /// The point-cloud view: its GL view is the GlPointCloudView fed with the live frames, its
    /// interaction the orbit camera that workspaces save.
    InteractiveView* pointCloudView() const { return m_pointCloudView; }
    GlPointCloudView* pointCloudGlView() const { return m_pointCloudGlView; }
    Interaction3D* pointCloudInteraction() const { return m_pointCloudInteraction; }
    InteractiveView* meshView() const { return m_meshView; }
    GlMeshView* meshGlView() const { return m_meshGlView; }
    Interaction3D* meshInteraction() const { return m_meshInteraction; }
    /// The 2-D view shown beside the sensor images in mode 2.
    ImageView2D* auxiliaryView() const { return m_auxiliaryView; }
    /// Blocks all input of the colour views and the auxiliary view.
    InteractionFilter* inputFilter() const { return m_inputFilter; }
    DataModel* dataModel() const { return m_dataModel; }

  private:
    /// A 2-D view as every sensor and the auxiliary view get it.
    ImageView2D* createImageView();
    void createColorView(int sensor);
    /// Program, depth view and its interaction of that sensor.
    void createDepthView(int sensor);
    /// Removes the view from the widget (when listed) and deletes it.
    void discardView(InteractiveView* view);

    int m_sensorCount = 0;
    DataModel* m_dataModel = nullptr;
    InteractionFilter* m_inputFilter = nullptr;
    InteractiveView* m_meshView = nullptr;
    Interaction3D* m_meshInteraction = nullptr;
    Interaction3D* m_pointCloudInteraction = nullptr;
    GlMeshView* m_meshGlView = nullptr;
    std::vector<ImageView2D*> m_colorViews;
    std::vector<ImageView2D*> m_depthViews;
    InteractiveView* m_pointCloudView = nullptr;
    GlPointCloudView* m_pointCloudGlView = nullptr;
    ImageView2D* m_auxiliaryView = nullptr;
    std::vector<GlProgram*> m_depthMapPrograms;
    std::vector<InteractionDepthMap*> m_depthInteractions;
    int m_layoutMode = LayoutSensors;
};

} // namespace Quendrix
