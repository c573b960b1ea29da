#pragma once
// The benches' large generated model: a closed, coloured sphere. Needs tests/common as include folder.

#include "meshshapes.h"

#include "core/mesh.h"
#include "mesh/meshnormals.h"

#include <Eigen/Core>

#include <memory>

namespace QxBench {

/// A closed sphere of radius 500 mm coloured by position, with vertex normals (subdivisions 8 gives
/// 1.3 M faces).
inline std::unique_ptr<Quendrix::Mesh> coloredSphere(int subdivisions)
{
    auto mesh =
        std::make_unique<Quendrix::Mesh>(QxTest::icosphere(Eigen::Vector3d::Zero(), 500.0, subdivisions));
    for (const Eigen::Vector3d& p : mesh->vertices)
        mesh->colors.push_back((p / 1000.0).array() + 0.5);
    mesh->colorIndices = mesh->faces;
    Quendrix::computeNormals(*mesh);
    return mesh;
}

} // namespace QxBench
