/*
 * Keeps a list of 3-D points with a label placed in pixels beside the first one, and builds the
 * two-point measuring line on top of it. The methods here that change the points or the editable
 * flag end in the virtual pointsChanged, which places the label again and, for the line, renews
 * the length and its text. Code that moves points through the getPoints reference has to call
 * pointsChanged itself. Placement uses the GL matrices current at that moment, while picking uses
 * those the view captured last.
 */
#include <GL/glew.h>

#include "gl/glpointbasedannotation.h"

#include "gl/configread.h"
#include "gl/glcontextwatch.h"
#include "gl/gltextrenderer.h"
#include "gl/gltransformstate.h"
#include "gl/glview.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

namespace Quendrix {

namespace {

/// The matrices of the current context; the defaults (identity, viewport 0 0 1 1) without one,
/// so that nothing is read from a context that is not there.
GlTransformState currentTransformState()
{
    GlTransformState state(false);
    if (hasCurrentGlContext())
        state.capture();
    return state;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// GlPointBasedAnnotation

GlPointBasedAnnotation::GlPointBasedAnnotation() = default;

GlPointBasedAnnotation::~GlPointBasedAnnotation() = default;

void GlPointBasedAnnotation::configure(const Properties* properties)
{
    if (!properties)
        return;
    GlAnnotation::configure(properties);
    readConfigValue(properties, "points", m_points);
    readConfigValue(properties, "maxPoints", m_maxPoints);
    readConfigValue(properties, "pointColor", m_pointColor);
    readConfigValue(properties, "labelPixelOffset", m_labelPixelOffset);
    // Called last and virtually, so a measuring line also derives its length and label from the
    // points just read.
    pointsChanged();
}

void GlPointBasedAnnotation::configuration(Properties* properties) const
{
    if (!properties)
        return;
    GlAnnotation::configuration(properties);
    properties->setParam("points", m_points);
    properties->setParamWithDefault("maxPoints", m_maxPoints, -1);
    properties->setParamWithDefault("pointColor", m_pointColor, Eigen::Vector3d(1.0, 1.0, 0.0));
    properties->setParamWithDefault("labelPixelOffset", m_labelPixelOffset, Eigen::Vector2d(0.0, 0.0));
}

bool GlPointBasedAnnotation::pick(int x, int y, GlView* view)
{
    if (!view || m_points.empty())
        return false;
    const GlTransformState& state = view->getTransformState();
    // Two window positions one pixel apart in x and y are taken back to world space; if either
    // cannot be, nothing is picked.
    Eigen::Vector3d p0, p1;
    if (!state.unproject(Eigen::Vector3d(x, y, 0.5), p0) ||
        !state.unproject(Eigen::Vector3d(x + 1, y + 1, 0.5), p1))
        return false;
    // World length of one pixel diagonal at mid depth.
    const double m = (p1 - p0).norm();
    // The first three columns of the inverse modelview are the camera's axes in world coordinates.
    // Normalizing removes any scale, so the distances below stay in world units.
    const Eigen::Matrix4d inverse = state.modelview.inverse();
    const Eigen::Vector3d ax = inverse.block<3, 1>(0, 0).normalized();
    const Eigen::Vector3d ay = inverse.block<3, 1>(0, 1).normalized();
    const Eigen::Vector3d az = inverse.block<3, 1>(0, 2).normalized();
    for (const Eigen::Vector3d& point : m_points) {
        const Eigen::Vector3d d = p0 - point;
        // With a pixel diagonal of 0.5, a point may be up to 2.0 away along each of the two screen
        // axes. The bound along the third axis is so large that it hardly limits depth.
        if (std::abs(d.dot(ax)) < 4.0 * m && std::abs(d.dot(ay)) < 4.0 * m && std::abs(d.dot(az)) < 1e10)
            return true;
    }
    return false;
}

void GlPointBasedAnnotation::setEditable(bool editable)
{
    GlAnnotation::setEditable(editable);
    pointsChanged();
}

void GlPointBasedAnnotation::addPoint(const Eigen::Vector3d& point)
{
    m_points.push_back(point);
    pointsChanged();
}

void GlPointBasedAnnotation::setPoints(const std::vector<Eigen::Vector3d>& points)
{
    m_points = points;
    pointsChanged();
}

void GlPointBasedAnnotation::pointsChanged()
{
    if (m_points.empty())
        return;
    Eigen::Vector3d xStep(1.0, 0.0, 0.0), yStep(0.0, 1.0, 0.0), zStep(0.0, 0.0, 1.0);
    currentTransformState().pixelAxes(xStep, yStep, zStep);
    double offset = 25.0;
    // With fewer than two points, or two equal ones, the segment has no direction and the label
    // keeps its place 25 pixels to the right.
    const Eigen::Vector3d segment =
        m_points.size() >= 2 ? Eigen::Vector3d(m_points[1] - m_points[0]) : Eigen::Vector3d::Zero();
    // A line leaving the first point towards the right of the screen gets the label on the left.
    if (segment.norm() > 0.0 && xStep.norm() > 0.0) {
        // Rounding can push the product slightly past 1 or -1, where acos would give NaN.
        const double cosine = std::clamp(xStep.normalized().dot(segment.normalized()), -1.0, 1.0);
        // An angle of up to 90 degrees to the screen's right moves the label left, by 25 pixels
        // plus 12 per character so that its end clears the point: 9 characters give -25 - 108 =
        // -133.
        if (!(std::acos(cosine) > M_PI / 2.0))
            offset = -25.0 - 12.0 * double(m_labelText.size());
    }
    m_labelPixelOffset = Eigen::Vector2d(offset, 6.0);
}

// ---------------------------------------------------------------------------------------------
// GlLine

GlLine::GlLine()
{
    resetToDefaults();
    // addPoint does not enforce this limit, so the methods below test for exactly two points
    // themselves.
    m_maxPoints = 2;
}

GlLine::~GlLine() = default;

void GlLine::configure(const Properties* properties)
{
    if (!properties)
        return;
    GlPointBasedAnnotation::configure(properties);
    readConfigValue(properties, "centeredText", m_centeredText);
}

void GlLine::configuration(Properties* properties) const
{
    if (!properties)
        return;
    GlPointBasedAnnotation::configuration(properties);
    properties->setParamWithDefault("centeredText", m_centeredText, false);
}

std::string GlLine::typeName() const
{
    return "GlLine";
}

std::string GlLine::lengthText(double length)
{
    std::ostringstream text;
    // The classic locale keeps the decimal point whatever global locale is set. Two fixed decimals
    // round 99.999 to "100.00 mm".
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(2) << length << " mm";
    return text.str();
}

void GlLine::pointsChanged()
{
    GlPointBasedAnnotation::pointsChanged();
    // With another number of points, or with showLength off, the last length and the label text
    // stay as they are.
    if (m_points.size() == 2 && m_showLength) {
        m_length = (m_points[1] - m_points[0]).norm();
        setLabelText(lengthText(m_length));
    }
}

void GlLine::draw()
{
    if (!m_visible)
        return;
    // The colour, line width and point size set while drawing stay behind in the GL state; only
    // the two smoothing switches are turned off again.
    glColor3dv(m_color.data());
    if (m_points.size() == 2) {
        glEnable(GL_LINE_SMOOTH);
        glLineWidth(m_lineWidth);
        glBegin(GL_LINES);
        glVertex3dv(m_points[0].data());
        glVertex3dv(m_points[1].data());
        glEnd();
        glDisable(GL_LINE_SMOOTH);
    }
    if (m_labelVisible)
        drawLabel();
    if (m_editable && !m_points.empty()) {
        glEnable(GL_POINT_SMOOTH);
        // The point size cannot change between glBegin and glEnd, so the larger first point gets a
        // batch of its own.
        glPointSize(9.0f);
        glColor3dv(m_pointColor.data());
        glBegin(GL_POINTS);
        glVertex3dv(m_points[0].data());
        glEnd();
        if (m_points.size() > 1) {
            glPointSize(7.0f);
            glColor3dv(m_pointColor.data());
            glBegin(GL_POINTS);
            for (size_t i = 1; i < m_points.size(); ++i)
                glVertex3dv(m_points[i].data());
            glEnd();
        }
        glDisable(GL_POINT_SMOOTH);
    }
}

void GlLine::drawLabel()
{
    if (m_points.empty())
        return;
    // Captures the matrices at drawing time, so the pixel offset keeps its size on screen while
    // the camera moves.
    const GlTransformState state(true);
    Eigen::Vector3d xStep = Eigen::Vector3d::Zero(), yStep = Eigen::Vector3d::Zero(),
                    zStep = Eigen::Vector3d::Zero();
    state.pixelAxes(xStep, yStep, zStep);
    // Centring needs both ends; otherwise the label hangs on the first point.
    Eigen::Vector3d anchor = m_centeredText && m_points.size() == 2
                                 ? Eigen::Vector3d(0.5 * (m_points[0] + m_points[1]))
                                 : m_points[0];
    anchor += m_labelPixelOffset.x() * xStep + m_labelPixelOffset.y() * yStep;
    const FontRecord font(12, false, false, false);
    GlTextRenderer* renderer = GlTextRenderer::instance();
    // The black copy is drawn first and the label over it. With an offset of (25, 6) the label
    // starts 25 pixels right of and 6 above the anchor, its shadow at 27.5 and 3.5.
    const Eigen::Vector3d shadow = anchor + 2.5 * xStep - 2.5 * yStep + 0.5 * zStep;
    glColor3f(0.0f, 0.0f, 0.0f);
    renderer->drawText3D(shadow.x(), shadow.y(), shadow.z(), m_labelText, font, TextAlign::Left,
                         TextAlign::Baseline, true);
    glColor3dv(m_labelColor.data());
    renderer->drawText3D(anchor.x(), anchor.y(), anchor.z(), m_labelText, font, TextAlign::Left,
                         TextAlign::Baseline, true);
}

} // namespace Quendrix
