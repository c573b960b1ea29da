/*
 * Draws an image slice as a textured quad: the plane's matrix and half sizes give four corners,
 * the image matrix turns them into texture coordinates, and the focus image is drawn first with
 * other selected images blended over it. A shader handles windowing, masks, colormaps and thick
 * slices; when it is off or cannot be built, the fixed-function pipeline shows the texture as it
 * is. The image set supplies images, matrices and selection, with index -1 standing for the focus
 * image. Moving a slice shifts the same matrix that draw() reads, so the next draw shows the new
 * position.
 */
#include "gl/glslice.h"

#include "gl/glclientarrays.h"
#include "gl/glcontextwatch.h"
#include "gl/glerror.h"
#include "gl/glimage.h"
#include "gl/glprogram.h"
#include "gl/sharedimage.h"
#include "gl/sharedimageset.h"

#include "core/memimage.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

namespace Quendrix {

namespace {

const Eigen::Vector4f kFocusColor(0.0f, 0.8f, 1.0f, 1.0f);
const Eigen::Vector4f kOtherColor(1.0f, 0.2f, 0.0f, 1.0f);
// Images with this tag get the useZeroMask uniform, and skip the level and window when images with
// different tags are mixed.
constexpr int kZeroMaskTag = 4;

Eigen::Vector3d column3(const Eigen::Matrix4d& matrix, int column)
{
    return matrix.block<3, 1>(0, column);
}

double smallestSpacing(const Image& image)
{
    return image.spacing().minCoeff();
}

int sizeAlong(const Image& image, int axis)
{
    return axis == 0 ? image.width() : axis == 1 ? image.height() : image.slices();
}

/// Texture target and environment of the fixed-function path (texture unit 0).
class FixedFunctionTexturing
{
  public:
    explicit FixedFunctionTexturing(GLenum target) : m_target(target)
    {
        glActiveTexture(GL_TEXTURE0);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &m_envMode);
        glEnable(target);
        // GL_REPLACE shows the texture unchanged by the current colour. The previous mode was read
        // first so that end() can put it back.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    }
    // Must be called explicitly, as there is no destructor to restore the state.
    void end()
    {
        glActiveTexture(GL_TEXTURE0);
        glDisable(m_target);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, m_envMode);
    }

  private:
    GLenum m_target;
    GLint m_envMode = GL_MODULATE;
};

} // namespace

GlSlice::GlSlice(const SlicePlane& plane)
{
    resetToDefaults();
    // The plane is the slice's own placement, applied after the configured defaults.
    setPlane(plane);
    m_borderColor = borderColorFor(plane);
}

GlSlice::~GlSlice()
{
    // Only the program made in prepareProgram() is owned; one passed to setProgram() is left
    // alone.
    delete m_ownProgram;
}

Eigen::Vector3d GlSlice::borderColorFor(const SlicePlane& plane)
{
    switch (plane.getDominantAxis()) {
    case 0:
        return {0.0, 1.0, 0.0};
    case 1:
        return {0.0, 0.0, 1.0};
    default:
        return {1.0, 0.0, 0.0};
    }
}

// Builds the text that selects the shader variant. A volume with thickness -3, interpolation 2 and
// a mask gives SLICE3D, THICK, THICKMAX, CUBIC and MASK. Interpolation 0 and 1 give the same text,
// since they differ only in the texture filter set in drawImage().
std::string GlSlice::preamble(bool volume, double thickness, int interpolation, bool mask)
{
    std::string text;
    if (volume) {
        text += "#define SLICE3D\n";
        if (thickness != 0.0)
            text += "#define THICK\n";
        if (thickness < 0.0)
            text += "#define THICKMAX\n";
    }
    if (interpolation == 2)
        text += "#define CUBIC\n";
    if (mask)
        text += "#define MASK\n";
    return text;
}

