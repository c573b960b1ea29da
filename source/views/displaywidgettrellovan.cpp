/*
 * Builds the views for a set of sensors, keeps them in step with the sensor count and arranges
 * them in a grid. The per-sensor vectors run in parallel, with one index meaning the same sensor
 * in each. setSensorCount comes before initViews, which builds and adds the views but places none;
 * setLayoutMode then fills the grid from the vectors. After a later change of count,
 * updateSensorViews adjusts the vectors and applies the current mode again. The class holds raw
 * pointers and deletes the views, programs and interactions itself.
 */
#include <GL/glew.h>

#include "views/displaywidgettrellovan.h"

#include "views/displaylayout.h"
#include "views/fancymeshmanipulator.h"
#include "views/imageview2d.h"
#include "views/interaction3d.h"
#include "views/interactiondepthmap.h"
#include "views/interactionfilter.h"
#include "views/interactiveview.h"

#include "gl/glmesh.h"
#include "gl/glmeshview.h"
#include "gl/glpointcloudview.h"
#include "gl/glprogram.h"
#include "gl/glslice.h"
#include "gl/glsliceview.h"

#include "core/datamodel.h"
#include "core/logging.h"

#include <exception>

namespace Quendrix {

namespace {

// Gives null for an index out of range and also for an empty slot: with two sensors, −1 and 2 both
// yield null.
template <class T> T* entry(const std::vector<T*>& list, int index)
{
    return index >= 0 && index < int(list.size()) ? list[size_t(index)] : nullptr;
}

} // namespace

DisplayWidgetTrellovan::DisplayWidgetTrellovan(QWidget* parent) : DisplayWidget(parent) {}

DisplayWidgetTrellovan::~DisplayWidgetTrellovan()
{
    // Runs before the base's destructor: the views and programs free GL objects of this context.
    if (isValid())
        makeCurrent();
    for (ImageView2D* view : m_colorViews)
        discardView(view);
    m_colorViews.clear();
    discardView(m_auxiliaryView);
    m_auxiliaryView = nullptr;
    for (GlProgram* program : m_depthMapPrograms)
        delete program;
    m_depthMapPrograms.clear();
    for (ImageView2D* view : m_depthViews)
        discardView(view);
    m_depthViews.clear();
    discardView(m_pointCloudView);
    m_pointCloudView = nullptr;
    // Only the pointer is cleared. The GL view was passed to the InteractiveView built around it
    // and is not deleted separately here.
    m_pointCloudGlView = nullptr;
    discardView(m_meshView);
    m_meshView = nullptr;
    m_meshGlView = nullptr;
    // Interactions are deleted after the views that point to them. This one is shared by all
    // colour views and the auxiliary view, so it goes once, after the last of them.
    delete m_inputFilter;
    m_inputFilter = nullptr;
    delete m_meshInteraction;
    m_meshInteraction = nullptr;
    delete m_pointCloudInteraction;
    m_pointCloudInteraction = nullptr;
    for (InteractionDepthMap* interaction : m_depthInteractions)
        delete interaction;
    m_depthInteractions.clear();
}

// Removing first cuts the connections, so the deletion is not reported as unexpected by
// onViewDestroyed. A view that was never added makes removeView return false, which does no harm.
// Null is accepted because depth slots can be empty.
void DisplayWidgetTrellovan::discardView(InteractiveView* view)
{
    if (!view)
        return;
    removeView(view);
    delete view;
}

ImageView2D* DisplayWidgetTrellovan::createImageView()
{
    auto* view = new ImageView2D(-1);
    view->setShowBorder(false);
    view->setShowBackground(true);
    view->setBackgroundColor(viewBackground());
    // Camera images are shown upside down in GL terms; set directly, nobody listens yet.
    view->sliceView()->setFlip(true);
    view->setShowZoom(true);
    return view;
}

// Needs m_inputFilter to exist and the vector to be sized already, since the slot is written by
// index.
void DisplayWidgetTrellovan::createColorView(int sensor)
{
    ImageView2D* view = createImageView();
    view->setInteraction(m_inputFilter);
    m_colorViews[size_t(sensor)] = view;
}

// The program is built first: if that throws, all three slots of the sensor stay null and
// setLayoutMode treats it as having no depth view. Each object is stored as soon as it exists, so
// the destructor finds it even when a later step fails. m_dataModel must be set.
void DisplayWidgetTrellovan::createDepthView(int sensor)
{
    const size_t i = size_t(sensor);
    m_depthMapPrograms[i] = new GlProgram("DepthMapVis", nullptr, nullptr, nullptr, kEmbeddedShaderPath);
    ImageView2D* view = createImageView();
    m_depthViews[i] = view;
    view->setContextMenuEnabled(false);
    m_depthInteractions[i] = new InteractionDepthMap(view, sensor, m_dataModel->parameters());
    view->setInteraction(m_depthInteractions[i]);
    GlSlice* slice = view->sliceView()->getSlice();
    slice->setProgram(m_depthMapPrograms[i]);
    // Depth samples are distances: blending neighbours would invent depths at edges.
    slice->setInterpolation(0);
}

bool DisplayWidgetTrellovan::initViews(DataModel* model)
{
    if (!model)
        return false;
    // The filter is the first object built, so a build that failed after it also counts as
    // existing and a second call is refused.
    if (m_inputFilter || m_pointCloudView || m_meshView) {
        getLogger()->warn("The display's views exist already");
        return false;
    }
    m_dataModel = model;
    try {
        makeCurrent();
        m_inputFilter = new InteractionFilter(0);

        const size_t n = size_t(m_sensorCount);
        m_colorViews.assign(n, nullptr);
        for (int i = 0; i < m_sensorCount; ++i)
            createColorView(i);
        m_depthViews.assign(n, nullptr);
        m_depthMapPrograms.assign(n, nullptr);
        m_depthInteractions.assign(n, nullptr);
        for (int i = 0; i < m_sensorCount; ++i)
            createDepthView(i);

        m_auxiliaryView = createImageView();
        m_auxiliaryView->setInteraction(m_inputFilter);

        m_pointCloudGlView = new GlPointCloudView();
        m_pointCloudView = new InteractiveView(m_pointCloudGlView);
        m_pointCloudView->setShowBorder(false);
        m_pointCloudView->setShowBackground(true);
        m_pointCloudView->setBackgroundColor(viewBackground());
        m_pointCloudInteraction = new Interaction3D(m_pointCloudView);
        m_pointCloudInteraction->setSpeed(1.0 / 3.0, 0.1, 4.0 / 3.0);
        m_pointCloudInteraction->translate(0.0, 0.0, -6000.0);
        m_pointCloudView->setInteraction(m_pointCloudInteraction);

        m_meshGlView = new GlMeshView();
        m_meshView = new InteractiveView(m_meshGlView);
        m_meshView->setShowBorder(false);
        // No background quad: the mesh view draws its own grey gradient.
        m_meshInteraction = new Interaction3D(m_meshView);
        m_meshInteraction->setSpeed(0.8, 0.1, 4.0 / 3.0);
        m_meshInteraction->translate(0.0, 0.0, -6000.0);
        m_meshView->setInteraction(m_meshInteraction);
    } catch (const std::exception& error) {
        // No view has been added to the widget yet, so a failed build shows nothing. What was made
        // stays in the members until the destructor frees it.
        getLogger()->error(std::string("Could not build the display's views: ") + error.what());
        return false;
    } catch (...) {
        getLogger()->error("Could not build the display's views");
        return false;
    }

    // Views are added only once all are built. This order is also the paint and event order; two
    // sensors give 2 + 2 + 3 = 7 views.
    for (ImageView2D* view : m_colorViews)
        addView(view);
    for (ImageView2D* view : m_depthViews)
        addView(view);
    addView(m_pointCloudView);
    addView(m_auxiliaryView);
    addView(m_meshView);

    // The widget's clear colour shows wherever no view paints, so the spacing appears as lines in
    // gapColor.
    displayLayout()->setSpacing(1);
    displayLayout()->setEdgeDraggingEnabled(false);
    setBackgroundColor(gapColor());
    return true;
}

void DisplayWidgetTrellovan::updateSensorViews()
{
    // The old count is the size of the vector, because setSensorCount has already overwritten
    // m_sensorCount.
    const int old = int(m_colorViews.size());
    const int n = m_sensorCount;
    if (old == n)
        return;
    if (!m_dataModel) {
        // Nothing to adapt before initViews; it builds for the count set now.
        return;
    }
    makeCurrent();
    if (n < old) {
        // Going from 3 sensors to 1 drops indices 1 and 2. Views go first, as they still refer to
        // the programs and interactions deleted after them.
        for (int i = n; i < old; ++i)
            discardView(m_colorViews[size_t(i)]);
        for (int i = n; i < old; ++i)
            discardView(m_depthViews[size_t(i)]);
        for (int i = n; i < old; ++i) {
            delete m_depthMapPrograms[size_t(i)];
            delete m_depthInteractions[size_t(i)];
        }
        m_colorViews.resize(size_t(n));
        m_depthViews.resize(size_t(n));
        m_depthMapPrograms.resize(size_t(n));
        m_depthInteractions.resize(size_t(n));
    } else {
        m_colorViews.resize(size_t(n), nullptr);
        for (int i = old; i < n; ++i)
            createColorView(i);
        // The new slots start as null, so a depth view that fails to build leaves a slot the later
        // code can recognise.
        m_depthViews.resize(size_t(n), nullptr);
        m_depthMapPrograms.resize(size_t(n), nullptr);
        m_depthInteractions.resize(size_t(n), nullptr);
        for (int i = old; i < n; ++i) {
            try {
                createDepthView(i);
            } catch (const std::exception& error) {
                // The program is embedded: only a broken driver gets here. The sensor keeps an
                // empty slot rather than ending the application.
                getLogger()->error(std::string("Could not build the depth view of a sensor: ") +
                                   error.what());
            }
        }
        for (int i = old; i < n; ++i)
            addView(m_colorViews[size_t(i)]);
        for (int i = old; i < n; ++i)
            if (m_depthViews[size_t(i)])
                addView(m_depthViews[size_t(i)]);
    }
    // The grid in use still names the former set of views, so it has to be rebuilt from the
    // vectors.
    setLayoutMode(m_layoutMode);
}

void DisplayWidgetTrellovan::setLayoutMode(int mode)
{
    // Counted from the vector, not from m_sensorCount, which may already hold a new count that has
    // no views yet.
    const int n = int(m_colorViews.size());
    switch (mode) {
    case LayoutEmpty:
        displayLayout()->setConfig(DisplayLayoutConfig(1, 1));
        m_layoutMode = mode;
        break;
    case LayoutSensors:
    case LayoutReconstruction: {
        DisplayLayoutConfig config(n + 1, 2);
        for (int i = 0; i < n; ++i) {
            // A sensor whose depth view could not be built shows its colour image in both rows.
            const bool hasDepth = m_depthViews[size_t(i)] != nullptr;
            config.addView(m_colorViews[size_t(i)], i, 0, 1, hasDepth ? 1 : 2);
            if (hasDepth)
                config.addView(m_depthViews[size_t(i)], i, 1);
        }
        config.addView(mode == LayoutSensors ? m_pointCloudView
                                             : static_cast<InteractiveView*>(m_auxiliaryView),
                       n, 0, 1, 2);
        // Splits are fractions of the width, and the sensors share the left half evenly. With n =
        // 2 the loop sets split 0 to 0.25 and the line after it sets split 1 to 0.5; with n = 3
        // they are 1/6, 1/3 and 0.5.
        for (int i = 0; i + 1 < n; ++i)
            config.setColumnSplit(i, float(0.5 / n * (i + 1)));
        // With no sensor the index is −1, which the grid ignores: the right view fills the widget.
        config.setColumnSplit(n - 1, 0.5f);
        displayLayout()->setConfig(config);
        m_layoutMode = mode;
        break;
    }
    case LayoutMesh: {
        DisplayLayoutConfig config(1, 1);
        config.addView(m_meshView, 0, 0);
        displayLayout()->setConfig(config);
        m_layoutMode = mode;
        break;
    }
    default:
        break;
    }
    layoutViews();
}

Interactive<GlMesh, FancyMeshManipulator>* DisplayWidgetTrellovan::addInteractiveMesh()
{
    if (!m_meshView)
        return nullptr;
    // GL objects go into whichever context is current when they are made, so ours is selected
    // before the mesh and gizmo are built.
    makeCurrent();
    auto* mesh = new GlMesh();
    auto* gizmo = new FancyMeshManipulator(mesh);
    gizmo->mode = FancyMeshManipulator::ModeTranslate;
    gizmo->setVisible(false);
    auto* pair = new Interactive<GlMesh, FancyMeshManipulator>(mesh, gizmo, true);

    // Yellow outside, blue inside, so holes and flipped faces show.
    const Eigen::Vector3f white(1.0f, 1.0f, 1.0f);
    const Eigen::Vector3f specular(0.2f, 0.2f, 0.2f);
    mesh->setMaterialFront(white, Eigen::Vector3f(1.0f, 1.0f, 0.0f), specular, 10.0f);
    mesh->setMaterialModeFront(0);
    mesh->setMaterialBack(white, Eigen::Vector3f(0.0f, 0.0f, 1.0f), specular, 10.0f);
    mesh->setMaterialModeBack(0);
    mesh->setWireframeMaterialMode(0);
    mesh->setWireframeColor(Eigen::Vector4f(0.0f, 0.0f, 0.0f, 1.0f));
    mesh->setRenderMode(0);

    m_meshView->addInteractiveObject(pair);
    m_meshGlView->addObject(gizmo);
    return pair;
}

ImageView2D* DisplayWidgetTrellovan::colorView(int sensor) const
{
    return entry(m_colorViews, sensor);
}

// Null also for a valid sensor whose depth view could not be built. The pointer holds only until
// updateSensorViews drops that sensor or the display is destroyed.
ImageView2D* DisplayWidgetTrellovan::depthView(int sensor) const
{
    return entry(m_depthViews, sensor);
}

GlProgram* DisplayWidgetTrellovan::depthMapProgram(int sensor) const
{
    return entry(m_depthMapPrograms, sensor);
}

InteractionDepthMap* DisplayWidgetTrellovan::depthInteraction(int sensor) const
{
    return entry(m_depthInteractions, sensor);
}

} // namespace Quendrix
