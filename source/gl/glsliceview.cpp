/*
 * Shows one slice flat on screen through an orthographic camera and reports the value of a picked
 * voxel. The camera pose and the slice's pose are kept apart: setMatrix pushes the camera's pose
 * into the slice, and render pulls back changes made to the slice directly. Scale times zoom gives
 * the world units one pixel covers, from which both the projection and, with zoom shown, the
 * slice's extent follow. pickVoxel relies on the transforms captured by the last render, and the
 * voxel it stores is turned into text by the next one.
 */
#include "gl/glsliceview.h"

#include "gl/glannotation.h"
#include "gl/glimage.h"
#include "gl/glmesh.h"
#include "gl/glslice.h"
#include "gl/gltextrenderer.h"
#include "gl/sharedimage.h"
#include "gl/sharedimageset.h"
#include "gl/texelfetch.h"

#include "core/memimage.h"

#include <Eigen/LU>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

namespace Quendrix {

namespace {

constexpr double kTiny = 1e-12;

// In a pose, columns 0 and 1 are the in-plane axes, column 2 is the normal and column 3 the
// position.
Eigen::Vector3d column3(const Eigen::Matrix4d& matrix, int column)
{
    return matrix.block<3, 1>(0, column);
}

bool hasExtent(const Eigen::Vector2d& extent)
{
    return std::abs(extent.x()) > kTiny || std::abs(extent.y()) > kTiny;
}

} // namespace

// The view owns the slice, passed in or created here, and deletes it in the destructor. A negative
// orientation makes the border white even on a slice that was passed in.
GlSliceView::GlSliceView(int orientation, GlSlice* slice)
    : m_slice(slice ? slice : new GlSlice(slicePlaneForOrientation(orientation)))
{
    if (orientation < 0)
        m_slice->setBorderColor(Eigen::Vector3d(1.0, 1.0, 1.0));
    resetToDefaults();
    // Comes after resetToDefaults so that the camera ends on the slice's pose. The base setter is
    // used because the slice itself need not move.
    GlObject::setMatrix(m_slice->getMatrix());
}

GlSliceView::~GlSliceView()
{
    delete m_slice;
}

void GlSliceView::draw()
{
    m_slice->draw();
}

GlObject* GlSliceView::getMainObject()
{
    return m_slice;
}

int GlSliceView::getViewType() const
{
    return m_slice->is3D() ? 1 : 0;
}

// With zoom shown the slice follows the camera fully. Otherwise it follows the camera's rotation
// and depth but stays centred on the image, so panning moves the camera alone.
void GlSliceView::setMatrix(const Eigen::Matrix4d& matrix)
{
    // Copied first, since the argument may refer to a matrix that the setters below overwrite.
    const Eigen::Matrix4d camera = matrix;
    GlObject::setMatrix(camera);
    if (m_showZoom) {
        m_slice->setMatrix(camera);
        return;
    }
    const Eigen::Vector3d c = m_slice->getImageCenter();
    const Eigen::Vector3d n = column3(camera, 2);
    Eigen::Matrix4d sliceMatrix = camera;
    // Projects the camera position onto the normal through the image centre, dropping the in-plane
    // part. With the centre at the origin, unrotated axes and a camera at (10, 20, 30), the slice
    // goes to (0, 0, 30).
    sliceMatrix.block<3, 1>(0, 3) = c + n * n.dot(column3(camera, 3) - c);
    m_slice->setMatrix(sliceMatrix);
}

void GlSliceView::setShowZoom(bool showZoom)
{
    if (showZoom == m_showZoom)
        return;
    m_showZoom = showZoom;
    // Applies the camera pose again so that the slice is placed by the rule of the new mode.
    setMatrix(Eigen::Matrix4d(m_matrix));
}

void GlSliceView::setViewportSize(int width, int height)
{
    GlView::setViewportSize(width, height);
    updateExtent();
}

void GlSliceView::setZoom(double zoom)
{
    m_zoom = zoom;
    updateExtent();
}

void GlSliceView::setScale(double scale)
{
    m_scale = scale;
    // Holds for one render, which clears the flag; the render after that fits the scale again.
    m_scaleFixed = true;
    updateExtent();
}

double GlSliceView::fitScale() const
{
    const Eigen::Vector2d extent = m_slice->getInPlaneSpacing();
    if (!hasExtent(extent) || m_viewportWidth == 0 || m_viewportHeight == 0)
        return 1.0;
    // The larger ratio makes both sides fit: 200 x 100 mm in 400 x 400 pixels gives 0.5 and 0.25,
    // so 0.5 mm per pixel is used.
    return std::max(extent.x() / m_viewportWidth, extent.y() / m_viewportHeight);
}

bool GlSliceView::isPixelZoom() const
{
    const GlImage* image = m_slice->getFocusTexture();
    if (!image)
        return true;
    const Eigen::Matrix4d& matrix = m_slice->getMatrix();
    // Exact comparison works because setPixelZoom computes the same quotient; a later change of
    // scale makes it false.
    return m_zoom == image->spacing().x() / m_scale && matrix(0, 3) == 0.0 && matrix(1, 3) == 0.0;
}

void GlSliceView::setPixelZoom()
{
    const GlImage* image = m_slice->getFocusTexture();
    if (!image)
        return;
    // Makes scale times zoom equal the voxel spacing, one voxel per pixel along x: spacing 0.5 at
    // scale 0.25 gives zoom 2.
    m_zoom = image->spacing().x() / m_scale;
    updateExtent();
    // Read after updateExtent, so that the plane written back carries the new half extents.
    const SlicePlane plane = m_slice->getPlane();
    Eigen::Matrix4d matrix = plane.matrix();
    matrix(0, 3) = 0.0;
    matrix(1, 3) = 0.0;
    m_slice->setPlane(SlicePlane(matrix, plane.width(), plane.height()));
}

void GlSliceView::updateExtent()
{
    if (m_viewportWidth < 1 || m_viewportHeight < 1)
        return;
    const SlicePlane plane = m_slice->getPlane();
    double width = 0.0;
    double height = 0.0;
    if (m_showZoom) {
        // Half the world size of a pixel, because planes take half extents: 400 pixels at scale
        // 0.5 and zoom 2 give k = 0.5 and a half width of 200.
        const double k = m_scale * 0.5 * m_zoom;
        width = m_viewportWidth * k;
        height = m_viewportHeight * k;
    } else {
        const Eigen::Vector2d extent = m_slice->getInPlaneSpacing();
        if (hasExtent(extent)) {
            width = extent.x() * 0.5;
            height = extent.y() * 0.5;
        } else {
            width = m_viewportWidth * 0.5;
            height = m_viewportHeight * 0.5;
        }
    }
    m_slice->setPlane(SlicePlane(plane.matrix(), width, height));
}

// Turns the slice to the standard orientation nearest its present normal and centres it on the
// image. Does nothing while an animation duration is set; zoom and scale stay as they are.
void GlSliceView::reset()
{
    if (m_animationDuration != 0)
        return;
    const int axis = m_slice->getPlane().getDominantAxis();
    const int orientation = axis == 2 ? 0 : axis == 0 ? 1 : 2;
    Eigen::Matrix4d matrix = slicePlaneForOrientation(orientation).matrix();
    matrix.block<3, 1>(0, 3) = m_slice->getImageCenter();
    // The zero extents are placeholders that updateExtent fills in during the next render.
    m_slice->setPlane(SlicePlane(matrix, 0.0, 0.0));
    GlObject::setMatrix(m_slice->getMatrix());
}

bool GlSliceView::render()
{
    glDisable(GL_DEPTH_TEST);
    m_readout.clear();
    // Nothing shows in an empty viewport, and its projection would be degenerate (a GL error).
    if (m_viewportWidth < 1 || m_viewportHeight < 1)
        return true;

    const Eigen::Matrix4d& sliceMatrix = m_slice->getMatrix();
    if (m_matrix != sliceMatrix) {
        if (m_showZoom) {
            m_matrix = sliceMatrix;
        } else {
            // The camera keeps its own pan within the plane and follows the slice's depth.
            const Eigen::Vector3d c = m_slice->getImageCenter();
            const Eigen::Vector3d x = column3(sliceMatrix, 0);
            const Eigen::Vector3d y = column3(sliceMatrix, 1);
            const Eigen::Vector3d n = column3(sliceMatrix, 2);
            const Eigen::Vector3d camera = column3(m_matrix, 3) - c;
            Eigen::Matrix4d matrix = sliceMatrix;
            // With the centre at the origin and unrotated axes, a camera at (10, 20, 30) and a
            // slice at depth 35 give (10, 20, 35).
            matrix.block<3, 1>(0, 3) =
                c + x * x.dot(camera) + y * y.dot(camera) + n * n.dot(column3(sliceMatrix, 3) - c);
            m_matrix = matrix;
        }
    }

    // The scale must be settled before updateExtent and the projection, which both use it.
    if (!m_scaleFixed)
        m_scale = fitScale();
    m_scaleFixed = false;
    updateExtent();

    const double k = m_scale * 0.5 * m_zoom;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-m_viewportWidth * k, m_viewportWidth * k, -m_viewportHeight * k, m_viewportHeight * k,
            -m_depthRange, m_depthRange);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    if (m_flip)
        glRotated(180.0, 1.0, 0.0, 0.0);
    const Eigen::Matrix4d inverse = m_matrix.inverse();
    glMultMatrixd(inverse.data());
    // Taken once both matrices are set; pickVoxel uses this state to map window positions back to
    // space.
    m_transformState.capture();

