// qx_picturegen OUTPUT_DIR NAME.png...
// Draws the application's own pictures with QPainter and writes each requested one as a PNG into OUTPUT_DIR:
// the volume panel's cubes, the mesh render modes, the playback and control glyphs, the section arrows, the
// logo and the picture that shows where an account page keeps its API key. A name this tool cannot draw stops
// the build.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVector3D>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------------------------------------------
// Inks: one set of colours per drawing variant.

struct Ink
{
    // The ink functions fill this struct by position, so the order of the members is part of their
    // contract: top, left, right, edge, grid, accent, halo. Swapping two members here recolours
    // the pictures without a compile error.
    QColor top, left, right; // cube faces
    QColor edge;             // cube outline
    QColor grid;             // subdivision lines on the faces
    QColor accent;           // arrows
    QColor halo;             // rim around arrows so they read over the cube
};

// The coloured variant (pictures shown on their own).
Ink plainInk()
{
    // Top is the lightest face and right the darkest, which makes the cube look lit from the upper
    // left. The white and black inks keep the same order of brightness.
    return {QColor(176, 206, 236),   QColor(112, 156, 206), QColor(76, 116, 172), QColor(24, 36, 56),
            QColor(24, 36, 56, 130), QColor(255, 152, 32),  QColor(40, 28, 12)};
}

// Light drawing for the dark grey unchecked buttons.
Ink whiteInk()
{
    return {QColor(238, 238, 238),   QColor(200, 200, 200), QColor(166, 166, 166), QColor(48, 48, 48),
            QColor(70, 70, 70, 150), QColor(250, 250, 250), QColor(40, 40, 40)};
}

// Dark drawing for the light grey face of a checked button.
Ink blackInk()
{
    // The grid and the halo are light here, the reverse of the other two inks, because dark lines
    // would vanish on these dark faces.
    return {QColor(92, 92, 92),         QColor(62, 62, 62), QColor(38, 38, 38),   QColor(12, 12, 12),
            QColor(190, 190, 190, 120), QColor(16, 16, 16), QColor(215, 215, 215)};
}

// ---------------------------------------------------------------------------------------------------------------
// Isometric cubes. Cube coordinates run from -0.5 to 0.5; x goes right and down, z left and down, y up. The
// hexagon's centre is the cube's centre and halfHeight is half the hexagon's height.

struct Iso
{
    // Position of the cube's centre in picture pixels.
    QPointF centre;
    double halfHeight;

    // Isometric projection with y subtracted because painter coordinates grow downwards. With
    // halfHeight h, corner (-0.5, 0.5, -0.5) lands h above the centre and (0.5, -0.5, 0.5) h below
    // it. The near corner (0.5, 0.5, 0.5) and the far corner (-0.5, -0.5, -0.5) both land exactly
    // on the centre. The hexagon reaches 0.866 h to either side.
    QPointF operator()(double x, double y, double z) const
    {
        const double c = std::cos(kPi / 6.0) * halfHeight;
        const double h = 0.5 * halfHeight;
        return centre + QPointF((x - z) * c, (x + z) * h - y * halfHeight);
    }
    QPointF operator()(const QVector3D& v) const { return (*this)(v.x(), v.y(), v.z()); }
};

// A face is one corner plus two edge vectors of length 1, so corner + s * u + t * v with s and t
// from 0 to 1 reaches each point of it. The fill uses the four corners and the voxel grid uses the
// steps between them.
struct CubeFace
{
    QVector3D corner, u, v;
};

// The three visible faces: top, right (x = +0.5) and left (z = +0.5).
const CubeFace kTopFace{{-0.5f, 0.5f, -0.5f}, {1, 0, 0}, {0, 0, 1}};
const CubeFace kRightFace{{0.5f, -0.5f, -0.5f}, {0, 1, 0}, {0, 0, 1}};
const CubeFace kLeftFace{{-0.5f, -0.5f, 0.5f}, {1, 0, 0}, {0, 1, 0}};

// Walks around the face: corner, along u, across to u + v, back to v. Exchanging the last two
// points would give a crossed, bow-tie polygon.
QPolygonF facePolygon(const Iso& iso, const CubeFace& f)
{
    return QPolygonF({iso(f.corner), iso(f.corner + f.u), iso(f.corner + f.u + f.v), iso(f.corner + f.v)});
}

// The six silhouette corners, clockwise on screen from the topmost one. The near and far corners
// are left out because both project onto the centre.
QPolygonF cubeOutline(const Iso& iso)
{
    return QPolygonF({iso(-0.5, 0.5, -0.5), iso(0.5, 0.5, -0.5), iso(0.5, -0.5, -0.5), iso(0.5, -0.5, 0.5),
                      iso(-0.5, -0.5, 0.5), iso(-0.5, 0.5, 0.5)});
}