// The image uses unit u and a mask u + 1. A colormap takes the next unit; without one, the sampler
// is pointed one unit further, so it does not share a unit with the image or mask. For u = 0:
// colormap alone 1, with mask 2; no colormap 2, with mask 3.
int GlSlice::colormapUnit(int u, bool mask, bool colormap)
{
    if (colormap)
        return mask ? u + 2 : u + 1;
    return mask ? u + 3 : u + 2;
}

// Image coordinates have their origin at the image centre, so dividing by the extent and adding
// 0.5 gives the range 0 to 1. With extent 200, x = -50 becomes 0.25. The last component is divided
// by 1 and gets no offset.
void GlSlice::textureCoordinates(const Eigen::Matrix4d& textureMatrix, const Eigen::Vector3d& extent,
                                 const Eigen::Vector4d corners[4], Eigen::Vector4d coordinates[4])
{
    const Eigen::Vector4d divisor(extent.x(), extent.y(), extent.z(), 1.0);
    for (int i = 0; i < 4; ++i)
        coordinates[i] =
            Eigen::Vector4d(0.5, 0.5, 0.5, 0.0) + (textureMatrix * corners[i]).cwiseQuotient(divisor);
}

void GlSlice::setPlane(const SlicePlane& plane)
{
    m_matrix = plane.matrix();
    m_width = plane.width();
    m_height = plane.height();
}

SlicePlane GlSlice::getPlane() const
{
    return SlicePlane(m_matrix, m_width, m_height);
}

void GlSlice::setImageSet(SharedImageSet* set)
{
    // Read before the base class takes the new set, because the old set decides whether the slice
    // is centred. A slice that already had images keeps its position.
    const bool wasEmpty = !m_imageSet || m_imageSet->size() == 0;
    GlImageObject::setImageSet(set);
    m_width = 0.0;
    m_height = 0.0;
    if (wasEmpty)
        m_matrix.block<3, 1>(0, 3) = getImageCenter();
}

void GlSlice::setProgram(GlProgram* program)
{
    m_program = program;
}

void GlSlice::setUseShader(bool useShader)
{
    m_useShader = useShader;
    // The own program stays in m_ownProgram and is picked up again when shaders return; a program
    // from setProgram() has to be set anew.
    if (!useShader)
        m_program = nullptr;
}

void GlSlice::setInterpolation(int interpolation)
{
    // 0 is nearest, 1 linear and 2 cubic; values outside are clamped.
    m_interpolation = std::min(2, std::max(0, interpolation));
}

void GlSlice::setBlendFactor(double factor)
{
    m_blendFactor = std::min(1.0, std::max(0.0, factor));
}

GlImage* GlSlice::getFocusTexture() const
{
    if (!m_imageSet)
        return nullptr;
    // Outside a paint (no context current) the texture cannot be brought up to date.
    if (hasCurrentGlContext())
        return m_imageSet->getGlImage(-1);
    return m_imageSet->getGlImageRaw(-1);
}

// Returns the first form of the image that exists, with the GL image as the last choice, so the
// result can still be null.
const Image* GlSlice::describe(const SharedImage* image)
{
    if (!image)
        return nullptr;
    if (const Image* home = image->getImage())
        return home;
    if (image->memImageRaw())
        return image->memImageRaw();
    return image->glImageRaw();
}

const Image* GlSlice::getFocusDescription() const
{
    return describe(m_imageSet ? m_imageSet->getImage(-1) : nullptr);
}

bool GlSlice::is3D() const
{
    const GlImage* image = getFocusTexture();
    return image && image->slices() >= 2;
}

SharedImage* GlSlice::getReferenceImage() const
{
    if (!m_imageSet)
        return nullptr;
    SharedImage* focus = m_imageSet->getImage(-1);
    // With set tag 0 and a focus image tagged 4, the first image with another tag serves as
    // reference. If all are tagged 4, the focus image is used after all.
    if (!focus || m_imageSet->getImageTag() != 0 || focus->tag() != kZeroMaskTag)
        return focus;
    for (int i = 0; i < m_imageSet->size(); ++i)
        if (m_imageSet->getImage(i)->tag() != kZeroMaskTag)
            return m_imageSet->getImage(i);
    return focus;
}