    // The slice's own display flags are overridden for this draw alone and put back even when it
    // throws.
    const bool showBorder = m_slice->getShowBorder();
    const bool showImage = m_slice->getShowImage();
    m_slice->setShowBorder(false);
    m_slice->setShowImage(true);
    try {
        m_slice->draw();
    } catch (...) {
        m_slice->setShowBorder(showBorder);
        m_slice->setShowImage(showImage);
        throw;
    }
    m_slice->setShowBorder(showBorder);
    m_slice->setShowImage(showImage);

    // Other slices appear as intersection lines and meshes as their cut with this plane; the rest
    // draw themselves, annotations after learning which view they are in.
    for (GlObject* object : m_objects) {
        if (auto* slice = dynamic_cast<GlSlice*>(object)) {
            if (m_showIntersections)
                m_slice->drawIntersection(slice);
        } else if (auto* mesh = dynamic_cast<GlMesh*>(object)) {
            mesh->drawPlaneCut(m_slice->getPlane());
        } else {
            if (auto* annotation = dynamic_cast<GlAnnotation*>(object))
                annotation->setView(this);
            object->draw();
        }
    }

    GlImage* focus = m_slice->getFocusTexture();
    if (focus && m_pickedVoxel.x() >= 0 && m_pickValid) {
        const std::string text = composeReadout();
        if (!text.empty()) {
            glColor3f(readoutColor().x(), readoutColor().y(), readoutColor().z());
            const Eigen::Vector4i& viewport = m_transformState.viewport;
            GlTextRenderer::instance()->drawText2D(viewport[0] + kReadoutOffset, viewport[1] + kReadoutOffset,
                                                   text, FontRecord(12, false, false, false), TextAlign::Left,
                                                   TextAlign::Baseline);
            m_readout = text;
        } else {
            // An empty text means the voxel lies outside the current image, for example after a
            // change of image, so the pick is dropped.
            m_pickedVoxel = Eigen::Vector3i(-1, -1, -1);
        }
    }
    // The readout thus shows in the frame that follows a pick of a different voxel.
    m_pickValid = false;
    return true;
}

