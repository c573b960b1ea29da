/*
 * Keeps an image's pixels in an OpenGL texture and moves them between client memory and the
 * graphics memory. Construction and a change of shape go through upload(), which allocates
 * storage, while new pixels of the same shape only overwrite it. Reading back goes through one
 * common path for both new and existing memory images. Transfers use texture unit 0, leave it
 * active with nothing bound to their target, and end with an error check that may throw. A second
 * group of methods saves, sets and restores the filter and wrap settings of a texture.
 */
#include "gl/glimage.h"

#include "gl/glerror.h"

#include "core/memimage.h"
#include "core/typedimage.h"

#include <memory>

namespace Quendrix {

namespace {

// Only sized depth formats count here. The automatic choice never yields one, so depth textures
// come from a format passed explicitly.
bool isDepthFormat(GLenum format)
{
    return format == GL_DEPTH_COMPONENT16 || format == GL_DEPTH_COMPONENT24 ||
           format == GL_DEPTH_COMPONENT32 || format == GL_DEPTH_COMPONENT32F;
}

/// Restores the default alignment of 1 even when the transfer throws.
class AlignmentScope
{
  public:
    AlignmentScope(GLenum parameter, int alignment) : m_parameter(parameter)
    {
        glPixelStorei(parameter, alignment);
    }
    // Writes 1 whatever was set before the scope, as the earlier value is not saved.
    ~AlignmentScope() { glPixelStorei(m_parameter, 1); }
    AlignmentScope(const AlignmentScope&) = delete;
    AlignmentScope& operator=(const AlignmentScope&) = delete;

