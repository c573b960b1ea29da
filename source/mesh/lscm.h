#pragma once
// Least-squares conformal flattening of one chart of a segmented mesh into the unit square.

#include "mesh/trimesh.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quendrix {

/// Flattens the faces of one chart ("faceSubMeshIndex" equal to the chart) into the plane and
/// writes the result into the "h:texcoords2D" value of each chart vertex's representative
/// halfedge (chartHalfedge). Every triangle asks its image to be a similarity of its 3-D shape;
/// the vertices with the smallest and the largest projected u are pinned to their projection.
/// Charts touch disjoint halfedges, so several charts of one mesh may be flattened at once
/// once the mesh has its halfedge texture coordinates.
class LscmChart
{
  public:
    LscmChart(TriMesh* mesh, int chart);
    /// As above with the chart's vertices and faces given, each list in handle order (what the
    /// constructor above finds by scanning the mesh), so that many charts need not each scan it.
    LscmChart(TriMesh* mesh, int chart, std::vector<TriMesh::VertexHandle> vertices,
              std::vector<TriMesh::FaceHandle> faces);

    LscmChart(const LscmChart&) = delete;
    LscmChart& operator=(const LscmChart&) = delete;

    /// True when the linear solve succeeded (also when the result had to be widened or was
    /// reported as bad); false when "faceSubMeshIndex" or "vertexSubMeshIndices" is missing or the
    /// solve failed, the coordinates then being the planar projection.
    bool computeLSCM();

    /// First coordinates: the chart's points projected onto the two axes of largest extent
    /// (the larger one becomes u); chooses the pins. Fills the vertex map first if needed.
    void initialProjection();

    int firstPin() const { return m_firstPin; }
    int secondPin() const { return m_secondPin; }
    /// Number of chart vertices (after computeLSCM or initialProjection).
    int vertexCount() const { return int(m_vertices.size()); }

    /// With deferred set, log lines are kept in order instead of written, until flushLog; lets a
    /// caller flattening charts on several threads report them in chart order.
    void setDeferredLogging(bool deferred) { m_deferred = deferred; }
    void flushLog();

  private:
    enum class Level { Info, Warn, Error };

    bool collectChart();
    void meshToSolver(std::vector<double>& values, std::vector<char>& locked) const;
    void setupConformalRelations(std::vector<std::vector<std::pair<int, double>>>& rows) const;
    void addTriangleRelations(TriMesh::VertexHandle a, TriMesh::VertexHandle b, TriMesh::VertexHandle c,
                              std::vector<std::vector<std::pair<int, double>>>& rows) const;
    bool solve(const std::vector<std::vector<std::pair<int, double>>>& rows, std::vector<double>& values,
               const std::vector<char>& locked) const;
    void solverToMesh(const std::vector<double>& values);
    void normalize();
    void log(Level level, const std::string& text);

    TriMesh* m_mesh;
    int m_chart;
    bool m_listsGiven = false;
    bool m_collected = false;
    std::vector<TriMesh::VertexHandle> m_vertices;
    std::vector<TriMesh::FaceHandle> m_faces;
    std::vector<TriMesh::HalfedgeHandle> m_corners; ///< representative halfedge per chart vertex
    std::unordered_map<int, int> m_vertexMap;       ///< vertex handle -> position among the chart's vertices
    int m_firstPin = 0;
    int m_secondPin = 0;
    bool m_deferred = false;
    std::vector<std::pair<Level, std::string>> m_pendingLog;
};

} // namespace Quendrix