std::string GlSliceView::composeReadout()
{
    GlImage* focus = m_slice->getFocusTexture();
    const int x = m_pickedVoxel.x();
    const int y = m_pickedVoxel.y();
    const int z = m_pickedVoxel.z();
    if (!focus || x >= focus->width() || y >= focus->height() || z >= focus->slices() || y < 0 || z < 0)
        return std::string();
    std::ostringstream text;
    // Keeps the decimal point and leaves out digit grouping whatever the global locale.
    text.imbue(std::locale::classic());
    text.precision(5);
    text << "X=" << x << " Y=" << y;
    if (focus->slices() > 1)
        text << " Z=" << z;
    SharedImageSet* set = m_slice->getImageSet();
    // The memory copy is preferred; without one, the values are fetched from the texture and
    // marked G instead of I.
    if (const MemImage* memory = set->getMemImageRaw(-1)) {
        text << " I=";
        const std::uint64_t channels = std::uint64_t(memory->channels());
        // Index in 64 bits, so that large volumes do not overflow. In a 4 x 3 image, voxel (1, 2,
        // 1) is pixel (3 * 1 + 2) * 4 + 1 = 21; with 3 interleaved channels its values start at
        // 63.
        const std::uint64_t pixel = (std::uint64_t(memory->height()) * std::uint64_t(z) + std::uint64_t(y)) *
                                        std::uint64_t(memory->width()) +
                                    std::uint64_t(x);
        for (std::uint64_t ch = 0; ch < channels; ++ch) {
            if (ch > 0)
                text << ",";
            // Undoes the storage scaling: a stored 300 with scale 2 and shift 50 reads as 100.
            text << memory->valueAt(ch + channels * pixel) / memory->scale() - memory->shift();
        }
    } else if (GlImage* texture = set->getGlImageRaw(-1)) {
        text << " G=";
        const std::vector<float> values = texelFetchValues(texture, x, y, z);
        const int channels = std::min(texture->channels(), int(values.size()));
        for (int ch = 0; ch < channels; ++ch) {
            if (ch > 0)
                text << ",";
            text << values[size_t(ch)];
        }
    }
    return text.str();
}