Eigen::Matrix4d GlSlice::textureMatrix(int index, const GlImage& image) const
{
    // The set's matrix applies to volumes only; a single-slice image is drawn in the slice's own
    // coordinates.
    if (image.slices() > 1)
        return m_imageSet->getMatrix(index);
    return Eigen::Matrix4d::Identity();
}

// Expresses the plane in the image's frame and finds its fractional slice index. The origin is the
// volume centre, hence the half count, and the 0.5 puts whole numbers on voxel centres: 100 slices
// of spacing 2 at distance 10 give 5 + 50 - 0.5 = 54.5. Distance is measured along the plane's
// normal, so a reversed plane counts from the other end.
void GlSlice::sliceInImage(const GlImage& image, Eigen::Matrix4d& inImage, int& axis, double& index) const
{
    inImage = m_imageSet->getMatrix(-1) * m_matrix;
    const Eigen::Vector3d normal = column3(inImage, 2);
    axis = SlicePlane::dominantAxis(normal);
    index = normal.dot(column3(inImage, 3)) / image.spacing()[axis] + sizeAlong(image, axis) / 2.0 - 0.5;
}

int GlSlice::getSliceIndex() const
{
    const GlImage* image = getFocusTexture();
    if (!image || image->slices() < 2)
        return 0;
    Eigen::Matrix4d inImage;
    int axis = 0;
    double index = 0.0;
    sliceInImage(*image, inImage, axis, index);
    return int(std::floor(index + 0.5));
}

int GlSlice::moveSlice(int steps)
{
    const GlImage* image = getFocusTexture();
    if (!image) {
        // Without a texture there is no slice spacing, so each step moves 1 % of m_width along the
        // normal: width 150 and 2 steps give 3.
        m_matrix.block<3, 1>(0, 3) += column3(m_matrix, 2) * (m_width * 0.01 * steps);
        return 0;
    }
    if (image->slices() < 2)
        return 0;
    Eigen::Matrix4d inImage;
    int axis = 0;
    double index = 0.0;
    sliceInImage(*image, inImage, axis, index);
    // Rounding lands on a whole slice even when the plane was between two: index 49.5 and one step
    // give 51.
    int result = int(std::floor(double(steps) + index + 0.5));
    const Eigen::Matrix4d imageMatrix = m_imageSet->getMatrix(-1);
    const bool identity = isIdentityMatrix(imageMatrix);
    // The range limit holds only for an image without its own matrix; otherwise the slice may
    // leave the volume.
    if (identity)
        result = std::min(sizeAlong(*image, axis) - 1, std::max(0, result));
    Eigen::Vector4d center;
    // Moves by the exact remaining distance, so the plane meets the voxel centre: from 49.5 to 51
    // at spacing 2 is 3 along the normal.
    center << column3(inImage, 3) + column3(inImage, 2) * ((result - index) * image->spacing()[axis]), 1.0;
    // The centre was computed in the image's frame and must return to the frame of m_matrix.
    if (!identity)
        center = imageMatrix.inverse() * center;
    m_matrix.block<3, 1>(0, 3) = center.head<3>();
    return result;
}

