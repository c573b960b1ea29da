/*
 * Flattens one chart of a triangle mesh into 2D texture coordinates by a least-squares conformal
 * map. The chart's vertices get consecutive indices k, and the vertex list, the corner list and
 * the solver's value vector all share that order, with u at 2k and v at 2k+1. A planar projection
 * first writes starting coordinates to the mesh and chooses two vertices to pin. Two linear
 * equations per triangle are then solved with those pins held fixed, and the result is written
 * back and scaled into the unit square. Each step reads what the one before left in the mesh or
 * the members, so the order in computeLSCM matters.
 */
#include "mesh/lscm.h"

#include "core/logging.h"
#include "mesh/chartsegmentation.h"

#include <Eigen/Geometry>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <Eigen/SparseQR>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <sstream>

namespace Quendrix {

namespace {

using Row = std::vector<std::pair<int, double>>;

// Finds the face and vertex properties that hold chart membership. Both must already be on the
// mesh under these names; otherwise the result is false and the handles must not be used.
bool lookUpChartProperties(TriMesh* mesh, OpenMesh::FPropHandleT<int>& faceChart,
                           OpenMesh::VPropHandleT<std::vector<int>>& vertexCharts)
{
    return mesh->get_property_handle(faceChart, "faceSubMeshIndex") &&
           mesh->get_property_handle(vertexCharts, "vertexSubMeshIndices");
}

/// The triangle p0, p1, p2 in its own plane: z0 at the origin, z1 on the positive first axis.
void projectTriangle(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                     Eigen::Vector2d& z0, Eigen::Vector2d& z1, Eigen::Vector2d& z2)
{
    const Eigen::Vector3d e1 = p1 - p0;
    const Eigen::Vector3d e2 = p2 - p0;
    Eigen::Vector3d x = e1.normalized();
    // A sliver would give not-a-number axes and poison the whole chart's system; any frame
    // containing the points keeps its equations finite.
    if (!x.allFinite() || x.squaredNorm() == 0.0)
        x = Eigen::Vector3d::UnitX();
    // Because z comes from x × e2, the second coordinate of z2 is never negative beyond rounding.
    // For p0 = (0,0,0), p1 = (2,0,0), p2 = (1,0,3) this gives z = (0,-1,0) and y = (0,0,1), so z1
    // = (2,0) and z2 = (1,3).
    Eigen::Vector3d z = x.cross(e2).normalized();
    if (!z.allFinite() || z.squaredNorm() == 0.0) {
        // Collinear points leave the normal undefined, so any direction perpendicular to x will
        // do. The helper axis switches to Y once x lies close to the X axis, since a cross product
        // of near-parallel vectors would vanish again.
        z = x.cross(std::abs(x.x()) < 0.9 ? Eigen::Vector3d::UnitX() : Eigen::Vector3d::UnitY()).normalized();
    }
    const Eigen::Vector3d y = z.cross(x);
    z0 = Eigen::Vector2d(0.0, 0.0);
    z1 = Eigen::Vector2d(e1.norm(), 0.0);
    z2 = Eigen::Vector2d(e2.dot(x), e2.dot(y));
}

Eigen::Vector3d toDouble(const TriMesh::Point& p)
{
    return Eigen::Vector3d(p[0], p[1], p[2]);
}

} // namespace

LscmChart::LscmChart(TriMesh* mesh, int chart) : m_mesh(mesh), m_chart(chart) {}

// Takes the chart's vertices and faces from the caller, so collectChart does not scan the whole
// mesh. The order of the vertex list becomes the solver's numbering.
LscmChart::LscmChart(TriMesh* mesh, int chart, std::vector<TriMesh::VertexHandle> vertices,
                     std::vector<TriMesh::FaceHandle> faces)
    : m_mesh(mesh), m_chart(chart), m_listsGiven(true), m_vertices(std::move(vertices)),
      m_faces(std::move(faces))
{
}

void LscmChart::log(Level level, const std::string& text)
{
    // While deferred, lines are queued in call order and reach the logger only through flushLog.
    if (m_deferred) {
        m_pendingLog.emplace_back(level, text);
        return;
    }
    switch (level) {
    case Level::Info:
        LOG4CXX_INFO(getLogger(), text);
        break;
    case Level::Warn:
        LOG4CXX_WARN(getLogger(), text);
        break;
    case Level::Error:
        LOG4CXX_ERROR(getLogger(), text);
        break;
    }
}

void LscmChart::flushLog()
{
    const bool deferred = m_deferred;
    // Deferral must be off during the replay; otherwise log would append to the very list being
    // iterated. The earlier setting is put back afterwards.
    m_deferred = false;
    for (const auto& line : m_pendingLog)
        log(line.first, line.second);
    m_pendingLog.clear();
    m_deferred = deferred;
}

// Builds the lists, the map from mesh vertex index to k, and one halfedge per vertex that carries
// its texture coordinate in this chart. The work is done once: after a success later calls return
// at once, so changes to the chart's membership are not picked up. The mesh properties are
// required even when the lists were given.
bool LscmChart::collectChart()
{
    if (m_collected)
        return true;
    OpenMesh::FPropHandleT<int> faceChart;
    OpenMesh::VPropHandleT<std::vector<int>> vertexCharts;
    if (!lookUpChartProperties(m_mesh, faceChart, vertexCharts))
        return false;

    if (!m_listsGiven) {
        m_vertices.clear();
        m_faces.clear();
        for (TriMesh::VertexHandle v : m_mesh->vertices()) {
            const std::vector<int>& charts = m_mesh->property(vertexCharts, v);
            // A vertex on a seam can belong to several charts, hence a list per vertex, whereas a
            // face has exactly one chart index.
            if (std::find(charts.begin(), charts.end(), m_chart) != charts.end())
                m_vertices.push_back(v);
        }
        for (TriMesh::FaceHandle f : m_mesh->faces())
            if (m_mesh->property(faceChart, f) == m_chart)
                m_faces.push_back(f);
    }
    m_vertexMap.clear();
    m_vertexMap.reserve(m_vertices.size());
    m_corners.resize(m_vertices.size());
    for (size_t k = 0; k < m_vertices.size(); ++k) {
        m_vertexMap[m_vertices[k].idx()] = int(k);
        m_corners[k] = chartHalfedge(*m_mesh, m_vertices[k], m_chart);
    }
    m_collected = true;
    return true;
}

// Projects the chart along its thinnest bounding-box axis to get starting coordinates, and picks
// the pins from them. The coordinates of the two pins survive into the solution as its boundary
// values.
void LscmChart::initialProjection()
{
    if (!m_mesh->has_halfedge_texcoords2D())
        m_mesh->request_halfedge_texcoords2D();
    if (!collectChart()) {
        log(Level::Error, "LSCM mesh is missing required property");
        return;
    }

    Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::max());
    Eigen::Vector3d hi = Eigen::Vector3d::Constant(-std::numeric_limits<double>::max());
    for (TriMesh::VertexHandle v : m_vertices) {
        const Eigen::Vector3d p = toDouble(m_mesh->point(v));
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    const double dx = hi.x() - lo.x(), dy = hi.y() - lo.y(), dz = hi.z() - lo.z();

    // Drop the axis of smallest extent; of the other two the larger (the later on a tie) is u.
    Eigen::Vector3d U = Eigen::Vector3d::UnitX(), V = Eigen::Vector3d::UnitY();
    auto pick = [&U, &V](int a, double da, int b, double db) {
        const int uAxis = da > db ? a : b;
        const int vAxis = da > db ? b : a;
        U = Eigen::Vector3d::Unit(uAxis);
        V = Eigen::Vector3d::Unit(vAxis);
    };
    // With extents 4, 1 and 9 the second branch applies: y is dropped, z becomes u and x becomes
    // v.
    if (dx <= dy && dx <= dz) {
        pick(1, dy, 2, dz);
    } else if (dy <= dx && dy <= dz) {
        pick(0, dx, 2, dz);
    } else if (dz <= dx && dz <= dy) {
        pick(0, dx, 1, dy);
    } else {
        // Reached only when a NaN extent makes the comparisons fail; U and V then keep their X and
        // Y defaults.
        log(Level::Info, "ran out of ideas");
        for (double d : {dx, dy, dz}) {
            std::ostringstream s;
            s << d;
            log(Level::Info, s.str());
        }
    }

    int first = -1, second = -1;
    double minU = 0.0, maxU = 0.0;
    for (size_t k = 0; k < m_vertices.size(); ++k) {
        const Eigen::Vector3d p = toDouble(m_mesh->point(m_vertices[k]));
        const double u = p.dot(U), v = p.dot(V);
        if (m_corners[k].is_valid())
            m_mesh->set_texcoord2D(m_corners[k], TriMesh::TexCoord2D(float(u), float(v)));
        // The pins are the vertices of smallest and largest u, which sets them far apart along the
        // chart's longest extent. Strict comparisons keep the earliest vertex on a tie.
        if (first < 0 || u < minU) {
            first = int(k);
            minU = u;
        }
        if (second < 0 || u > maxU) {
            second = int(k);
            maxU = u;
        }
    }
    m_firstPin = first;
    m_secondPin = second;
    // Both indices agree when all u are equal, as with a single vertex, or when the chart is empty
    // and both stay -1.
    if (first == second) {
        std::ostringstream s;
        s << first;
        log(Level::Info, s.str());
    }
}

// Reads the projected coordinates back from the mesh, so initialProjection must have run. Vertices
// without a valid corner start at zero. Locking u and v of two distinct pins fixes four unknowns,
// exactly the translation, rotation and uniform scale that the conformal equations leave open.
void LscmChart::meshToSolver(std::vector<double>& values, std::vector<char>& locked) const
{
    const size_t n = m_vertices.size();
    values.assign(2 * n, 0.0);
    locked.assign(2 * n, 0);
    for (size_t k = 0; k < n; ++k) {
        if (!m_corners[k].is_valid())
            continue;
        const TriMesh::TexCoord2D& t = m_mesh->texcoord2D(m_corners[k]);
        values[2 * k] = t[0];
        values[2 * k + 1] = t[1];
    }
    for (int pin : {m_firstPin, m_secondPin}) {
        if (pin >= 0 && size_t(pin) < n) {
            locked[2 * size_t(pin)] = 1;
            locked[2 * size_t(pin) + 1] = 1;
        }
    }
}

void LscmChart::setupConformalRelations(std::vector<Row>& rows) const
{
    rows.reserve(2 * m_faces.size());
    for (TriMesh::FaceHandle f : m_faces) {
        // Reading the status relies on the mesh carrying face status.
        if (m_mesh->status(f).deleted())
            continue;
        const TriMesh::HalfedgeHandle h0 = m_mesh->halfedge_handle(f);
        const TriMesh::HalfedgeHandle h1 = m_mesh->next_halfedge_handle(h0);
        const TriMesh::HalfedgeHandle h2 = m_mesh->next_halfedge_handle(h1);
        addTriangleRelations(m_mesh->to_vertex_handle(h0), m_mesh->to_vertex_handle(h1),
                             m_mesh->to_vertex_handle(h2), rows);
    }
}

void LscmChart::addTriangleRelations(TriMesh::VertexHandle A, TriMesh::VertexHandle B,
                                     TriMesh::VertexHandle C, std::vector<Row>& rows) const
{
    // A triangle with a corner outside the chart's vertex list has no unknowns for it and
    // contributes no equations.
    const auto ia = m_vertexMap.find(A.idx()), ib = m_vertexMap.find(B.idx()), ic = m_vertexMap.find(C.idx());
    if (ia == m_vertexMap.end() || ib == m_vertexMap.end() || ic == m_vertexMap.end())
        return;
    Eigen::Vector2d z0, z1, z2;
    projectTriangle(toDouble(m_mesh->point(A)), toDouble(m_mesh->point(B)), toDouble(m_mesh->point(C)), z0,
                    z1, z2);
    const double a = z1.x() - z0.x(), b = z1.y() - z0.y();
    const double c = z2.x() - z0.x(), d = z2.y() - z0.y();
    const int uA = 2 * ia->second, vA = uA + 1;
    const int uB = 2 * ib->second, vB = uB + 1;
    const int uC = 2 * ic->second, vC = uC + 1;
    // The rows are the real and imaginary parts of a(C − A) = (c + id)(B − A), with the texture
    // points as complex numbers: the texture triangle must be a rotated and scaled copy of the
    // flat one. Terms in b for the third corner are absent because projectTriangle puts z1 on the
    // first axis, making b zero. For a = 1, c = 0, d = 1 and A = (0,0), B = (1,0), they give C =
    // (0,1).
    rows.push_back({{uA, c - a}, {vA, b - d}, {uB, -c}, {vB, d}, {uC, a}});
    rows.push_back({{uA, d - b}, {vA, c - a}, {uB, -d}, {vB, -c}, {vC, a}});
}

// Solves for the unlocked values in the least-squares sense. On failure it returns false with
// values unchanged, since they are written only at the end.
bool LscmChart::solve(const std::vector<Row>& rows, std::vector<double>& values,
                      const std::vector<char>& locked) const
{
    using SpMat = Eigen::SparseMatrix<double>;
    // Free unknowns are renumbered without gaps; -1 marks a locked one, which gets no matrix
    // column.
    std::vector<int> column(values.size(), -1);
    int freeCount = 0;
    for (size_t i = 0; i < values.size(); ++i)
        if (!locked[i])
            column[i] = freeCount++;
    if (freeCount == 0)
        return true;

    // Rows are homogeneous; the pinned values move to the right-hand side.
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(rows.size() * 5);
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(Eigen::Index(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        for (const auto& entry : rows[r]) {
            const int col = column[size_t(entry.first)];
            if (col >= 0)
                triplets.emplace_back(int(r), col, entry.second);
            else
                rhs[Eigen::Index(r)] -= entry.second * values[size_t(entry.first)];
        }
    }
    SpMat A(Eigen::Index(rows.size()), freeCount);
    A.setFromTriplets(triplets.begin(), triplets.end());
    A.makeCompressed();

    // Normal equations with a sparse Cholesky factorisation: by far the fastest on real charts;
    // a QR of the rectangular system takes over when that factorisation breaks down.
    Eigen::VectorXd x;
    bool ok = false;
    {
        const SpMat normal = SpMat(A.transpose() * A);
        Eigen::SimplicialLDLT<SpMat> ldlt(normal);
        if (ldlt.info() == Eigen::Success) {
            x = ldlt.solve(A.transpose() * rhs);
            // A nearly singular matrix can factorise and still yield infinities or NaN, so the
            // result is checked as well as the status.
            ok = ldlt.info() == Eigen::Success && x.allFinite();
        }
    }
    if (!ok) {
        Eigen::SparseQR<SpMat, Eigen::COLAMDOrdering<int>> qr(A);
        if (qr.info() != Eigen::Success)
            return false;
        x = qr.solve(rhs);
        if (qr.info() != Eigen::Success)
            return false;
    }
    for (size_t i = 0; i < values.size(); ++i)
        if (column[i] >= 0)
            values[i] = x[column[i]];
    return true;
}

void LscmChart::solverToMesh(const std::vector<double>& values)
{
    for (size_t k = 0; k < m_vertices.size(); ++k) {
        const float u = float(values[2 * k]);
        const float v = float(values[2 * k + 1]);
        if (std::isnan(u) || std::isnan(v))
            log(Level::Error, "NaN in LSCM solverToMesh!");
        if (m_corners[k].is_valid())
            m_mesh->set_texcoord2D(m_corners[k], TriMesh::TexCoord2D(u, v));
    }
}

// Shifts the chart to the origin and divides both axes by the larger extent, keeping the aspect
// ratio. Bounds (2,1) to (6,3) give a scale of 0.25, so (6,3) becomes (1, 0.5).
void LscmChart::normalize()
{
    float minU = FLT_MAX, minV = FLT_MAX, maxU = -FLT_MAX, maxV = -FLT_MAX;
    auto coordinate = [this](size_t k) {
        // NaN stands for a vertex without a corner, which keeps it out of the bounds below.
        return m_corners[k].is_valid() ? m_mesh->texcoord2D(m_corners[k])
                                       : TriMesh::TexCoord2D(std::nanf(""), std::nanf(""));
    };
    for (size_t k = 0; k < m_vertices.size(); ++k) {
        const TriMesh::TexCoord2D t = coordinate(k);
        if (std::isnan(t[0]) || std::isnan(t[1]))
            continue;
        minU = std::min(minU, t[0]);
        minV = std::min(minV, t[1]);
        maxU = std::max(maxU, t[0]);
        maxV = std::max(maxV, t[1]);
    }
    float du = maxU - minU, dv = maxV - minV;
    // Widening the maxima avoids dividing by zero when the chart has collapsed to a point. If all
    // coordinates are (0,0), the scale becomes about 838861 and every point still maps to (0,0).
    if (std::max(du, dv) <= 1.1920929e-6f) {
        maxU = float(double(maxU) + 1.1920928955078125e-6);
        maxV = float(double(maxV) + 1.1920928955078125e-6);
        std::ostringstream s;
        s << "LSCM encountered degenerate texture coords, trying to adapt result for component " << m_chart;
        log(Level::Warn, s.str());
    }
    du = maxU - minU;
    dv = maxV - minV;
    const double scale = 1.0 / double(std::max(du, dv));
    if (!std::isfinite(scale)) {
        std::ostringstream component, used, hiLine, loLine;
        component << "Component " << m_chart;
        used << "Number of vertices used: " << m_vertices.size();
        hiLine << "Max: " << maxU << " " << maxV;
        loLine << "Min: " << minU << " " << minV;
        log(Level::Error, "Really bad scale!");
        log(Level::Error, component.str());
        log(Level::Error, used.str());
        log(Level::Error, hiLine.str());
        log(Level::Error, loLine.str());
    }
    for (size_t k = 0; k < m_vertices.size(); ++k) {
        const TriMesh::TexCoord2D t = coordinate(k);
        if (std::isnan(t[0]) || std::isnan(t[1]))
            log(Level::Error, "bad tex coord");
    }
    for (size_t k = 0; k < m_vertices.size(); ++k) {
        if (!m_corners[k].is_valid())
            continue;
        const TriMesh::TexCoord2D t = coordinate(k);
        if (std::isnan(t[0]) || std::isnan(t[1]))
            log(Level::Error, "bad tex coord before calc");
        const TriMesh::TexCoord2D r(float((t[0] - minU) * scale), float((t[1] - minV) * scale));
        if (std::isnan(r[0]) || std::isnan(r[1])) {
            std::ostringstream values, lo, sc;
            values << r[0] << " " << r[1];
            lo << minU << " " << minV;
            sc << scale;
            log(Level::Error, "bad tex coord after calc");
            log(Level::Error, values.str());
            log(Level::Error, lo.str());
            log(Level::Error, sc.str());
        }
        m_mesh->set_texcoord2D(m_corners[k], r);
    }
}

bool LscmChart::computeLSCM()
{
    if (!m_mesh->has_halfedge_texcoords2D())
        m_mesh->request_halfedge_texcoords2D();
    if (!collectChart())
        return false;

    // Its own collectChart call returns at once here, because the chart has just been collected.
    initialProjection();

    std::vector<double> values;
    std::vector<char> locked;
    meshToSolver(values, locked);
    std::vector<Row> rows;
    setupConformalRelations(rows);

    const bool ok = solve(rows, values, locked);
    if (ok) {
        solverToMesh(values);
        normalize();
    } else {
        // After a failed solve the mesh keeps the planar projection, not scaled to the unit
        // square.
        log(Level::Error, "UV unwrapping failed");
    }
    return ok;
}

} // namespace Quendrix
