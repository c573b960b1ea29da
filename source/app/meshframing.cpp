/*
 * Turns a mesh's stored box into an orbit centre, a camera distance and a camera move, then
 * applies them to the display's mesh view.
 */
#include "app/meshframing.h"

#include "core/mesh.h"
#include "gl/glview.h"
#include "views/displaywidgettrellovan.h"
#include "views/interaction3d.h"
#include "views/interactiveview.h"

#include <algorithm>
#include <cmath>

namespace Quendrix {

MeshFraming meshFraming(const Mesh& mesh)
{
    MeshFraming framing;
    const Eigen::Vector3d center = mesh.center();
    framing.rotationCenter = Eigen::Vector3d(center.x(), -center.y(), -center.z());
    const Eigen::Vector3d& extent = mesh.bboxExtent;
    const double halfField = std::tan(30.0 * M_PI / 180.0);
    // The wider of x and y sets how far back the 30-degree half field needs the camera, and the
    // depth term keeps it clear of the front face. A 100 x 200 x 40 box gives 30 + 80 / 0.577,
    // about 168.6.
    framing.distance = 0.75 * extent.z() + std::max(0.4 * extent.x(), 0.4 * extent.y()) / halfField;
    framing.cameraMove = -framing.rotationCenter - Eigen::Vector3d(0.0, 0.0, framing.distance);
    return framing;
}

void frameMesh(DisplayWidgetTrellovan& display, const Mesh& mesh)
{
    InteractiveView* view = display.meshView();
    Interaction3D* interaction = display.meshInteraction();
    if (!view || !view->glView() || !interaction)
        return;
    const MeshFraming framing = meshFraming(mesh);
    // The camera move is counted from the identity view, so an older matrix would shift the
    // framing.
    view->glView()->setMatrix(Eigen::Matrix4d::Identity());
    view->reset(true);
    interaction->setRotationCenter(framing.rotationCenter);
    interaction->translate(framing.cameraMove.x(), framing.cameraMove.y(), framing.cameraMove.z());
    display.update();
}

} // namespace Quendrix