// Gives the image's full extent along the slice's two in-plane axes, not the distance between
// pixels; zero without an image.
Eigen::Vector2d GlSlice::getInPlaneSpacing() const
{
    const Image* image = getFocusDescription();
    if (!image)
        return Eigen::Vector2d::Zero();
    const Eigen::Vector3d extent = image->extent();
    // A flat image may be rotated in the plane, so the bounding box of its turned rectangle
    // counts: 200 by 100 turned by 90 degrees gives 100 by 200.
    if (image->slices() == 1 && image->height() > 1) {
        Eigen::Matrix2d axes;
        axes << m_matrix(0, 0), m_matrix(0, 1), m_matrix(1, 0), m_matrix(1, 1);
        const Eigen::Vector2d points[4] = {
            {0.0, 0.0}, {extent.x(), 0.0}, {extent.x(), extent.y()}, {0.0, extent.y()}};
        Eigen::Vector2d low = axes * points[0];
        Eigen::Vector2d high = low;
        for (const Eigen::Vector2d& point : points) {
            const Eigen::Vector2d p = axes * point;
            low = low.cwiseMin(p);
            high = high.cwiseMax(p);
        }
        return high - low;
    }
    if (image->slices() > 1) {
        // For a volume, each in-plane axis takes the extent of the image axis it is closest to, so
        // oblique slices get an approximate size.
        const Eigen::Matrix4d inImage = m_imageSet->getMatrix(-1) * m_matrix;
        return {extent[SlicePlane::dominantAxis(column3(inImage, 0))],
                extent[SlicePlane::dominantAxis(column3(inImage, 1))]};
    }
    return {extent.x(), extent.y()};
}

GlSlice::BlendInfo GlSlice::blendInfo(int focusTag) const
{
    BlendInfo info;
    if (!m_blendSelected)
        return info;
    bool focusSelected = false;
    int count = 0;
    for (const int i : selectedIndices()) {
        ++count;
        const int tag = m_imageSet->getImage(i)->tag();
        info.tagsDiffer = info.tagsDiffer || tag != focusTag;
        info.someTag4 = info.someTag4 || tag == kZeroMaskTag;
        focusSelected = focusSelected || i == m_imageSet->selection().focus;
    }
    // The focus image is drawn separately, so it is not one of the others; it is subtracted only
    // if the selection step really hit it.
    if (count > 0 && focusSelected)
        --count;
    info.others = count;
    return info;
}

// m_width and m_height are half edge lengths: width 100 spans -100 to 100. The corners go round
// the edge, as both the quad and the border's line loop need.
void GlSlice::corners(Eigen::Vector4d result[4]) const
{
    const double w = m_width;
    const double h = m_height;
    result[0] = m_matrix * Eigen::Vector4d(-w, -h, 0.0, 1.0);
    result[1] = m_matrix * Eigen::Vector4d(-w, h, 0.0, 1.0);
    result[2] = m_matrix * Eigen::Vector4d(w, h, 0.0, 1.0);
    result[3] = m_matrix * Eigen::Vector4d(w, -h, 0.0, 1.0);
}

bool GlSlice::prepareProgram(const std::string& preamble)
{
    try {
        if (m_program) {
            // This runs on every shader draw; setDefines() returns at once while the preamble is
            // unchanged, so the shader is rebuilt only after a setting changes.
            m_program->setDefines(preamble);
        } else if (m_ownProgram) {
            m_ownProgram->setDefines(preamble);
            m_program = m_ownProgram;
        } else {
            // There is only a fragment stage; vertices and texture coordinates pass through the
            // fixed-function vertex stage, which is why draw() feeds client arrays.
            m_ownProgram =
                new GlProgram("SliceView", nullptr, nullptr, preamble.c_str(), kEmbeddedShaderPath);
            m_program = m_ownProgram;
        }
        return true;
    } catch (const std::exception&) {
        // Logged by the program; the texture is shown as it is until shaders are switched on again.
        if (m_ownProgram && (m_program == m_ownProgram || m_program == nullptr)) {
            delete m_ownProgram;
            m_ownProgram = nullptr;
        }
        m_program = nullptr;
        m_useShader = false;
        return false;
    }
}

bool GlSlice::followsImage(const GlImage& focus) const
{
    return m_followImageMatrix && m_imageSet->getImageTag() == kZeroMaskTag && focus.slices() == 1 &&
           focus.height() > 1;
}

std::vector<int> GlSlice::selectedIndices() const
{
    std::vector<int> indices;
    const Selection& selection = m_imageSet->selection();
    const int step = selection.skip + 1;
    // The step is counted from first even when first is negative: first 2, last 9, skip 2 gives 2,
    // 5, 8, while first -1 with skip 1 starts at 1. last is included.
    for (int i = std::max(selection.first, 0); i <= selection.last && i < m_imageSet->size(); ++i)
        if ((i - selection.first) % step == 0)
            indices.push_back(i);
    return indices;
}

