#pragma once
// What the two mesh render objects share: render mode, two-sided materials, transparency and
// the wireframe, with their configuration keys, their uniforms, the GL buffers of the uploaded
// mesh and the drawing passes.

#include <GL/glew.h>

#include "gl/glannotation.h"
#include "gl/glbuffer.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Quendrix {

class GlProgram;
class GlVertexArray;
class Properties;

struct GlMaterial
{
    Eigen::Vector3f ambient{1.0f, 1.0f, 1.0f};
    Eigen::Vector3f diffuse{1.0f, 1.0f, 1.0f};
    Eigen::Vector3f specular{0.2f, 0.2f, 0.2f};
    float shininess = 50.0f;
};

struct GlMeshStyle
{
    /// Specular colour the configuration writes as default for both sides.
    explicit GlMeshStyle(const Eigen::Vector3f& defaultSpecular);

    /// "renderMode", "materialModeFront", "materialModeBack", "lightingEnabled", the eight
    /// material keys, "wireframeColor", "wireframeWidth", "wireframeMaterialMode", "lineColor"
    /// and "lineWidth" (the plane-cut line width). Missing keys keep their fields.
    void configure(const Properties* properties);
    void configuration(Properties* properties) const;

    /// Everything from "lightingEnabled" on (light at lightPosition, blending when alpha < 1,
    /// alpha, modes, materials). The program is in use.
    void setSurfaceUniforms(GlProgram& program, const Eigen::Vector4f& lightPosition) const;
    /// The surface pass (render modes 0 and 1) and the wireframe pass (1 and 2) over the vertex
    /// array's triangles; offsetFill pushes the surface back (glPolygonOffset(1, 250)). Switches
    /// blending off again when alpha < 1. Without vertex colours (hasColors false) every vertex
    /// takes the material colours, whatever the material modes ask for.
    void drawPasses(GlProgram& program, const GlVertexArray& vertexArray, bool offsetFill,
                    bool hasColors) const;

    Eigen::Vector3f defaultSpecular;
    int renderMode = 0; ///< 0 surface, 1 surface and wireframe, 2 wireframe only
    int materialModeFront = 0;
    int materialModeBack = 0;
    float alpha = 1.0f;
    bool lightingEnabled = true;
    GlMaterial front;
    GlMaterial back;
    Eigen::Vector4f wireframeColor{1.0f, 1.0f, 1.0f, 1.0f};
    float wireframeWidth = 1.0f;
    int wireframeMaterialMode = 0;
    Eigen::Vector4f lineColor{1.0f, 1.0f, 1.0f, 1.0f};
    float lineWidth = 1.0f; ///< plane-cut line width
};

/// Base of GlMesh and GlTriMesh: the surface program ("Mesh3DFS"/"Mesh3DVS"), an optional
/// external program, the style with its setters, and the buffers of the uploaded mesh.
class GlStyledMesh : public Gl3DObject
{
  public:
    ~GlStyledMesh() override;

    /// The annotation keys, then the style keys ("lineWidth" also sets the plane-cut width).
    void configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;
    /// Ambient, diffuse and specular of both sides, and the annotation colour.
    void setColor(const Eigen::Vector3d& color) override;
    /// The plane-cut line width; getLineWidth keeps answering the annotation's own.
    void setLineWidth(float width) override;

    virtual void setRenderMode(int mode);
    virtual int getRenderMode() const;
    virtual void setLightingEnabled(bool enabled);
    /// Both sides (through the two virtual setters).
    virtual void setShininess(float shininess);
    virtual void setShininessFront(float shininess);
    virtual void setShininessBack(float shininess);
    /// Both sides: 0 material colours, 1 vertex colours, 3 the external program when one is set.
    virtual void setMaterialMode(int mode);
    virtual void setMaterialModeFront(int mode);
    virtual void setMaterialModeBack(int mode);
    virtual int getMaterialModeFront() const;
    virtual int getMaterialModeBack() const;
    virtual void setMaterial(const Eigen::Vector3f& ambient, const Eigen::Vector3f& diffuse,
                             const Eigen::Vector3f& specular, float shininess);
    virtual void setMaterialFront(const Eigen::Vector3f& ambient, const Eigen::Vector3f& diffuse,
                                  const Eigen::Vector3f& specular, float shininess);
    virtual void setMaterialBack(const Eigen::Vector3f& ambient, const Eigen::Vector3f& diffuse,
                                 const Eigen::Vector3f& specular, float shininess);
    virtual void setAlpha(float alpha);
    /// Stored and configured; the draw does not apply it.
    virtual void setWireframeWidth(float width);
    virtual Eigen::Vector4f getWireframeColor() const;
    virtual void setWireframeColor(const Eigen::Vector4f& color);
    virtual void setWireframeMaterialMode(int mode);
    virtual void setLineColor(const Eigen::Vector4f& color);
    /// A program (not owned) drawn with instead of the surface program while a material mode
    /// is 3; null for none.
    virtual void setProgram(GlProgram* program);

    GlProgram* getProgram() const { return m_externalProgram; }
    GlProgram* surfaceProgram() const { return m_surfaceProgram.get(); }
    const GlMeshStyle& style() const { return m_style; }
    /// The GL objects of the uploaded mesh (null before the first upload).
    const GlVertexBuffer* vertexBuffer() const { return m_vertexBuffer.get(); }
    const GlIndexBuffer* indexBuffer() const { return m_indexBuffer.get(); }
    const GlVertexArray* vertexArray() const { return m_vertexArray.get(); }

  protected:
    /// Builds the surface program (GL context current).
    explicit GlStyledMesh(const Eigen::Vector3f& defaultSpecular);

    /// Fills the buffers (created when missing) and wires them to the vertex array. Lighting
    /// becomes on exactly when there is one normal per vertex.
    void uploadArrays(const std::vector<Eigen::Vector3f>& positions,
                      const std::vector<Eigen::Vector3f>& normals, const std::vector<Eigen::Vector3f>& colors,
                      const std::vector<Eigen::Vector3f>& texCoords,
                      const std::vector<GlIndexBuffer::Triangle>& triangles);
    bool hasBuffers() const { return m_vertexBuffer && m_indexBuffer && m_vertexArray; }
    /// Buffers holding at least one triangle (an emptied mesh leaves the vertex array as it was).
    bool hasGeometry() const { return hasBuffers() && m_indexBuffer->indexCount() > 0; }
    /// The external program while a material mode is 3 and one is set, else the surface program.
    GlProgram& activeProgram() const;

    std::unique_ptr<GlProgram> m_surfaceProgram;
    GlProgram* m_externalProgram = nullptr;
    std::unique_ptr<GlVertexBuffer> m_vertexBuffer;
    std::unique_ptr<GlIndexBuffer> m_indexBuffer;
    std::unique_ptr<GlVertexArray> m_vertexArray;
    GlMeshStyle m_style;
    /// The uploaded mesh has one colour per vertex.
    bool m_hasColors = false;
};

} // namespace Quendrix