  private:
    GLenum m_parameter;
};

} // namespace

// Finds the largest alignment that divides the row length, so OpenGL expects no padding between
// tightly packed rows. Three byte channels at width 4 make 12 bytes and give 4; at width 5 they
// make 15 and give 1. The 64-bit product keeps wide rows from overflowing.
int imageRowAlignment(int type, int channels, int width)
{
    const std::int64_t rowBytes = std::int64_t(Image::elementSize(type)) * channels * width;
    if (rowBytes % 8 == 0)
        return 8;
    if (rowBytes % 4 == 0)
        return 4;
    if (rowBytes % 2 == 0)
        return 2;
    return 1;
}

int imageRowAlignment(const Image& image)
{
    return imageRowAlignment(image.type(), image.channels(), image.width());
}

// ---------------------------------------------------------------------------------------------
// GlImage

GlImage::GlImage(const Image& source) : Image(source, 0)
{
    // A source without client memory, such as another GlImage, gives null here, and the texture is
    // then allocated without defined contents.
    const void* pixels = source.data();
    // Declared outside the branch because pixels may point into it until upload() has finished.
    std::unique_ptr<TypedImage<unsigned char>> converted;
    if (source.type() == TypeCode::UnsignedShort && isLarge16Bit(source.byteSize())) {
        if (const auto* memory = dynamic_cast<const TypedImage<unsigned short>*>(&source)) {
            // Volumes this large would not fit most graphics memories at 16 bits.
            converted.reset(memory->convertTo8Bit(0, 65535));
            if (converted) {
                // upload() describes the pixels by m_type, so it has to change together with the
                // pointer.
                m_type = converted->type();
                pixels = converted->data();
            }
        }
    }
    try {
        upload(0, pixels);
    } catch (...) {
        // The destructor does not run for a failed constructor.
        if (m_textureId)
            glDeleteTextures(1, &m_textureId);
        m_textureId = 0;
        throw;
    }
}

// An internal format of 0 asks for the automatic choice, and null data only reserves storage.
GlImage::GlImage(int type, int width, int height, int slices, int channels, GLenum internalFormat,
                 const void* data)
    : Image(type, width, height, slices, channels), m_internalFormat(internalFormat)
{
    try {
        upload(internalFormat, data);
    } catch (...) {
        if (m_textureId)
            glDeleteTextures(1, &m_textureId);
        m_textureId = 0;
        throw;
    }
}

GlImage::~GlImage()
{
    // Deletion acts on the current context, so that context must be the texture's own or share
    // with it.
    if (m_textureId)
        glDeleteTextures(1, &m_textureId);
}

int GlImage::storageKind() const
{
    return StorageOpenGL;
}

const void* GlImage::data() const
{
    // The pixels have no client address. This also makes update() refuse a GlImage as its source.
    return nullptr;
}

void* GlImage::dataMutable()
{
    return nullptr;
}

// Slices are tested before height, so 1 x 1 x 4 is a 3-D texture, 256 x 256 x 1 a 2-D one and 256
// x 1 x 1 a 1-D one. The target is worked out from the sizes at each call, so it follows every
// change of them.
GLenum GlImage::getTarget() const
{
    if (m_slices > 1)
        return GL_TEXTURE_3D;
    if (m_height > 1)
        return GL_TEXTURE_2D;
    return GL_TEXTURE_1D;
}

void GlImage::bind(int unit)
{
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(getTarget(), m_textureId);
    // unbind() clears only the unit recorded last; after binding to two units, the first one keeps
    // the texture.
    m_unit = unit;
}

void GlImage::unbind()
{
    glActiveTexture(GLenum(GL_TEXTURE0 + m_unit));
    glBindTexture(getTarget(), 0);
}

bool GlImage::floatTexturesAvailable()
{
    // GLEW fills in this flag when it is initialised, so it reads false before that.
    return GLEW_ARB_texture_float;
}

// Gives the layout of the client pixels, not of the storage. The 0 for other channel counts is no
// valid pixel format, so the transfer raises a GL error that the final check throws.
GLenum GlImage::externalFormatFor(GLenum internalFormat, int channels)
{
    if (isDepthFormat(internalFormat))
        return GL_DEPTH_COMPONENT;
    switch (channels) {
    case 1:
        return GL_LUMINANCE;
    case 2:
        return GL_RG;
    case 3:
        return GL_RGB;
    case 4:
        return GL_RGBA;
    default:
        return 0;
    }
}

// Picks the storage from element type and channel count. Returning the bare channel count uses the
// old OpenGL form in which 1 to 4 names a format by its number of components. The type is a
// reference because the fallback rewrites it for the caller.
GLenum GlImage::automaticInternalFormat(int& type, int channels, bool withData, bool floatTextures)
{
    switch (type) {
    case TypeCode::UnsignedByte: {
        static const GLenum formats[4] = {GL_R8, GL_RG, GL_RGB, GL_RGBA};
        return channels >= 1 && channels <= 4 ? formats[channels - 1] : GLenum(channels);
    }
    case TypeCode::UnsignedShort: {
        // Pixels supplied now are stored normalised, so 65535 samples as 1.0. Storage without
        // data, as for a render target, becomes half float where available and can then hold
        // values outside 0 to 1.
        if (channels == 1)
            return withData || !floatTextures ? GL_R16 : GL_R16F;
        // The component-count forms would keep fewer bits, or lose the second of two channels.
        static const GLenum formats[3] = {GL_RG16, GL_RGB16, GL_RGBA16};
        return channels >= 2 && channels <= 4 ? formats[channels - 2] : GLenum(channels);
    }
    case TypeCode::HalfFloat: {
        // Normalised storage would clamp the values to 0..1.
        static const GLenum formats[4] = {GL_R16F, GL_RG16F, GL_RGB16F, GL_RGBA16F};
        if (floatTextures && channels >= 1 && channels <= 4)
            return formats[channels - 1];
        return channels == 1 ? GL_R16 : GLenum(channels);
    }
    case TypeCode::Float: {
        static const GLenum formats[4] = {GL_R32F, GL_RG32F, GL_RGB32F, GL_RGBA32F};
        // Float storage keeps values beyond 0 to 1 unclamped.
        if (floatTextures && channels >= 1 && channels <= 4)
            return formats[channels - 1];
        return GLenum(channels);
    }
    default:
        // No texture format of its own: shown as 8-bit.
        type = TypeCode::UnsignedByte;
        return GLenum(channels);
    }
}

bool GlImage::isLarge16Bit(std::int64_t byteSize)
{
    // The division drops fractions, so the limit is passed from 1201 MiB on. At 1024 x 1024 with 2
    // bytes per pixel, 600 slices make exactly 1200 MiB and are not large, while 601 make 1202 and
    // are.
    return byteSize / (std::int64_t(1) << 20) > 1200;
}

// Creates the texture if needed, sets its sampling state, chooses formats and allocates level 0,
// with pixels when data is given. It relies on the size, channel and type members being set
// beforehand.
void GlImage::upload(GLenum internalFormat, const void* data)
{
    const GLenum target = getTarget();
    if (m_textureId && m_textureTarget != target) {
        // A texture name keeps the target it was first bound to.
        glDeleteTextures(1, &m_textureId);
        m_textureId = 0;
    }
    if (!m_textureId) {
        glGenTextures(1, &m_textureId);
        m_textureTarget = target;
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(target, m_textureId);
    m_unit = 0;

    // Only level 0 is ever filled here, and the default minifying filter expects mipmaps, so
    // without a plain filter the texture would be incomplete.
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);

    // Runs before a 0 is replaced by the automatic format, so that case is decided by the channel
    // count alone.
    m_externalFormat = externalFormatFor(internalFormat, m_channels);
    if (m_externalFormat == GL_LUMINANCE) {
        // The single value is stored in red. Repeating it in green and blue with alpha 1 makes a
        // stored 0.5 sample as (0.5, 0.5, 0.5, 1).
        const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
        glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
    if (internalFormat == 0)
        internalFormat =
            automaticInternalFormat(m_type, m_channels, data != nullptr, floatTexturesAvailable());

    {
        std::unique_ptr<AlignmentScope> alignment;
        if (data)
            alignment.reset(new AlignmentScope(GL_UNPACK_ALIGNMENT, imageRowAlignment(*this)));
        const GLint internal = GLint(internalFormat);
        // Read only now, since the automatic choice above may have changed m_type.
        const GLenum type = GLenum(m_type);
        switch (target) {
        case GL_TEXTURE_3D:
            glTexImage3D(target, 0, internal, m_width, m_height, m_slices, 0, m_externalFormat, type, data);
            break;
        case GL_TEXTURE_2D:
            glTexImage2D(target, 0, internal, m_width, m_height, 0, m_externalFormat, type, data);
            break;
        default:
            glTexImage1D(target, 0, internal, m_width, 0, m_externalFormat, type, data);
            break;
        }
    }
    // Kept so that resize() can allocate again in the same format.
    m_internalFormat = internalFormat;
    // Unbinds before the check, because the check may throw and would leave the texture bound.
    unbind();
    checkGlError(nullptr, 0);
}

// Overwrites all of level 0 in the existing storage. The data must match the current sizes,
// channels and type, with rows tightly packed.
void GlImage::subImage(const void* data)
{
    const GLenum target = getTarget();
    bind(0);
    {
        AlignmentScope alignment(GL_UNPACK_ALIGNMENT, imageRowAlignment(*this));
        const GLenum type = GLenum(m_type);
        switch (target) {
        case GL_TEXTURE_3D:
            glTexSubImage3D(target, 0, 0, 0, 0, m_width, m_height, m_slices, m_externalFormat, type, data);
            break;
        case GL_TEXTURE_2D:
            glTexSubImage2D(target, 0, 0, 0, m_width, m_height, m_externalFormat, type, data);
            break;
        default:
            glTexSubImage1D(target, 0, 0, m_width, m_externalFormat, type, data);
            break;
        }
    }
    unbind();
    checkGlError(nullptr, 0);
}

bool GlImage::update(const Image& source)
{
    const void* pixels = source.data();
    // Refused before any member changes, so the texture stays as it was.
    if (!pixels)
        return false;
    if (source.type() != m_type || source.width() != m_width || source.height() != m_height ||
        source.slices() != m_slices || source.channels() != m_channels) {
        m_type = source.type();
        m_width = source.width();
        m_height = source.height();
        m_slices = source.slices();
        m_channels = source.channels();
        m_spacing = source.spacing();
        m_unit = 0;
        m_externalFormat = 0;
        // Passing 0 chooses the format afresh for the new type, so a format given at construction
        // is not carried over. The texture name survives unless the target changes.
        upload(0, pixels);
    } else {
        subImage(pixels);
    }
    return true;
}

// The size behind the pointer cannot be checked: it must cover width x height x slices x channels
// elements of the current type.
bool GlImage::updateData(const void* data)
{
    if (!data)
        return false;
    subImage(data);
    return true;
}

// OpenGL converts the stored values to the requested type. The alignment has to come from the
// destination's rows, which may differ in length from this image's when the types differ.
void GlImage::readBack(int type, void* pixels, int alignment) const
{
    // bind()/unbind() only record the unit, which a read-back leaves at 0 as well.
    GlImage* self = const_cast<GlImage*>(this);
    self->bind(0);
    {
        AlignmentScope scope(GL_PACK_ALIGNMENT, alignment);
        glGetTexImage(getTarget(), 0, m_externalFormat, GLenum(type), pixels);
    }
    self->unbind();
    checkGlError(nullptr, 0);
}

// Type 0 means the texture's own type. The caller owns the result, and null means no memory image
// could be created for the type.
MemImage* GlImage::toMemImage(int type) const
{
    if (type == 0)
        type = m_type;
    std::unique_ptr<Image> created(createImage(type, m_width, m_height, m_slices, m_channels));
    auto* memory = dynamic_cast<MemImage*>(created.get());
    if (!memory)
        return nullptr;
    memory->setSpacing(m_spacing);
    readBack(type, memory->dataMutable(), imageRowAlignment(*memory));
    // Ownership is given up only after the read-back, so an error thrown there still frees the new
    // image.
    created.release();
    return memory;
}

// Fills an existing image in its own element type. A mismatch or missing memory returns false
// before any GL call.
bool GlImage::download(MemImage& target) const
{
    if (!target.sameDimensions(*this, true, false) || target.slices() != m_slices || !target.dataMutable())
        return false;
    readBack(target.type(), target.dataMutable(), imageRowAlignment(target));
    return true;
}

bool GlImage::resize(int width, int height, int slices)
{
    if (width == m_width && height == m_height && slices == m_slices)
        return true;
    const GLenum target = getTarget();
    // The texture name is tied to its target: a size that would change the target is refused.
    if ((target == GL_TEXTURE_3D && slices <= 1) || (target == GL_TEXTURE_2D && height <= 1) || width < 1)
        return false;
    // Null data below allocates new storage in the same format, so the old pixels are lost. A 512
    // x 512 texture can become 256 x 128, but not 256 x 1, which would make it 1-D.
    bind(0);
    const GLint internal = GLint(m_internalFormat);
    const GLenum type = GLenum(m_type);
    switch (target) {
    case GL_TEXTURE_3D:
        glTexImage3D(target, 0, internal, width, height, slices, 0, m_externalFormat, type, nullptr);
        m_width = width;
        m_height = height;
        m_slices = slices;
        break;
    case GL_TEXTURE_2D:
        glTexImage2D(target, 0, internal, width, height, 0, m_externalFormat, type, nullptr);
        m_width = width;
        m_height = height;
        break;
    default:
        glTexImage1D(target, 0, internal, width, 0, m_externalFormat, type, nullptr);
        m_width = width;
        break;
    }
    // unbind() derives the target from the sizes just stored; it finds the right one because a
    // change of target was refused above.
    unbind();
    checkGlError(nullptr, 0);
    return true;
}

// ---------------------------------------------------------------------------------------------
// GlTextureParameters

GlTextureParameters::GlTextureParameters(GlImage* image, GLint filter, GLint wrap) : m_image(image)
{
    if (!image)
        return;
    m_target = image->getTarget();
    // Texture parameters belong to the bound texture, so the image is bound while its old values
    // are read and the new ones set.
    image->bind(0);
    save();
    set(m_target, filter, wrap);
    image->unbind();
}

// Binds nothing itself: the texture to change must already be bound to target on the active unit,
// and the settings of that one are saved.
GlTextureParameters::GlTextureParameters(GLenum target, GLint filter, GLint wrap) : m_target(target)
{
    save();
    set(m_target, filter, wrap);
}

void GlTextureParameters::save()
{
    glGetTexParameteriv(m_target, GL_TEXTURE_MIN_FILTER, &m_minFilter);
    glGetTexParameteriv(m_target, GL_TEXTURE_MAG_FILTER, &m_magFilter);
    glGetTexParameteriv(m_target, GL_TEXTURE_WRAP_S, &m_wrapS);
    glGetTexParameteriv(m_target, GL_TEXTURE_WRAP_T, &m_wrapT);
    glGetTexParameteriv(m_target, GL_TEXTURE_WRAP_R, &m_wrapR);
}

void GlTextureParameters::restore()
{
    if (m_target == 0)
        return;
    // The image is bound again through the stored pointer, so it must still exist. Without one,
    // the values go to whatever texture is bound to the target now.
    if (m_image)
        m_image->bind(0);
    glTexParameteri(m_target, GL_TEXTURE_MIN_FILTER, m_minFilter);
    glTexParameteri(m_target, GL_TEXTURE_MAG_FILTER, m_magFilter);
    glTexParameteri(m_target, GL_TEXTURE_WRAP_S, m_wrapS);
    glTexParameteri(m_target, GL_TEXTURE_WRAP_T, m_wrapT);
    glTexParameteri(m_target, GL_TEXTURE_WRAP_R, m_wrapR);
    if (m_image)
        m_image->unbind();
}

// One filter serves both directions, so it must be GL_NEAREST or GL_LINEAR; the mipmap filters are
// not valid for magnifying.
void GlTextureParameters::set(GLenum target, GLint filter, GLint wrap)
{
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
    glTexParameteri(target, GL_TEXTURE_WRAP_R, wrap);
}

// ---------------------------------------------------------------------------------------------
// GlSampler

void GlSampler::unbind()
{
    // With sampler 0 the unit goes back to the texture's own filter and wrap settings. The call
    // needs the old unit, so the reset comes after it.
    glBindSampler(GLuint(unit), 0);
    unit = 0;
}

} // namespace Quendrix