void GlSlice::draw()
{
    if (!m_showBorder && !m_showImage)
        return;
    GlImage* focus = m_imageSet ? m_imageSet->getGlImage(-1) : nullptr;
    if (!focus)
        return;
    // Must happen before the corners are computed, so that the quad already lies on the image.
    if (followsImage(*focus))
        m_matrix = m_imageSet->getImage(-1)->getMatrix();

    Eigen::Vector4d quad[4];
    corners(quad);
    if (m_showImage) {
        GlClientArrayScope clientArrays;
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        // OpenGL keeps only this pointer and reads the corners at each glDrawArrays, so quad has
        // to outlive drawImage().
        glVertexPointer(4, GL_DOUBLE, 0, quad);
        drawImage(*focus, quad);
    }
    if (m_showBorder)
        drawBorder(quad);
}

void GlSlice::drawImage(GlImage& focus, const Eigen::Vector4d quad[4])
{
    SharedImage* focusImage = m_imageSet->getImage(-1);
    const int focusIndex = m_imageSet->selection().focus;
    const int focusTag = focusImage->tag();
    const bool volume = focus.slices() > 1;

    // A followed image has lent its matrix to the slice, so the inverse cancels it and the texture
    // fills its own plane. eval() gives both branches the same matrix type.
    const Eigen::Matrix4d focusMatrix =
        followsImage(focus) ? focusImage->getMatrix().inverse().eval() : textureMatrix(focusIndex, focus);
    Eigen::Vector4d coordinates[4];
    textureCoordinates(focusMatrix, focus.extent(), quad, coordinates);
    glTexCoordPointer(4, GL_DOUBLE, 0, coordinates);

    // Every texture is brought up to date before any unit is bound (an upload uses unit 0).
    const BlendInfo blend = blendInfo(focusTag);
    struct Other
    {
        int index;
        GlImage* texture;
    };
    std::vector<Other> others;
    if (blend.others > 0) {
        for (const int i : selectedIndices()) {
            if (i == focusIndex)
                continue;
            GlImage* texture = m_imageSet->getGlImage(i);
            // The shader variant is chosen from the focus image alone, so images of another
            // dimension cannot join this pass.
            if (texture && texture->dimension() == focus.dimension())
                others.push_back({i, texture});
        }
    }
    const std::shared_ptr<SharedImage> maskImage = m_imageSet->mask();
    GlImage* mask = maskImage ? maskImage->getGlImage() : nullptr;
    const bool hasMask = maskImage != nullptr;

    Eigen::Vector4f colorA = kFocusColor;
    Eigen::Vector4f colorB = kOtherColor;
    // Keeps the colours tied to the kind of image: the one tagged 4 has kOtherColor whether it is
    // the focus or not.
    if (blend.others > 0 && m_colorBlend && blend.tagsDiffer && focusTag == kZeroMaskTag)
        std::swap(colorA, colorB);

    GlProgram* program = nullptr;
    if (m_useShader && prepareProgram(preamble(volume, m_thickness, m_interpolation, hasMask)))
        program = m_program;

    const auto windowUniforms = [&](int tag) {
        const bool raw = blend.tagsDiffer && tag == kZeroMaskTag;
        // With these values, v * scale + shift takes the level to 0.5 and the window edges to 0
        // and 1: level 0.4 and window 0.2 give scale 5 and shift -1.5.
        program->setUniform("shift", raw ? 0.0f : float(0.5 - m_level / m_window));
        program->setUniform("scale", raw ? 1.0f : float(1.0 / m_window));
        program->setUniform("invert", m_invert);
    };
    const auto maskUniform = [&](const GlImage& image) {
        program->setUniform("useMask", mask && mask->sameDimensions(image, true, false) ? 1 : 0);
    };

    int u = 0;
    std::unique_ptr<FixedFunctionTexturing> fixedFunction;
    if (program) {
        program->enable();
        // Read after enable(), because decorators may already have bound textures through
        // setTexture(); the slice's units start behind those.
        u = int(program->boundTextures().size());
        program->setUniform("img", u);
        if (hasMask) {
            program->setUniform("mask", u + 1);
            maskUniform(focus);
        }
        windowUniforms(focusTag);
        program->setUniform("gamma", float(m_gamma));
        program->setUniform(
            "imgDim", Eigen::Vector3f(float(focus.width()), float(focus.height()), float(focus.slices())));
        if (volume && m_thickness != 0.0) {
            const double thickness = std::abs(m_thickness);
            // The samples together span half the thickness, counted in the smallest voxel spacing.
            // Thickness 5 at spacing 0.8 gives 5 samples of 0.4, so 2.0 in all; the sign only
            // selects the preamble variant.
            const int samples = int(std::ceil(thickness));
            const double step = thickness * 0.5 * smallestSpacing(focus) / samples;
            const Eigen::Vector3d direction = focusMatrix.block<3, 3>(0, 0) * column3(m_matrix, 2);
            const Eigen::Vector3d size(focus.width(), focus.height(), focus.slices());
            // Dividing by spacing and then by voxel count turns the step from a length into
            // texture coordinates.
            const Eigen::Vector3d thickDir =
                (step * direction).cwiseQuotient(focus.spacing()).cwiseQuotient(size);
            program->setUniform("thickDir", thickDir);
            program->setUniform("thickSamples", samples);
        }
        program->setUniform("blendColor", m_colorBlend ? colorA : Eigen::Vector4f(1, 1, 1, 1));
        program->setUniform("useZeroMask", focusTag == kZeroMaskTag ? 1 : 0);
        program->setUniform("useColormap", m_colormap ? 1 : 0);
        program->setUniform("colormap", colormapUnit(u, hasMask, m_colormap != nullptr));
    } else {
        fixedFunction.reset(new FixedFunctionTexturing(focus.getTarget()));
    }

    const GLint filter = m_interpolation == 0 ? GL_NEAREST : GL_LINEAR;
    focus.bind(u);
    // Clamping to the border keeps edge pixels from being smeared over parts of the quad outside
    // the image.
    GlTextureParameters focusParameters(focus.getTarget(), filter, GL_CLAMP_TO_BORDER);
    if (mask)
        mask->bind(u + 1);
    if (m_colormap) {
        m_colormap->bind(mask ? u + 2 : u + 1);
        GlTextureParameters::set(m_colormap->getTarget(), GL_LINEAR, GL_CLAMP_TO_EDGE);
    }
    glDrawArrays(GL_QUADS, 0, 4);
    // Binding the mask or colormap can leave another unit active, and texture parameters go to the
    // active unit, so unit u is selected before restoring.
    if (mask || m_colormap)
        glActiveTexture(GLenum(GL_TEXTURE0 + u));
    focusParameters.restore();

    if (!others.empty()) {
        if (m_colorBlend && program)
            program->setUniform("blendColor", colorB);
        glEnable(GL_BLEND);
        const double f = m_blendFactor;
        // For a pair with a tag 4 image, the factor first fades the other image in over the full
        // focus image, then fades the focus out: 0.25 gives focus + 0.5 * other, 0.75 gives other
        // + 0.5 * focus. At 0.5 both have full weight, so the halves meet without a jump.
        if (blend.tagsDiffer && blend.someTag4 && blend.others == 1 && f > 0.0) {
            if (f < 0.5) {
                glBlendColor(1.0f, 1.0f, 1.0f, float(2.0 * f));
                glBlendFunc(GL_CONSTANT_ALPHA, GL_ONE);
            } else {
                glBlendColor(1.0f, 1.0f, 1.0f, float(2.0 * (f - 0.5)));
                glBlendFunc(GL_ONE, GL_ONE_MINUS_CONSTANT_ALPHA);
            }
        } else {
            // A plain cross-fade, applied once per image: at 0.5 with two others, the weights end
            // as 0.25 focus, 0.25 first and 0.5 second.
            glBlendColor(1.0f, 1.0f, 1.0f, float(f));
            glBlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
        }
        for (const Other& other : others) {
            const int tag = m_imageSet->getImage(other.index)->tag();
            if (program) {
                if (blend.tagsDiffer && blend.someTag4)
                    windowUniforms(tag);
                if (hasMask)
                    maskUniform(*other.texture);
                program->setUniform("useZeroMask", tag == kZeroMaskTag ? 1 : 0);
            }
            // Overwrites the array that glTexCoordPointer already points to, so the next draw
            // picks up the new values without another pointer call.
            textureCoordinates(textureMatrix(other.index, *other.texture), other.texture->extent(), quad,
                               coordinates);
            other.texture->bind(u);
            GlTextureParameters parameters(other.texture->getTarget(), filter, GL_CLAMP_TO_BORDER);
            glDrawArrays(GL_QUADS, 0, 4);
            parameters.restore();
        }
        glDisable(GL_BLEND);
    }

    if (m_colormap)
        m_colormap->unbind();
    if (mask)
        mask->unbind();
    focus.unbind();
    if (program) {
        program->disable();
        // Empties the texture list; otherwise textures bound by decorators would pile up and push
        // u higher on each draw.
        program->unbindTextures();
    } else {
        fixedFunction->end();
    }
    glActiveTexture(GL_TEXTURE0);
    checkGlError(__FILE__, __LINE__);
}