// Round caps and joins let lines that are drawn separately meet at a corner without a notch, and
// keep sharp corners from growing long mitred spikes.
QPen roundPen(const QColor& colour, double width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A solid cube with shaded faces; divisions > 1 draws a voxel grid on every face, alpha < 1 makes the faces
// see-through (for pictures that draw something through the cube).
void drawCube(QPainter& p, const Iso& iso, const Ink& ink, int divisions = 1, double alpha = 1.0)
{
    // The outline scales with the cube but stays at least one pixel wide: a half height of 16.56
    // gives 1.84, while 7.2 would give 0.8 and is raised to 1.
    const double edgeWidth = std::max(1.0, iso.halfHeight / 9.0);
    const CubeFace faces[] = {kTopFace, kRightFace, kLeftFace};
    // Must run parallel to faces, which lists right before left, whereas Ink declares left before
    // right.
    const QColor colours[] = {ink.top, ink.right, ink.left};
    for (int i = 0; i < 3; ++i) {
        QColor fill = colours[i];
        // Replaces whatever alpha the ink colour had, so the alpha argument alone decides how
        // opaque the faces are.
        fill.setAlphaF(alpha);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawPolygon(facePolygon(iso, faces[i]));
        if (divisions > 1) {
            // Finer grids get thinner lines, so that the faces keep their lightness.
            const double cell = iso.halfHeight / divisions;
            // For a half height of 16.56 the upper limit is 1.84 * 0.55 = 1.01, so 2, 4 and 8
            // divisions give widths of 1.01, 0.91 and 0.46. std::clamp needs its lower limit not
            // to exceed the upper one; edgeWidth being at least 1 ensures that, as 0.55 is above
            // 0.45.
            p.setPen(QPen(ink.grid, std::clamp(cell * 0.22, 0.45, edgeWidth * 0.55)));
            // Starts at 1 and stops before divisions because the face borders belong to the edge
            // lines drawn later. Four divisions give lines at 0.25, 0.5 and 0.75 in both
            // directions.
            for (int k = 1; k < divisions; ++k) {
                const float t = float(k) / float(divisions);
                const CubeFace& f = faces[i];
                // One line parallel to v at distance t along u; the next call draws its
                // counterpart parallel to u.
                p.drawLine(iso(f.corner + t * f.u), iso(f.corner + t * f.u + f.v));
                p.drawLine(iso(f.corner + t * f.v), iso(f.corner + t * f.v + f.u));
            }
        }
    }
    // The three inner edges meet at the near corner.
    p.setPen(roundPen(ink.edge, edgeWidth * 0.8));
    // Drawn after all three faces, since a later face fill would otherwise cover half of an edge
    // it shares with an earlier one.
    const QPointF nearCorner = iso(0.5, 0.5, 0.5);
    p.drawLine(nearCorner, iso(-0.5, 0.5, 0.5));
    p.drawLine(nearCorner, iso(0.5, 0.5, -0.5));
    p.drawLine(nearCorner, iso(0.5, -0.5, 0.5));
    // The outline comes last and slightly wider, so it covers the outer ends of the inner edges.
    p.setPen(roundPen(ink.edge, edgeWidth));
    // Without this the brush of the last face would still be set and the outline polygon would
    // paint over the whole cube.
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(cubeOutline(iso));
}

// A double-headed arrow from a to b with a rim; the head at b is drawn farScale times as large (perspective).
void drawDoubleArrow(QPainter& p, QPointF a, QPointF b, double shaft, double head, const Ink& ink,
                     double farScale = 1.0)
{
    // Both points are the very tips of the arrow. They must differ, because the direction is found
    // by dividing by their distance.
    const QPointF delta = b - a;
    const double length = std::hypot(delta.x(), delta.y());
    const QPointF d = delta / length;
    // Unit vector at right angles to the arrow; adding or subtracting it gives the two sides of
    // the shape.
    const QPointF n(-d.y(), d.x());
    const double headA = head, headB = head * farScale;
    // Half widths of the shaft at either end. The far end shrinks half as much as its head: with
    // farScale 0.65 the shaft there is 0.825 of its full width, so it tapers gently.
    const double shaftA = shaft / 2.0, shaftB = shaft * (0.5 + 0.5 * farScale) / 2.0;
    // Each head is 1.1 times its size long and 0.75 times its size wide on either side of the
    // axis. The shaft runs between these two bases.
    const QPointF baseA = a + d * headA * 1.1, baseB = b - d * headB * 1.1;
    // Ten points in one closed loop: from tip a along the +n side to tip b, then back along the -n
    // side.
    const QPolygonF arrow({a, baseA + n * headA * 0.75, baseA + n * shaftA, baseB + n * shaftB,
                           baseB + n * headB * 0.75, b, baseB - n * headB * 0.75, baseB - n * shaftB,
                           baseA - n * shaftA, baseA - n * headA * 0.75});
    // The pen is centred on the contour, so half of it falls outside the arrow. The accent fill
    // that follows covers the inner half and leaves the outer half as the rim; the two passes must
    // stay in this order.
    p.setPen(roundPen(ink.halo, std::max(1.2, shaft * 0.9)));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(arrow);
    p.setPen(Qt::NoPen);
    p.setBrush(ink.accent);
    p.drawPolygon(arrow);
}

// A highlight behind a hexagon: a soft glow and a bright rim.
void drawSelectionGlow(QPainter& p, const QPolygonF& outline, QPointF centre, double radius)
{
    // The last stop has alpha 0 exactly at the radius of the ellipse drawn below, so the glow
    // fades out with no visible border.
    QRadialGradient glow(centre, radius);
    glow.setColorAt(0.0, QColor(120, 200, 255, 150));
    glow.setColorAt(0.75, QColor(80, 170, 255, 90));
    glow.setColorAt(1.0, QColor(80, 170, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, radius, radius);
    p.setBrush(Qt::NoBrush);
    // The rim follows the same hexagon as the cube that the caller draws afterwards. That cube
    // covers the inner part of this 4 pixel line, and what remains outside is the bright edge.
    p.setPen(roundPen(QColor(150, 215, 255, 200), 4.0));
    p.drawPolygon(outline);
}

// The factor is a percentage as in QColor::lighter: 118 brightens by 18 percent, 100 changes
// nothing. The ink is taken by value, so the caller's copy stays as it is, and edge, grid and
// arrow colours are passed through.
Ink brighter(Ink ink, int factor)
{
    ink.top = ink.top.lighter(factor);
    ink.left = ink.left.lighter(factor);
    ink.right = ink.right.lighter(factor);
    return ink;
}

// The grid is transparent and the arrow colours are left as default QColor values, so this ink
// suits cubes with one division and no arrow, which is how drawTypeCube uses it. The same holds
// for colourCubeInk.
Ink greyCubeInk()
{
    return {QColor(210, 210, 210),
            QColor(160, 160, 160),
            QColor(118, 118, 118),
            QColor(36, 36, 36),
            QColor(0, 0, 0, 0),
            QColor(),
            QColor()};
}

// Here the faces differ by hue instead of brightness: red on top, green on the left, blue on the
// right.
Ink colourCubeInk()
{
    return {QColor(236, 86, 70),
            QColor(84, 190, 96),
            QColor(66, 120, 222),
            QColor(30, 30, 36),
            QColor(0, 0, 0, 0),
            QColor(),
            QColor()};
}

// Volume type: a grey or a coloured cube, optionally highlighted as selected.
void drawTypeCube(QPainter& p, QSizeF size, const Ink& ink, bool selected)
{
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    // On a 48 pixel picture the half height is 19.2, which leaves 4.8 pixels above and below the
    // cube for the selection glow of radius 24.
    const Iso iso{centre, size.height() * 0.40};
    if (selected)
        drawSelectionGlow(p, cubeOutline(iso), centre, size.height() * 0.5);
    // Has to follow the glow, which would otherwise tint the faces.
    drawCube(p, iso, selected ? brighter(ink, 118) : ink);
}

// Volume size: a cube standing on a floor shadow; fraction is its height against the picture's.
void drawSizeCube(QPainter& p, QSizeF size, const Ink& ink, double fraction)
{
    // On a 36 pixel picture the fractions 0.4, 0.64 and 0.92 give half heights of 7.2, 11.52 and
    // 16.56. The centre is measured up from a fixed bottom at 34.5, so the cubes stand on the same
    // floor line and only grow upwards.
    const double half = size.height() * fraction / 2.0;
    const double bottom = size.height() - 1.5;
    const QPointF centre(size.width() / 2.0, bottom - half);
    QColor shadow = ink.edge;
    shadow.setAlpha(70);
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    // The hexagon is 2 * 0.866 * half wide, so a factor of 2.4 instead of 2 makes the shadow 1.2
    // times as wide and lets it show on both sides of the cube, which is drawn over it.
    const double w = half * std::cos(kPi / 6.0) * 2.4;
    p.drawEllipse(QPointF(centre.x(), bottom - half * 0.2), w / 2.0, half * 0.3);
    drawCube(p, Iso{centre, half}, ink);
}

// Volume resolution: a cube whose faces show a voxel grid of the given number of cells per edge.
void drawResolutionCube(QPainter& p, QSizeF size, const Ink& ink, int divisions)
{
    drawCube(p, Iso{QPointF(size.width() / 2.0, size.height() / 2.0), size.height() * 0.46}, ink, divisions);
}

// Horizontal and Vertical are directions on the screen, not edges of the isometric cube. Only
// Depth follows a cube edge.
enum class Axis { Horizontal, Vertical, Depth };

// Volume position: a see-through cube with a double arrow along one axis through it.
void drawPositionCube(QPainter& p, QSizeF size, const Ink& ink, Axis axis)
{
    const QPointF c(size.width() / 2.0, size.height() / 2.0);
    const double s = size.height();
    // The faces let the picture's background through at 0.85. The arrow is painted afterwards and
    // therefore lies on top of the cube.
    drawCube(p, Iso{c, s * 0.31}, ink, 1, 0.85);
    // Sizes are chosen against the cube: at 36 pixels the arrow tips lie 16.56 from the centre and
    // a head is 5.15 long, so it begins at 11.41. The cube ends at 11.16 vertically and 9.66
    // sideways, so both heads of these two arrows stand clear of it. A larger cube or head would
    // make them overlap.
    const double shaft = s * 0.07, head = s * 0.13;
    switch (axis) {
    case Axis::Horizontal:
        drawDoubleArrow(p, c - QPointF(s * 0.46, 0), c + QPointF(s * 0.46, 0), shaft, head, ink);
        break;
    case Axis::Vertical:
        drawDoubleArrow(p, c - QPointF(0, s * 0.46), c + QPointF(0, s * 0.46), shaft, head, ink);
        break;
    case Axis::Depth: {
        // Along the cube's receding edge: near end at the lower left, far end smaller at the upper right.
        const QPointF d(std::cos(kPi / 6.0), -0.5);
        // The direction has length 1 and is the projection of the cube's z edge, so the arrow runs
        // parallel to it. The far end is both closer to the centre (0.40 against 0.44) and
        // smaller, which suggests distance in a projection that has no perspective.
        drawDoubleArrow(p, c - d * s * 0.44, c + d * s * 0.40, shaft, head, ink, 0.65);
        break;
    }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// A geodesic sphere drawn as a flat-shaded triangle mesh.

struct Triangle
{
    // Corners of one mesh facet; geodesicSphere places them on the unit sphere around the origin.
    QVector3D a, b, c;
};

// Starts from an icosahedron and splits each triangle into four per level, so the result has 20 *
// 4^n triangles: 80 for one level, 320 for two. Zero levels return the icosahedron itself.
std::vector<Triangle> geodesicSphere(int subdivisions)
{
    // The golden ratio. With it the twelve corners below, built from 0, 1 and t, are the corners
    // of a regular icosahedron.
    const float t = float((1.0 + std::sqrt(5.0)) / 2.0);
    const QVector3D v[12] = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                             {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    // Each row holds three indices into v, so reordering the corners means rewriting this table.
    const int f[20][3] = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                          {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                          {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    std::vector<Triangle> mesh;
    for (const auto& face : f)
        mesh.push_back({v[face[0]].normalized(), v[face[1]].normalized(), v[face[2]].normalized()});
    for (int level = 0; level < subdivisions; ++level) {
        std::vector<Triangle> finer;
        for (const Triangle& tri : mesh) {
            // Normalizing pushes the edge midpoints out onto the sphere; without it the finer
            // triangles would stay flat in the icosahedron's faces. Two triangles sharing an edge
            // compute the same midpoint from the same two corners, so no gaps open between them.
            const QVector3D ab = (tri.a + tri.b).normalized(), bc = (tri.b + tri.c).normalized(),
                            ca = (tri.c + tri.a).normalized();
            // Three corner triangles and the middle one, each listed in the same turning direction
            // as the original.
            finer.push_back({tri.a, ab, ca});
            finer.push_back({ab, tri.b, bc});
            finer.push_back({ca, bc, tri.c});
            finer.push_back({ab, bc, ca});
        }
        // The finer mesh becomes the input of the next level; the old one is released with the
        // local vector.
        mesh.swap(finer);
    }
    return mesh;
}

// Surface and Colour draw filled faces, SurfaceWireframe adds lines over grey faces and Wireframe
// draws lines alone. The wire colour is read just for the two wireframe looks, which is why
// callers of the others pass an empty QColor.
enum class MeshLook { Surface, Colour, SurfaceWireframe, Wireframe };

// Orthographic view of a slightly turned sphere; the viewer looks along -z, y goes up.
void drawMeshSphere(QPainter& p, QSizeF size, MeshLook look, int subdivisions, QColor wireColour)
{
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    const double radius = std::min(size.width(), size.height()) * 0.46;
    const double yaw = 0.45, pitch = 0.35;
    // Rotates about the vertical axis by 0.45 radians (about 26 degrees), then about the
    // horizontal one by 0.35 (about 20 degrees). The local z is already the result of the first
    // rotation, so it has to be computed before y. Lengths are kept, so the points remain on the
    // unit sphere.
    auto turn = [&](QVector3D v) {
        const float x = float(v.x() * std::cos(yaw) + v.z() * std::sin(yaw));
        const float z = float(-v.x() * std::sin(yaw) + v.z() * std::cos(yaw));
        const float y = float(v.y() * std::cos(pitch) - z * std::sin(pitch));
        return QVector3D(x, y, float(v.y() * std::sin(pitch) + z * std::cos(pitch)));
    };
    // Drops z, as an orthographic view does, and flips y because the painter's y axis points down.
    auto screen = [&](const QVector3D& v) { return centre + QPointF(v.x(), -v.y()) * radius; };
    // Points from the sphere towards the light: left, above and in front. It is compared with
    // turned normals, so it stays fixed relative to the viewer whatever the yaw and pitch.
    const QVector3D light = QVector3D(-0.5f, 0.65f, 0.75f).normalized();

    struct Drawn
    {
        QPolygonF polygon;
        // The turned z of the triangle's middle; larger means nearer to the viewer.
        float depth;
        bool front;
        QColor fill;
    };
    std::vector<Drawn> drawn;
    for (const Triangle& original : geodesicSphere(subdivisions)) {
        const Triangle tri{turn(original.a), turn(original.b), turn(original.c)};
        // The sphere is centred on the origin, so the middle of a triangle also serves as its
        // outward direction. The test below flips a normal that points inwards, which makes
        // shading and the front test independent of the order of the corners.
        const QVector3D middle = (tri.a + tri.b + tri.c) / 3.0f;
        QVector3D normal = QVector3D::crossProduct(tri.b - tri.a, tri.c - tri.a).normalized();
        if (QVector3D::dotProduct(normal, middle) < 0)
            normal = -normal;
        // A face turned away from the light keeps 0.22 of its brightness and one facing it
        // directly gets 0.22 + 0.78 = 1.
        const double shade = 0.22 + 0.78 * std::max(0.0f, QVector3D::dotProduct(normal, light));
        QColor fill;
        if (look == MeshLook::Colour) {
            // Hue by longitude and a little by height, so neighbouring triangles carry different colours.
            const QVector3D m = (original.a + original.b + original.c) / 3.0f;
            // atan2 divided by a full turn plus 0.5 gives 0 to 1, and the height term moves it by
            // up to 0.08 either way. Subtracting the floor wraps it back into the range fromHsvF
            // expects: 1.05 becomes 0.05 and -0.03 becomes 0.97. The unturned corners are used, so
            // the colours belong to the sphere and not to the view.
            double hue = std::atan2(double(m.x()), double(m.z())) / (2.0 * kPi) + 0.5 + 0.08 * m.y();
            hue -= std::floor(hue);
            fill = QColor::fromHsvF(hue, 0.7, std::min(1.0, shade));
        } else {
            // Greys run from 47 in the shade (215 * 0.22) to 215 in full light.
            const int g = int(std::lround(std::min(255.0, 215.0 * shade)));
            fill = QColor(g, g, g);
        }
        drawn.push_back(
            {QPolygonF({screen(tri.a), screen(tri.b), screen(tri.c)}), middle.z(), normal.z() > 0, fill});
    }
    // Far to near, since the viewer looks along -z. In the wireframe look this puts the faint
    // lines of the back beneath those of the front.
    std::sort(drawn.begin(), drawn.end(), [](const Drawn& l, const Drawn& r) { return l.depth < r.depth; });

    const double wireWidth = std::max(0.7, radius / 16.0);
    if (look == MeshLook::Wireframe) {
        QColor back = wireColour;
        // Lines on the far side are drawn faint and thinner, so the two halves of the sphere can
        // be told apart.
        back.setAlpha(70);
        p.setBrush(Qt::NoBrush);
        for (const Drawn& d : drawn) {
            p.setPen(roundPen(d.front ? wireColour : back, d.front ? wireWidth : wireWidth * 0.7));
            p.drawPolygon(d.polygon);
        }
        return;
    }
    for (const Drawn& d : drawn) {
        // The front faces of a closed convex shape cover its back completely, so the back need not
        // be drawn.
        if (!d.front)
            continue;
        // Stroking each face in its own colour hides the seams between antialiased neighbours.
        p.setPen(QPen(d.fill, 0.6));
        p.setBrush(d.fill);
        p.drawPolygon(d.polygon);
    }
    // The lines need a pass of their own after all the fills; drawn face by face, the next fill
    // would cover half of a line it shares with its neighbour.
    if (look == MeshLook::SurfaceWireframe) {
        p.setBrush(Qt::NoBrush);
        p.setPen(roundPen(wireColour, wireWidth * 0.8));
        for (const Drawn& d : drawn)
            if (d.front)
                p.drawPolygon(d.polygon);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Small glyphs of the style sheet and the playback bar.

const QColor kGlyph(222, 222, 222);

void drawPlay(QPainter& p, QSizeF s)
{
    // The outline has the colour of the fill, so it rounds the corners and enlarges the triangle
    // by half a pixel all around.
    p.setPen(roundPen(kGlyph, 1.0));
    p.setBrush(kGlyph);
    p.drawPolygon(
        QPolygonF({QPointF(s.width() * 0.28, s.height() * 0.16), QPointF(s.width() * 0.84, s.height() * 0.5),
                   QPointF(s.width() * 0.28, s.height() * 0.84)}));
}

void drawPause(QPainter& p, QSizeF s)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kGlyph);
    // The bars cover 0.2 to 0.42 and 0.58 to 0.8 of the width, which centres the pair; at 16
    // pixels the gap is 2.56.
    const double w = s.width() * 0.22, h = s.height() * 0.7, y = s.height() * 0.15;
    p.drawRoundedRect(QRectF(s.width() * 0.2, y, w, h), 1.0, 1.0);
    p.drawRoundedRect(QRectF(s.width() * 0.58, y, w, h), 1.0, 1.0);
}

void drawStop(QPainter& p, QSizeF s)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kGlyph);
    p.drawRoundedRect(QRectF(s.width() * 0.2, s.height() * 0.2, s.width() * 0.6, s.height() * 0.6), 1.2, 1.2);
}

void drawCheckMark(QPainter& p, QSizeF s)
{
    p.setPen(roundPen(QColor(235, 235, 235), 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(
        QPolygonF({QPointF(s.width() * 0.17, s.height() * 0.52), QPointF(s.width() * 0.42, s.height() * 0.78),
                   QPointF(s.width() * 0.84, s.height() * 0.2)}));
}

enum class Radio { Checked, Unchecked, Disabled };

void drawRadio(QPainter& p, QSizeF s, Radio state)
{
    const QPointF c(s.width() / 2.0, s.height() / 2.0);
    // The 0.75 keeps the 1 pixel outline inside the picture: 13 pixels give a radius of 5.75, and
    // half the pen brings it to 6.25 of the 6.5 available.
    const double r = std::min(s.width(), s.height()) / 2.0 - 0.75;
    // Gradient points are picture coordinates, here from the top edge to the bottom edge.
    QLinearGradient fill(0, 0, 0, s.height());
    if (state == Radio::Disabled) {
        fill.setColorAt(0, QColor(78, 78, 78));
        fill.setColorAt(1, QColor(70, 70, 70));
    } else {
        fill.setColorAt(0, QColor(46, 46, 46));
        fill.setColorAt(1, QColor(72, 72, 72));
    }
    p.setBrush(fill);
    p.setPen(QPen(state == Radio::Disabled ? QColor(96, 96, 96) : QColor(150, 150, 150), 1.0));
    p.drawEllipse(c, r, r);
    // Unchecked and Disabled both stay empty and differ in their colours alone.
    if (state == Radio::Checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 230, 230));
        p.drawEllipse(c, r * 0.45, r * 0.45);
    }
}

// A filled triangle pointing up or down (combo boxes, spin boxes, scroll bars).
void drawArrowHead(QPainter& p, QSizeF s, bool up)
{
    const double top = s.height() * 0.32, bottom = s.height() * 0.68;
    // Tip and base swap heights between the directions, so both arrows fill the same band from
    // 0.32 to 0.68 of the height.
    const double tipY = up ? top : bottom, baseY = up ? bottom : top;
    p.setPen(roundPen(kGlyph, 0.8));
    p.setBrush(kGlyph);
    p.drawPolygon(QPolygonF({QPointF(s.width() * 0.5, tipY), QPointF(s.width() * 0.86, baseY),
                             QPointF(s.width() * 0.14, baseY)}));
}

// A chevron for the collapsible section headers: down opens, up closes.
void drawChevron(QPainter& p, QSizeF s, bool up)
{
    // a is the height of the two outer ends and b that of the tip. At 16 pixels the upward form
    // has its ends at 10.24 and its tip at 5.76.
    const double a = s.height() * (up ? 0.64 : 0.38), b = s.height() * (up ? 0.36 : 0.64);
    p.setPen(roundPen(kGlyph, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(
        QPolygonF({QPointF(s.width() * 0.25, a), QPointF(s.width() * 0.5, b), QPointF(s.width() * 0.75, a)}));
}

// ---------------------------------------------------------------------------------------------------------------
// The logo: a scanning volume (a wire cube) around a scanned object, with the sweep of the scanner across it.

void drawLogo(QPainter& p, QSizeF s)
{
    // Everything below uses a 128 by 128 grid, scaled to the requested width. Height is not
    // considered, so the picture is expected to be square. The scale remains on the painter
    // afterwards, which matters to a caller that goes on drawing.
    const double k = s.width() / 128.0;
    p.scale(k, k);
    QLinearGradient badge(0, 0, 128, 128);
    badge.setColorAt(0, QColor(28, 74, 138));
    badge.setColorAt(1, QColor(14, 150, 158));
    p.setPen(QPen(QColor(8, 30, 52), 2.0));
    p.setBrush(badge);
    p.drawRoundedRect(QRectF(3, 3, 122, 122), 26, 26);

    const Iso iso{QPointF(64, 65), 44};
    // Hidden edges of the volume, behind the object.
    p.setPen(roundPen(QColor(255, 255, 255, 90), 2.0));
    // Projects onto the same point as the near corner, but its three edges run to the other three
    // corners of the hexagon, so hidden and visible edges do not overlap.
    const QPointF farCorner = iso(-0.5, -0.5, -0.5);
    p.drawLine(farCorner, iso(0.5, -0.5, -0.5));
    p.drawLine(farCorner, iso(-0.5, 0.5, -0.5));
    p.drawLine(farCorner, iso(-0.5, -0.5, 0.5));

    // Shifts the origin so that the 52 pixel sphere is centred on (64, 70). Restoring removes the
    // shift but keeps the scale; without it everything that follows would move by (38, 44).
    p.save();
    p.translate(64 - 26, 70 - 26);
    drawMeshSphere(p, QSizeF(52, 52), MeshLook::Surface, 2, QColor());
    p.restore();

    // The scanner's sweep: a bright line with a soft band above it.
    QLinearGradient band(0, 56, 0, 74);
    // Both stops share one colour and differ in alpha, so the band fades in downwards to the
    // bright line at 74.
    band.setColorAt(0, QColor(90, 255, 230, 0));
    band.setColorAt(1, QColor(90, 255, 230, 120));
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    // Spans the same heights as the gradient, 56 to 74, and stays between the cube's vertical
    // sides at about 26 and 102.
    p.drawRect(QRectF(30, 56, 68, 18));
    p.setPen(roundPen(QColor(150, 255, 240), 2.5));
    p.drawLine(QPointF(30, 74), QPointF(98, 74));

    // Visible edges of the volume.
    p.setPen(roundPen(QColor(255, 255, 255, 235), 3.5));
    // The band's gradient is still the current brush and would fill the hexagon over the sphere.
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(cubeOutline(iso));
    const QPointF nearCorner = iso(0.5, 0.5, 0.5);
    p.drawLine(nearCorner, iso(-0.5, 0.5, 0.5));
    p.drawLine(nearCorner, iso(0.5, 0.5, -0.5));
    p.drawLine(nearCorner, iso(0.5, -0.5, 0.5));
}

// ---------------------------------------------------------------------------------------------------------------
// A schematic account settings page: where the API key is found, pointed at by a red arrow.

QFont uiFont(int pixels, bool bold = false, bool mono = false)
{
    QFont font(mono ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
    // Pixels rather than points, so the text fits the fixed pixel layout whatever the resolution.
    // If the family is not installed Qt substitutes another font, and the text widths may then
    // differ.
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Each bar is 10 high and the next starts 22 lower. The function leaves the painter without a pen
// and with the grey brush, so callers set both before drawing anything else.
void drawPlaceholderLines(QPainter& p, double x, double y, const std::vector<double>& widths)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(218, 222, 228));
    for (double w : widths) {
        p.drawRoundedRect(QRectF(x, y, w, 10), 5, 5);
        y += 22;
    }
}

void drawApiKeyPage(QPainter& p, QSizeF s)
{
    // The size stretches the backgrounds, the side menu and the card, and moves the round picture
    // in the header; the remaining positions are fixed pixels that suit the 1024 by 558 entry in
    // the table. Later shapes cover earlier ones, so the order of the blocks is the stacking
    // order.
    const double width = s.width(), height = s.height();
    p.fillRect(QRectF(0, 0, width, height), QColor(238, 240, 244));

    // Window bar with an address field.
    p.fillRect(QRectF(0, 0, width, 46), QColor(58, 62, 70));
    const QColor dots[] = {QColor(236, 96, 88), QColor(244, 190, 80), QColor(96, 196, 100)};
    for (int i = 0; i < 3; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(dots[i]);
        p.drawEllipse(QPointF(22 + 20 * i, 23), 6, 6);
    }
    p.setBrush(QColor(250, 250, 252));
    p.drawRoundedRect(QRectF(100, 10, 560, 26), 13, 13);
    p.setPen(QColor(90, 96, 106));
    p.setFont(uiFont(14));
    p.drawText(QRectF(118, 10, 540, 26), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("/settings/password"));

    // Page header.
    p.fillRect(QRectF(0, 46, width, 64), QColor(255, 255, 255));
    // A one pixel rule on the last row of the header, which covers 46 to 110.
    p.fillRect(QRectF(0, 109, width, 1), QColor(214, 218, 224));
    p.setPen(QColor(40, 44, 52));
    p.setFont(uiFont(26, true));
    p.drawText(QRectF(28, 46, 600, 64), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Settings"));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(196, 204, 216));
    p.drawEllipse(QPointF(width - 44, 78), 17, 17);

    // Side menu with the page that holds the key.
    p.fillRect(QRectF(0, 110, 230, height - 110), QColor(247, 248, 250));
    p.fillRect(QRectF(229, 110, 1, height - 110), QColor(214, 218, 224));
    const QString items[] = {QStringLiteral("Profile"), QStringLiteral("Account"),
                             QStringLiteral("Password & API"), QStringLiteral("Notifications"),
                             QStringLiteral("Billing")};
    for (int i = 0; i < 5; ++i) {
        // Rows are 40 high at a pitch of 46; the highlighted third one covers 224 to 264. They are
        // 229 wide so that the highlight leaves the menu's separator line visible.
        const QRectF row(0, 132 + 46 * i, 229, 40);
        // Index of "Password & API" in items; it has to be changed together with that list.
        const bool current = i == 2;
        if (current) {
            p.fillRect(row, QColor(222, 234, 250));
            p.fillRect(QRectF(0, row.top(), 5, row.height()), QColor(38, 120, 220));
        }
        p.setPen(current ? QColor(24, 80, 160) : QColor(70, 76, 86));
        p.setFont(uiFont(17, current));
        p.drawText(row.adjusted(28, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, items[i]);
    }

    // The card with the password and the API key.
    const QRectF card(262, 134, width - 262 - 32, height - 134 - 28);
    // At 1024 by 558 the card spans 262 to 992 across and 134 to 530 down. Its contents are placed
    // relative to its top left corner and move with it.
    p.setPen(QPen(QColor(214, 218, 224), 1));
    p.setBrush(QColor(255, 255, 255));
    p.drawRoundedRect(card, 8, 8);
    p.setPen(QColor(40, 44, 52));
    p.setFont(uiFont(21, true));
    // With a point instead of a rectangle, drawText takes y as the text's baseline, so the letters
    // stand above this position.
    p.drawText(QPointF(card.left() + 30, card.top() + 44), QStringLiteral("Password & API"));
    p.setFont(uiFont(15, true));
    p.drawText(QPointF(card.left() + 30, card.top() + 88), QStringLiteral("Password"));
    drawPlaceholderLines(p, card.left() + 30, card.top() + 104, {300, 240});
    p.setPen(QPen(QColor(190, 196, 206), 1));
    p.setBrush(QColor(250, 251, 252));
    p.drawRoundedRect(QRectF(card.left() + 30, card.top() + 152, 200, 34), 5, 5);
    p.setPen(QColor(70, 76, 86));
    p.setFont(uiFont(14));
    p.drawText(QRectF(card.left() + 30, card.top() + 152, 200, 34), Qt::AlignCenter,
               QStringLiteral("Change password"));

    // The key: label, explanatory lines and the field.
    p.setPen(QColor(40, 44, 52));
    p.setFont(uiFont(19, true));
    p.drawText(QPointF(card.left() + 30, card.top() + 242), QStringLiteral("API key"));
    // Computed before it is drawn because the ring and the arrow are derived from it as well. Here
    // it covers 292 to 722 across and 392 to 436 down.
    const QRectF field(card.left() + 30, card.top() + 258, 430, 44);
    // These lines start at 458, below the field. The call changes pen and brush, so the field's
    // own are set after it.
    drawPlaceholderLines(p, card.left() + 30, card.top() + 324, {420, 360});
    p.setPen(QPen(QColor(150, 160, 176), 1.5));
    p.setBrush(QColor(246, 248, 251));
    p.drawRoundedRect(field, 6, 6);
    p.setPen(QColor(30, 34, 40));
    p.setFont(uiFont(18, false, true));
    p.drawText(field.adjusted(16, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("4f0c9a7e2b1d48e6a3c57f90d2e1b864"));

    // The red ring around the field and the arrow pointing at it.
    const QColor red(222, 32, 32);
    p.setPen(roundPen(red, 5));
    p.setBrush(Qt::NoBrush);
    // The ring extends 50 upwards to take in the label, whose baseline lies 16 above the field,
    // but just 12 downwards, which ends it at 448, short of the explanatory lines.
    p.drawRoundedRect(field.adjusted(-14, -50, 14, 12), 12, 12);
    // Ten pixels outside the ring, so that the arrow points at it without touching. The tail is
    // then at (976, 534), still inside the picture.
    const QPointF tip(field.right() + 24, field.center().y());
    const QPointF tail(tip.x() + 230, tip.y() + 120);
    // Unit vector from tail to tip; n is perpendicular to it and spreads the arrowhead.
    const QPointF d = (tip - tail) / std::hypot(tip.x() - tail.x(), tip.y() - tail.y());
    const QPointF n(-d.y(), d.x());
    p.setPen(roundPen(red, 12));
    // The shaft stops 30 before the tip while the head is 46 long. The two overlap by 16, and the
    // thick round end stays hidden inside the head instead of showing beyond its point.
    p.drawLine(tail, tip - d * 30);
    p.setPen(roundPen(red, 2));
    p.setBrush(red);
    p.drawPolygon(QPolygonF({tip, tip - d * 46 + n * 26, tip - d * 46 - n * 26}));
}

// ---------------------------------------------------------------------------------------------------------------
// The table of pictures: name, size and drawing.

struct Picture
{
    // Size of the image in pixels; main passes the same size to draw.
    QSize size;
    std::function<void(QPainter&, QSizeF)> draw;
};

// The keys are the exact, case-sensitive file names accepted on the command line. Assigning a name
// twice would silently replace the earlier drawing. The drawings outlive this function, so the
// lambdas capture by value.
std::map<QString, Picture> pictures()
{
    std::map<QString, Picture> table;
    const QSize cube(48, 48), panel(36, 36), renderMode(28, 28), playback(16, 16);

    table[QStringLiteral("Shape.png")] = {
        cube, [](QPainter& p, QSizeF s) { drawMeshSphere(p, s, MeshLook::Surface, 2, QColor()); }};
    table[QStringLiteral("ShapeAndColor.png")] = {
        cube, [](QPainter& p, QSizeF s) { drawMeshSphere(p, s, MeshLook::Colour, 2, QColor()); }};
    for (bool selected : {false, true}) {
        // Yields CubeGray.png and CubeGraySelected.png, and likewise for CubeColor.
        const QString suffix = selected ? QStringLiteral("Selected.png") : QStringLiteral(".png");
        table[QStringLiteral("CubeGray") + suffix] = {
            cube, [selected](QPainter& p, QSizeF s) { drawTypeCube(p, s, greyCubeInk(), selected); }};
        table[QStringLiteral("CubeColor") + suffix] = {
            cube, [selected](QPainter& p, QSizeF s) { drawTypeCube(p, s, colourCubeInk(), selected); }};
    }

    // The name part goes at the end of the file name; the empty one gives SizeSmallCube.png where
    // the second gives SizeSmallCubeBlack.png.
    const std::pair<QString, Ink> variants[] = {{QString(), plainInk()},
                                                {QStringLiteral("Black"), blackInk()},
                                                {QStringLiteral("White"), whiteInk()}};
    for (const auto& [variant, ink] : variants) {
        // A plain local for the lambdas to copy: before C++20 a structured binding cannot be
        // captured, and the loop's array is gone by the time the pictures are drawn. f, n and a
        // below exist for the same reason.
        const Ink inkCopy = ink;
        const std::pair<const char*, double> sizes[] = {{"Small", 0.4}, {"Normal", 0.64}, {"Large", 0.92}};
        for (const auto& [name, fraction] : sizes) {
            const double f = fraction;
            table[QStringLiteral("Size%1Cube%2.png").arg(QLatin1String(name), variant)] = {
                panel, [inkCopy, f](QPainter& p, QSizeF s) { drawSizeCube(p, s, inkCopy, f); }};
        }
        const std::pair<const char*, int> resolutions[] = {{"Low", 2}, {"Normal", 4}, {"High", 8}};
        for (const auto& [name, divisions] : resolutions) {
            const int n = divisions;
            table[QStringLiteral("Res%1Cube%2.png").arg(QLatin1String(name), variant)] = {
                panel, [inkCopy, n](QPainter& p, QSizeF s) { drawResolutionCube(p, s, inkCopy, n); }};
        }
        const std::pair<const char*, Axis> axes[] = {
            {"Horizontal", Axis::Horizontal}, {"Vertical", Axis::Vertical}, {"Depth", Axis::Depth}};
        for (const auto& [name, axis] : axes) {
            const Axis a = axis;
            table[QStringLiteral("VolumePosition%1%2.png").arg(QLatin1String(name), variant)] = {
                panel, [inkCopy, a](QPainter& p, QSizeF s) { drawPositionCube(p, s, inkCopy, a); }};
        }
    }

    // The dark wire has to stand out from grey faces, while the light one is drawn straight onto
    // the transparent background.
    const QColor lightWire(226, 226, 226), darkWire(40, 40, 40);
    // The 28 pixel pictures use one subdivision, 80 triangles, where the 48 pixel ones use two;
    // finer facets would blur together at this size.
    table[QStringLiteral("MeshColor.png")] = {
        renderMode, [](QPainter& p, QSizeF s) { drawMeshSphere(p, s, MeshLook::Colour, 1, QColor()); }};
    table[QStringLiteral("MeshSurface.png")] = {
        renderMode, [](QPainter& p, QSizeF s) { drawMeshSphere(p, s, MeshLook::Surface, 1, QColor()); }};
    table[QStringLiteral("MeshSurfaceWireframe.png")] = {
        renderMode,
        [darkWire](QPainter& p, QSizeF s) { drawMeshSphere(p, s, MeshLook::SurfaceWireframe, 1, darkWire); }};
    table[QStringLiteral("MeshWireframe.png")] = {renderMode, [lightWire](QPainter& p, QSizeF s) {
                                                      drawMeshSphere(p, s, MeshLook::Wireframe, 1, lightWire);
                                                  }};

    // These functions already have the signature of Picture::draw, so they need no lambda.
    table[QStringLiteral("Play.png")] = {playback, drawPlay};
    table[QStringLiteral("Pause.png")] = {playback, drawPause};
    table[QStringLiteral("Stop.png")] = {playback, drawStop};

    table[QStringLiteral("CheckBox.png")] = {QSize(11, 11), drawCheckMark};
    table[QStringLiteral("radio_checked.png")] = {
        QSize(13, 13), [](QPainter& p, QSizeF s) { drawRadio(p, s, Radio::Checked); }};
    table[QStringLiteral("radio_unchecked.png")] = {
        QSize(13, 13), [](QPainter& p, QSizeF s) { drawRadio(p, s, Radio::Unchecked); }};
    table[QStringLiteral("radio_disabled.png")] = {
        QSize(13, 13), [](QPainter& p, QSizeF s) { drawRadio(p, s, Radio::Disabled); }};
    table[QStringLiteral("arrow-up.png")] = {QSize(11, 11),
                                             [](QPainter& p, QSizeF s) { drawArrowHead(p, s, true); }};
    table[QStringLiteral("arrow-down.png")] = {QSize(11, 11),
                                               [](QPainter& p, QSizeF s) { drawArrowHead(p, s, false); }};
    table[QStringLiteral("DropUp.png")] = {playback, [](QPainter& p, QSizeF s) { drawChevron(p, s, true); }};
    table[QStringLiteral("DropDown.png")] = {playback,
                                             [](QPainter& p, QSizeF s) { drawChevron(p, s, false); }};

    // At 128 pixels the scale in drawLogo is exactly 1.
    table[QStringLiteral("Logo.png")] = {QSize(128, 128), drawLogo};
    table[QStringLiteral("SketchFabApi.png")] = {QSize(1024, 558), drawApiKeyPage};
    return table;
}

} // namespace

// Returns 2 for wrong usage, 1 if the folder or at least one picture failed and 0 when all the
// requested pictures were written.
int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: qx_picturegen OUTPUT_DIR NAME.png...\n");
        return 2;
    }
    // Text needs a GUI application; no display is needed to draw into images.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The constructor picks the platform plugin, so the variable has to be set before it. The
    // event loop is never started; the object just has to exist while text is drawn.
    QGuiApplication app(argc, argv);

    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath also creates missing parent folders.
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "%s: error: cannot create the folder\n", argv[1]);
        return 1;
    }
    const std::map<QString, Picture> table = pictures();
    int failures = 0;
    // A failed name is counted and the loop goes on, so one run reports all the problems and still
    // writes the other pictures.
    for (int i = 2; i < argc; ++i) {
        const QString name = QString::fromLocal8Bit(argv[i]);
        const auto it = table.find(name);
        if (it == table.end()) {
            std::fprintf(stderr, "qx_picturegen: error: no drawing for \"%s\"\n", argv[i]);
            ++failures;
            continue;
        }
        QImage image(it->second.size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialized pixels; whatever a drawing leaves untouched must be
        // transparent.
        image.fill(Qt::transparent);
        {
            // The inner block destroys the painter before the image is converted and saved, so
            // that drawing has finished by then. A new painter per picture also means that pens,
            // brushes or scales left behind by one drawing do not reach the next.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::TextAntialiasing);
            it->second.draw(painter, QSizeF(it->second.size));
        }
        const QString path = folder.filePath(name);
        // Painting uses premultiplied alpha, which QPainter handles efficiently, while PNG stores
        // colours unmultiplied, hence the conversion. save returns false when the file cannot be
        // written.
        if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
            std::fprintf(stderr, "%s: error: cannot write the picture\n", qPrintable(path));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