void GlSliceView::setVoxel(const Eigen::Vector3i& voxel)
{
    m_pickedVoxel = voxel;
}

// Returns whether the picked voxel changed; a miss is stored as (-1, -1, -1).
bool GlSliceView::pickVoxel(int x, int y)
{
    const Eigen::Vector3i outside(-1, -1, -1);
    const Image* image = m_slice->getFocusDescription();
    Eigen::Vector3d p;
    // Depth 0.5 is the middle of the symmetric range given to glOrtho, which is the camera's own
    // plane and so the slice's.
    if (!image || !m_transformState.unproject(Eigen::Vector3d(x, y, 0.5), p)) {
        const bool changed = m_pickedVoxel != outside;
        setVoxel(outside);
        return changed;
    }
    if (image->slices() > 1)
        p = (m_slice->getImageSet()->getMatrix(-1) * Eigen::Vector4d(p.x(), p.y(), p.z(), 1.0)).head<3>();
    const Eigen::Vector3d size(image->width(), image->height(), image->slices());
    // Image coordinates have their origin at the image centre, hence the half size: at 10 mm with
    // spacing 0.5 and width 256 the position is 20 + 128 = 148.
    const Eigen::Vector3d position = p.cwiseQuotient(image->spacing()) + size * 0.5;
    // Compared as doubles first: positions far outside do not fit an int.
    const bool inside = (position.array() >= 0.0).all() && (position.array() < size.array()).all();
    const Eigen::Vector3i voxel = inside ? position.array().floor().cast<int>().matrix().eval() : outside;
    if (!inside) {
        const bool changed = m_pickedVoxel != outside;
        setVoxel(outside);
        return changed;
    }
    if (voxel == m_pickedVoxel)
        return false;
    setVoxel(voxel);
    m_pickValid = true;
    return true;
}

} // namespace Quendrix