// Line smoothing works through alpha, so blending is switched on with it. Width and both switches
// are set back for whatever is drawn next.
void GlSlice::drawBorder(const Eigen::Vector4d corners[4])
{
    glEnable(GL_LINE_SMOOTH);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glLineWidth(1.5f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor3dv(m_borderColor.data());
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < 4; ++i)
        glVertex4dv(corners[i].data());
    glEnd();
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_BLEND);
    glLineWidth(1.0f);
}

// Draws on this slice the line where the other slice cuts it, in the other slice's border colour.
// Returns false, with nothing drawn, for a null slice or planes that do not meet.
bool GlSlice::drawIntersection(GlSlice* other)
{
    if (!other)
        return false;
    const SlicePlane plane = getPlane();
    const SlicePlane otherPlane = other->getPlane();
    Eigen::Vector3d p1, p2;
    if (!plane.intersectPlane(otherPlane, p1, p2))
        return false;

    glColor3dv(other->m_borderColor.data());
    glEnable(GL_LINE_SMOOTH);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glLineWidth(1.5f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBegin(GL_LINES);
    glVertex3dv(p1.data());
    glVertex3dv(p2.data());
    glEnd();

    const GlImage* otherImage = other->m_imageSet ? other->m_imageSet->getGlImageRaw(-1) : nullptr;
    if (m_showThicknessLines && other->m_thickness != 0.0 && otherImage) {
        const double b = std::abs(other->m_thickness) * 0.5 * smallestSpacing(*otherImage);
        glEnable(GL_LINE_STIPPLE);
        glLineStipple(1, 0xF0F0);
        glLineWidth(0.5f);
        for (const double offset : {b, -b}) {
            Eigen::Matrix4d moved = otherPlane.matrix();
            moved.block<3, 1>(0, 3) += otherPlane.normal() * offset;
            Eigen::Vector3d q1, q2;
            // A shifted plane can miss this slice although the middle one meets it; only that
            // dashed line is left out.
            if (!plane.intersectPlane(SlicePlane(moved, otherPlane.width(), otherPlane.height()), q1, q2))
                continue;
            glBegin(GL_LINES);
            glVertex3dv(q1.data());
            glVertex3dv(q2.data());
            glEnd();
        }
        glLineStipple(1, 0xFFFF);
        glDisable(GL_LINE_STIPPLE);
    }
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_BLEND);
    glLineWidth(1.0f);
    return true;
}

} // namespace Quendrix
