#pragma once
// Draws one Mesh record: two-sided materials, a light at the eye, vertex colours,
// transparency, wireframe, and for the slice views the mesh's cut with a plane.

#include "gl/glmeshstyle.h"

#include <memory>

namespace Quendrix {

class Mesh;
class SlicePlane;

class GlMesh : public GlStyledMesh
{
  public:
    /// Builds the surface and plane-cut programs (GL context current); no mesh yet.
    GlMesh();
    /// Deletes the GL buffers and both own programs; never the mesh or the external program.
    ~GlMesh() override;

    void draw() override;
    std::string typeName() const override;

    /// Centre and extent of the mesh's stored box; zero without mesh.
    Eigen::Vector3d getCenter() const override;
    Eigen::Vector3d getExtent() const override;

    /// Stores the mesh (not owned) and uploads it; a mesh with colour index triples switches
    /// both material modes to 1. A null or invalid mesh uploads nothing: the earlier geometry
    /// stays. The mesh is not watched: call again after changing it.
    virtual void setMesh(Mesh* mesh);
    /// The mesh's cut with the plane as lines in the line colour (mesh coordinates, without the
    /// object matrix).
    virtual void drawPlaneCut(const SlicePlane& plane);

    Mesh* getMesh() const { return m_mesh; }
    GlProgram* planeCutProgram() const { return m_planeCutProgram.get(); }

  private:
    void upload();
    bool canDraw() const;

    Mesh* m_mesh = nullptr;
    std::unique_ptr<GlProgram> m_planeCutProgram;
};

} // namespace Quendrix
