#pragma once
// A scan for the benches to work on: any PLY file through OpenMesh's reader, as the application's
// mesh in millimetres with vertex normals. Include it first: OpenMesh's reader must come before
// any mesh kernel.

#include "mesh/trimeshio.h"

#include "core/mesh.h"
#include "mesh/meshconversion.h"
#include "mesh/meshnormals.h"

#include <QFileInfo>
#include <QString>

#include <Eigen/Core>

#include <memory>
#include <string>

namespace QxBench {

/// The mesh of the PLY file at path, with its vertex colours when the file has them and vertex
/// normals (the file's when it has them, computed otherwise). A mesh less than 100 across is taken
/// to be in metres, as scans are exchanged, and scaled to the millimetres the views work in;
/// scaledFromMetres, when given, tells whether it was. Null when the file is missing or cannot be
/// read.
inline std::unique_ptr<Quendrix::Mesh> readScanMesh(const std::string& path, bool* scaledFromMetres = nullptr)
{
    if (scaledFromMetres)
        *scaledFromMetres = false;
    Quendrix::TriMesh tri;
    tri.request_vertex_colors();
    tri.request_vertex_normals();
    OpenMesh::IO::Options options = OpenMesh::IO::Options::VertexColor | OpenMesh::IO::Options::VertexNormal;
    if (!QFileInfo::exists(QString::fromStdString(path)) || !OpenMesh::IO::read_mesh(tri, path, options))
        return nullptr;
    if (!options.check(OpenMesh::IO::Options::VertexColor))
        tri.release_vertex_colors();
    if (!options.check(OpenMesh::IO::Options::VertexNormal))
        tri.release_vertex_normals();
    std::unique_ptr<Quendrix::Mesh> mesh(Quendrix::triMeshToMesh(&tri));
    if (!mesh)
        return nullptr;
    if (mesh->normals.size() != mesh->vertices.size())
        Quendrix::computeNormals(*mesh);
    if (mesh->bboxExtent.maxCoeff() < 100.0) {
        for (Eigen::Vector3d& v : mesh->vertices)
            v *= 1000.0;
        mesh->updateBoundingBox();
        if (scaledFromMetres)
            *scaledFromMetres = true;
    }
    return mesh;
}

} // namespace QxBench
