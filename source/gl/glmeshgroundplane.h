#pragma once
// A square grid under the mesh of a mesh object: the floor for aligning a model by hand.

#include "gl/glannotation.h"

namespace Quendrix {

class GlMesh;

class GlMeshGroundPlane : public GlAnnotation
{
  public:
    /// The mesh object it lies under (not owned; may be given later).
    explicit GlMeshGroundPlane(GlMesh* meshObject = nullptr);
    ~GlMeshGroundPlane() override;

    /// 21 + 21 translucent grey lines at the largest y of the mesh's box, 2 * max(extent x,
    /// extent z) wide, centred under the box, in the current modelview. Nothing without a mesh.
    void draw() override;
    std::string typeName() const override;

    void setMeshObject(GlMesh* meshObject) { m_meshObject = meshObject; }
    GlMesh* getMeshObject() const { return m_meshObject; }

  private:
    GlMesh* m_meshObject = nullptr;
};

} // namespace Quendrix
