/*
 * Holds a slice and computes the default camera for looking at its reference image; reset
 * recomputes that camera, while render draws nothing.
 */
#include "gl/glvolumeview.h"

#include "gl/glslice.h"

#include "core/image.h"

namespace Quendrix {

GlVolumeView::GlVolumeView(GlSlice* slice) : m_slice(slice ? slice : new GlSlice())
{
    resetToDefaults();
}

GlVolumeView::~GlVolumeView()
{
    delete m_slice;
}

bool GlVolumeView::render()
{
    return false;
}

int GlVolumeView::getViewType() const
{
    return 2;
}

void GlVolumeView::reset()
{
    resetView();
}

GlObject* GlVolumeView::getMainObject()
{
    return m_slice;
}

void GlVolumeView::resetView()
{
    double distance = kDefaultDistance;
    if (const Image* image = GlSlice::describe(m_slice->getReferenceImage())) {
        const Eigen::Vector3d extent = image->extent();
        distance = 2.0 * extent.maxCoeff();
    }
    // The columns are right +x, up +z and backward -y, followed by the position, so the camera
    // looks along +y. For a largest extent of 240 mm it stands 480 mm in front of the image
    // centre, which toCenter adds last.
    Eigen::Matrix4d camera = Eigen::Matrix4d::Identity();
    camera.block<3, 1>(0, 0) = Eigen::Vector3d(1.0, 0.0, 0.0);
    camera.block<3, 1>(0, 1) = Eigen::Vector3d(0.0, 0.0, 1.0);
    camera.block<3, 1>(0, 2) = Eigen::Vector3d(0.0, -1.0, 0.0);
    camera.block<3, 1>(0, 3) = Eigen::Vector3d(0.0, -distance, 0.0);
    Eigen::Matrix4d toCenter = Eigen::Matrix4d::Identity();
    toCenter.block<3, 1>(0, 3) = m_slice->getImageCenter();
    setMatrix(toCenter * camera);
    m_matrixChanged = true;
}

} // namespace Quendrix
