#pragma once
// Draws a half-edge TriMesh like GlMesh draws a Mesh (previews of the mesh tools), plus an
// optional pass that colours faces by an int face property "label_property".

#include "gl/glmeshstyle.h"

namespace Quendrix {

class TriMesh;

class GlTriMesh : public GlStyledMesh
{
  public:
    /// Builds the surface program (GL context current); no mesh yet. "specularFront" and
    /// "specularBack" default to (1, 1, 1) here.
    GlTriMesh();
    /// Deletes the GL buffers and the surface program; never the mesh or the external program.
    ~GlTriMesh() override;

    /// Like GlMesh, lit from the eye in world space, the surface pushed back, then the labels.
    void draw() override;
    /// "TriMesh".
    std::string typeName() const override;

    /// Always (0, 0, 0).
    Eigen::Vector3d getCenter() const override;
    /// Always (1, 1, 1).
    Eigen::Vector3d getExtent() const override;

    /// Stores the mesh (not owned: its owner deletes it after taking it out here) and uploads
    /// it; a mesh with vertex colours switches both material modes to 1.
    virtual void setMesh(TriMesh* mesh);
    TriMesh* getMesh() const { return m_mesh; }

    /// Colour of a normalised label: jet(0) = (0, 0, 0.5), jet(0.5) = (0.5, 1, 0.5),
    /// jet(1) = (0.5, 0, 0).
    static Eigen::Vector3f jet(float x);

  private:
    void upload();
    void drawLabels() const;

    TriMesh* m_mesh = nullptr;
};

} // namespace Quendrix
