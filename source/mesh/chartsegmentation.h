#pragma once
// Cutting a mesh into charts for the texture atlas, and the chart membership of vertices and
// corners that the atlas steps share.
//
// Face property "faceSubMeshIndex" (int): chart of the face, 0..n-1, numbered in the order in
// which the charts' lowest-numbered faces come. Vertex property "vertexSubMeshIndices"
// (std::vector<int>): the charts of the faces around the vertex, each once, in the order first
// met. Texture coordinate of vertex v in chart c: the "h:texcoords2D" value of chartHalfedge(v, c).

#include "mesh/trimesh.h"

#include <vector>

namespace Quendrix {

class Progress;

/// Sorts faces into 32 normal-direction classes, grows connected regions of one class, merges
/// regions whose mean normals are less than 60 degrees apart, folds regions of fewer than ten
/// faces into their largest neighbour, and leaves the chart of every face in "faceSubMeshIndex".
/// Requests and updates face normals; runs garbage_collection at the end. Progress goes from 0 to
/// 300 of 1000 (may be null). Returns the number of charts.
int segmentMesh(TriMesh& mesh, Progress* progress);

/// Direction class 0..31 of a face normal: eight 45-degree azimuth sectors counted from +x
/// around +z, plus eight times one of four 45-degree bands of the angle from +z. A zero-length or
/// not-a-number normal counts as +z.
int classifyNormal(const TriMesh::Normal& normal);

/// Renumbers the labels in the face property densely from 0 in order of first appearance (faces
/// in handle order, deleted faces skipped); returns the number of distinct labels.
int compactLabels(OpenMesh::FPropHandleT<int> labels, TriMesh& mesh);

/// Adds (or refills) the vertex property "vertexSubMeshIndices" from "faceSubMeshIndex".
void buildVertexChartLists(TriMesh& mesh);

/// The halfedge that points to vertex and lies in a face of chart; its "h:texcoords2D" value is
/// the vertex's coordinate in that chart. Logs "Invalid halfedge handle" and returns an invalid
/// handle when there is none or "faceSubMeshIndex" is missing.
TriMesh::HalfedgeHandle chartHalfedge(const TriMesh& mesh, TriMesh::VertexHandle vertex, int chart);

} // namespace Quendrix
