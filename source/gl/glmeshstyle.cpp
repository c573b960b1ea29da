/*
 * Keeps the look of a surface mesh, stores it in and reads it from properties, and turns it into
 * shader uniforms and GL state. Changes to m_style reach OpenGL at the next draw, where
 * setSurfaceUniforms comes first and drawPasses second. These two belong together, as the first
 * switches blending on for a transparent mesh and the second switches it off. uploadArrays fills
 * the buffers and decides from the array sizes whether lighting and vertex colours are used.
 */
#include "gl/glmeshstyle.h"

#include "gl/configread.h"

#include "gl/glerror.h"
#include "gl/glprogram.h"
#include "gl/glvertexarray.h"

#include "core/properties.h"

namespace Quendrix {

namespace {

const Eigen::Vector3f kWhite3(1.0f, 1.0f, 1.0f);
const Eigen::Vector4f kWhite4(1.0f, 1.0f, 1.0f, 1.0f);

// The side ends the key, so "Front" reads ambientFront, diffuseFront, specularFront and
// shininessFront. writeMaterial builds the same keys; a name changed in one place alone would lose
// saved settings.
void readMaterial(const Properties* properties, const char* side, GlMaterial& material)
{
    const std::string suffix(side);
    readConfigValue(properties, "ambient" + suffix, material.ambient);
    readConfigValue(properties, "diffuse" + suffix, material.diffuse);
    readConfigValue(properties, "specular" + suffix, material.specular);
    readConfigValue(properties, "shininess" + suffix, material.shininess);
}

// The specular default comes from the caller because it differs between kinds of mesh (GlMesh uses
// a 0.2 grey), while the other defaults are the same for all.
void writeMaterial(Properties* properties, const char* side, const GlMaterial& material,
                   const Eigen::Vector3f& defaultSpecular)
{
    const std::string suffix(side);
    properties->setParamWithDefault("ambient" + suffix, material.ambient, kWhite3);
    properties->setParamWithDefault("diffuse" + suffix, material.diffuse, kWhite3);
    properties->setParamWithDefault("specular" + suffix, material.specular, defaultSpecular);
    properties->setParamWithDefault("shininess" + suffix, material.shininess, 50.0f);
}

// The name is that of a struct uniform: "materialFront" and ".diffuse" together address one member
// of it.
void setMaterialUniforms(GlProgram& program, const char* name, const GlMaterial& material)
{
    const std::string prefix(name);
    program.setUniform((prefix + ".ambient").c_str(), material.ambient);
    program.setUniform((prefix + ".diffuse").c_str(), material.diffuse);
    program.setUniform((prefix + ".specular").c_str(), material.specular);
    program.setUniform((prefix + ".shininess").c_str(), material.shininess);
}

void drawDepthTested(const GlVertexArray& vertexArray)
{
    glEnable(GL_DEPTH_TEST);
    // With less-or-equal, a second pass over the same triangles is not rejected where its depth
    // equals that of the first.
    glDepthFunc(GL_LEQUAL);
    vertexArray.bind();
    vertexArray.draw(GL_TRIANGLES);
    vertexArray.unbind();
    // The depth test ends up off whatever it was before, so code that draws afterwards must enable
    // it itself if needed.
    glDisable(GL_DEPTH_TEST);
}

} // namespace

GlMeshStyle::GlMeshStyle(const Eigen::Vector3f& defaultSpecular) : defaultSpecular(defaultSpecular)
{
    // Here the name means the parameter; the member of the same name keeps the value for
    // configuration(), which hands it over as the default.
    front.specular = back.specular = defaultSpecular;
}

void GlMeshStyle::configure(const Properties* properties)
{
    if (!properties)
        return;
    readConfigValue(properties, "renderMode", renderMode);
    readConfigValue(properties, "materialModeFront", materialModeFront);
    readConfigValue(properties, "materialModeBack", materialModeBack);
    readConfigValue(properties, "lightingEnabled", lightingEnabled);
    readMaterial(properties, "Front", front);
    readMaterial(properties, "Back", back);
    readConfigValue(properties, "wireframeColor", wireframeColor);
    readConfigValue(properties, "wireframeWidth", wireframeWidth);
    readConfigValue(properties, "wireframeMaterialMode", wireframeMaterialMode);
    readConfigValue(properties, "lineColor", lineColor);
    readConfigValue(properties, "lineWidth", lineWidth);
}

// The keys must stay the same as in configure(). The alpha value is in neither, so it has to be
// set again on a new object.
void GlMeshStyle::configuration(Properties* properties) const
{
    if (!properties)
        return;
    properties->setParamWithDefault("renderMode", renderMode, 0);
    properties->setParamWithDefault("materialModeFront", materialModeFront, 0);
    properties->setParamWithDefault("materialModeBack", materialModeBack, 0);
    properties->setParamWithDefault("lightingEnabled", lightingEnabled, true);
    writeMaterial(properties, "Front", front, defaultSpecular);
    writeMaterial(properties, "Back", back, defaultSpecular);
    properties->setParamWithDefault("wireframeColor", wireframeColor, kWhite4);
    properties->setParamWithDefault("wireframeWidth", wireframeWidth, 1.0f);
    properties->setParamWithDefault("wireframeMaterialMode", wireframeMaterialMode, 0);
    properties->setParamWithDefault("lineColor", lineColor, kWhite4);
    properties->setParamWithDefault("lineWidth", lineWidth, 1.0f);
}

void GlMeshStyle::setSurfaceUniforms(GlProgram& program, const Eigen::Vector4f& lightPosition) const
{
    program.setUniform("lightingEnabled", lightingEnabled);
    program.setUniform("light.pos", lightPosition);
    program.setUniform("light.diffuse_color", Eigen::Vector4f(1.0f, 1.0f, 1.0f, 0.7f));
    program.setUniform("light.specular_color", Eigen::Vector4f(1.0f, 1.0f, 1.0f, 1.0f));
    program.setUniform("ambient_light", Eigen::Vector4f(1.0f, 1.0f, 1.0f, 0.1f));
    // An alpha of 1 or more leaves the blending state alone. drawPasses tests alpha again to
    // switch blending off, so it must not change between the two calls.
    if (alpha < 1.0f) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    program.setUniform("alpha", alpha);
    program.setUniform("materialModeFront", materialModeFront);
    program.setUniform("materialModeBack", materialModeBack);
    setMaterialUniforms(program, "materialFront", front);
    setMaterialUniforms(program, "materialBack", back);
}

void GlMeshStyle::drawPasses(GlProgram& program, const GlVertexArray& vertexArray, bool offsetFill,
                             bool hasColors) const
{
    // Without colours the colour attribute is off and every vertex reads its current value: a
    // negative colour makes the shaders take the material's (as for a vertex no frame saw)
    // instead of black.
    if (!hasColors)
        glVertexAttrib3f(GLuint(GlAttribute::Color), -1.0f, -1.0f, -1.0f);
    // Mode 0 draws the filled surface, mode 2 the wireframe, and mode 1 both, filled first.
    // Another value, such as 3, draws nothing but still runs the clean-up at the end.
    if (renderMode == 0 || renderMode == 1) {
        program.setUniform("wireframeMode", false);
        if (offsetFill) {
            // Pushed back, so that lines and labels at the same depth win.
            glEnable(GL_POLYGON_OFFSET_FILL);
            glPolygonOffset(1.0f, 250.0f);
        }
        drawDepthTested(vertexArray);
        if (offsetFill)
            glDisable(GL_POLYGON_OFFSET_FILL);
    }
    if (renderMode == 1 || renderMode == 2) {
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        glEnable(GL_POLYGON_OFFSET_LINE);
        // Negative units pull the lines towards the eye, so in mode 1 they win over the surface
        // they lie on. If that surface was also pushed back by 250 units, the gap is at least 500.
        glPolygonOffset(0.0f, -250.0f);
        program.setUniform("wireframeMode", true);
        program.setUniform("wireframeColor", wireframeColor);
        program.setUniform("wireframeMaterialMode", wireframeMaterialMode);
        drawDepthTested(vertexArray);
        glDisable(GL_POLYGON_OFFSET_LINE);
        // The polygon mode is context state: left at GL_LINE, everything drawn later would appear
        // as outlines.
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
    if (alpha < 1.0f)
        glDisable(GL_BLEND);
    // The current attribute value belongs to the context and not to the vertex array, so OpenGL's
    // initial value is put back for other drawings that leave this attribute off.
    if (!hasColors)
        glVertexAttrib4f(GLuint(GlAttribute::Color), 0.0f, 0.0f, 0.0f, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// GlStyledMesh

GlStyledMesh::GlStyledMesh(const Eigen::Vector3f& defaultSpecular)
    : m_surfaceProgram(new GlProgram("Mesh3DFS", "Mesh3DVS", nullptr, nullptr, kEmbeddedShaderPath)),
      m_style(defaultSpecular)
{
}

GlStyledMesh::~GlStyledMesh() = default;

void GlStyledMesh::configure(const Properties* properties)
{
    if (!properties)
        return;
    GlAnnotation::configure(properties);
    m_style.configure(properties);
}

void GlStyledMesh::configuration(Properties* properties) const
{
    if (!properties)
        return;
    GlAnnotation::configuration(properties);
    m_style.configuration(properties);
}

void GlStyledMesh::setColor(const Eigen::Vector3d& color)
{
    const Eigen::Vector3f c = color.cast<float>();
    // The loop goes over pointers, so it writes into m_style itself. Any difference in colour
    // between front and back is lost, while each side keeps its shininess; separate materials must
    // be set after this call.
    for (GlMaterial* material : {&m_style.front, &m_style.back})
        material->ambient = material->diffuse = material->specular = c;
    GlAnnotation::setColor(color);
}

void GlStyledMesh::setLineWidth(float width)
{
    // Separate from the wireframe width: GlMesh reads this one for the plane cut.
    m_style.lineWidth = width;
}

void GlStyledMesh::setRenderMode(int mode)
{
    // The value is stored unchecked; drawPasses decides what it means.
    m_style.renderMode = mode;
}

int GlStyledMesh::getRenderMode() const
{
    return m_style.renderMode;
}

void GlStyledMesh::setLightingEnabled(bool enabled)
{
    // Holds until the next upload, which sets the flag anew from the normals.
    m_style.lightingEnabled = enabled;
}

void GlStyledMesh::setShininess(float shininess)
{
    setShininessFront(shininess);
    setShininessBack(shininess);
}

void GlStyledMesh::setShininessFront(float shininess)
{
    m_style.front.shininess = shininess;
}

void GlStyledMesh::setShininessBack(float shininess)
{
    m_style.back.shininess = shininess;
}

void GlStyledMesh::setMaterialMode(int mode)
{
    setMaterialModeFront(mode);
    setMaterialModeBack(mode);
}

void GlStyledMesh::setMaterialModeFront(int mode)
{
    m_style.materialModeFront = mode;
}

void GlStyledMesh::setMaterialModeBack(int mode)
{
    m_style.materialModeBack = mode;
}

int GlStyledMesh::getMaterialModeFront() const
{
    return m_style.materialModeFront;
}

int GlStyledMesh::getMaterialModeBack() const
{
    return m_style.materialModeBack;
}

void GlStyledMesh::setMaterial(const Eigen::Vector3f& ambient, const Eigen::Vector3f& diffuse,
                               const Eigen::Vector3f& specular, float shininess)
{
    setMaterialFront(ambient, diffuse, specular, shininess);
    setMaterialBack(ambient, diffuse, specular, shininess);
}

void GlStyledMesh::setMaterialFront(const Eigen::Vector3f& ambient, const Eigen::Vector3f& diffuse,
                                    const Eigen::Vector3f& specular, float shininess)
{
    // The values go in by position, so they rely on the field order of GlMaterial. Swapping two of
    // its colour fields would still compile but mix up the colours.
    m_style.front = GlMaterial{ambient, diffuse, specular, shininess};
}

void GlStyledMesh::setMaterialBack(const Eigen::Vector3f& ambient, const Eigen::Vector3f& diffuse,
                                   const Eigen::Vector3f& specular, float shininess)
{
    m_style.back = GlMaterial{ambient, diffuse, specular, shininess};
}

void GlStyledMesh::setAlpha(float alpha)
{
    m_style.alpha = alpha;
}

void GlStyledMesh::setWireframeWidth(float width)
{
    m_style.wireframeWidth = width;
}

Eigen::Vector4f GlStyledMesh::getWireframeColor() const
{
    return m_style.wireframeColor;
}

void GlStyledMesh::setWireframeColor(const Eigen::Vector4f& color)
{
    m_style.wireframeColor = color;
}

void GlStyledMesh::setWireframeMaterialMode(int mode)
{
    m_style.wireframeMaterialMode = mode;
}

void GlStyledMesh::setLineColor(const Eigen::Vector4f& color)
{
    m_style.lineColor = color;
}

void GlStyledMesh::setProgram(GlProgram* program)
{
    // Only the pointer is kept, so the program must outlive its use here. Setting it has no effect
    // until a material mode is 3.
    m_externalProgram = program;
}

GlProgram& GlStyledMesh::activeProgram() const
{
    // One program draws both sides, so mode 3 on either is enough: front 3 and back 0 send the
    // back through the external program too. Without an external program, mode 3 stays with the
    // own one.
    const bool external =
        m_externalProgram && (m_style.materialModeFront == 3 || m_style.materialModeBack == 3);
    return external ? *m_externalProgram : *m_surfaceProgram;
}

void GlStyledMesh::uploadArrays(const std::vector<Eigen::Vector3f>& positions,
                                const std::vector<Eigen::Vector3f>& normals,
                                const std::vector<Eigen::Vector3f>& colors,
                                const std::vector<Eigen::Vector3f>& texCoords,
                                const std::vector<GlIndexBuffer::Triangle>& triangles)
{
    // The GL objects are made at the first upload and refilled by later ones, so a new mesh
    // replaces the old data in place.
    if (!m_vertexBuffer)
        m_vertexBuffer.reset(new GlVertexBuffer());
    if (!m_indexBuffer)
        m_indexBuffer.reset(new GlIndexBuffer());
    if (!m_vertexArray)
        m_vertexArray.reset(new GlVertexArray());
    // Lighting needs one normal per vertex: 100 positions with 99 normals switch it off. This
    // overrides an earlier setLightingEnabled or configure, so a wish to draw unlit must be
    // repeated after each upload.
    m_style.lightingEnabled = !normals.empty() && normals.size() == positions.size();
    m_hasColors = !colors.empty() && colors.size() == positions.size();
    // An index-buffer binding goes into whatever vertex array is bound: make sure none is.
    glBindVertexArray(0);
    m_vertexBuffer->bind();
    m_vertexBuffer->setData(GL_STATIC_DRAW, positions, normals, colors, texCoords);
    m_indexBuffer->bind();
    m_indexBuffer->setData(GL_STATIC_DRAW, triangles);
    m_vertexArray->bind();
    // The vertex array must be bound while it takes the buffers, and is released right after so
    // that later bindings cannot alter it.
    m_vertexArray->setBuffers(m_vertexBuffer.get(), m_indexBuffer.get());
    m_vertexArray->unbind();
    checkGlError(nullptr, 0);
}

} // namespace Quendrix
