#pragma once
// An image whose pixels live in one OpenGL texture, a scoped override of texture parameters,
// and the record of a sampler bound to a texture unit.

#include <GL/glew.h>

#include "core/image.h"

#include <cstdint>

namespace Quendrix {

class MemImage;

/// Largest alignment (8, 4, 2 or 1) that divides the row size in bytes of image.
int imageRowAlignment(const Image& image);
/// The same for an element type, channel count and width.
int imageRowAlignment(int type, int channels, int width);

class GlImage : public Image
{
  public:
    /// Copies source's description and uploads its pixels (automatic internal format).
    /// Unsigned 16-bit memory images above 1200 MiB are uploaded as 8 bits.
    explicit GlImage(const Image& source);
    /// Texture of the given description; without data only the storage is made.
    GlImage(int type, int width, int height, int slices, int channels, GLenum internalFormat = 0,
            const void* data = nullptr);
    ~GlImage() override;

    GlImage(const GlImage&) = delete;
    GlImage& operator=(const GlImage&) = delete;

    int storageKind() const override;
    const void* data() const override;
    void* dataMutable() override;

    void bind(int unit);
    void unbind();

    /// (Re-)specifies level 0; internal format 0 chooses it from type and channels (which may
    /// turn the type into unsigned 8-bit). Throws on an OpenGL error.
    void upload(GLenum internalFormat, const void* data);
    /// Overwrites the texture from a host image, re-specifying it when the description differs.
    /// False when source has no host pixels.
    bool update(const Image& source);
    /// Overwrites the whole texture from data of its own type and size; false for null.
    bool updateData(const void* data);
    /// New host image (type 0: the own type) with the texture's content; null when no image of
    /// that type can be made. The caller owns it.
    MemImage* toMemImage(int type = 0) const;
    /// Reads the texture into an existing host image (its own element type); false, reading
    /// nothing, when its sizes or channels differ from the texture's or it has no pixels.
    bool download(MemImage& target) const;
    /// New storage of the given sizes (content undefined). The dimensionality stays: false for
    /// sizes that would need another texture target.
    bool resize(int width, int height, int slices);

    /// GL_TEXTURE_3D for several slices, else GL_TEXTURE_2D for several rows, else GL_TEXTURE_1D.
    GLenum getTarget() const;

    GLuint textureId() const { return m_textureId; }
    /// Lets go of the texture name without deleting it, for when its context is gone or not
    /// current: the destructor then makes no GL call.
    void dropGlName() { m_textureId = 0; }
    int boundUnit() const { return m_unit; }
    GLenum externalFormat() const { return m_externalFormat; }
    GLenum internalFormat() const { return m_internalFormat; }

    /// Whether the driver offers float textures (GL_ARB_texture_float).
    static bool floatTexturesAvailable();
    /// Internal format chosen for internal format 0; type becomes unsigned 8-bit for element
    /// types without a texture format of their own.
    static GLenum automaticInternalFormat(int& type, int channels, bool withData, bool floatTextures);
    /// Pixel-transfer format for an internal format and channel count (0 when none applies).
    static GLenum externalFormatFor(GLenum internalFormat, int channels);
    /// Whether a 16-bit memory image of that many bytes is shown as 8 bits (above 1200 MiB).
    static bool isLarge16Bit(std::int64_t byteSize);

  private:
    void readBack(int type, void* pixels, int alignment) const;
    /// Writes the whole texture at offset 0 in the own external format and type.
    void subImage(const void* data);

    GLuint m_textureId = 0;
    GLenum m_textureTarget = 0; ///< target the texture name was created for
    int m_unit = 0;
    GLenum m_externalFormat = 0;
    GLenum m_internalFormat = 0;
};

/// Overrides filter and wrap of a texture until restore() puts the saved values back.
class GlTextureParameters
{
  public:
    /// Works on image (bound to unit 0 for the change).
    GlTextureParameters(GlImage* image, GLint filter, GLint wrap);
    /// Works on the texture bound to target on the active unit.
    GlTextureParameters(GLenum target, GLint filter, GLint wrap);

    void restore();

    /// Both filters = filter, all three wraps = wrap, on the texture bound to target.
    static void set(GLenum target, GLint filter, GLint wrap);

    GLint savedMinFilter() const { return m_minFilter; }
    GLint savedMagFilter() const { return m_magFilter; }
    GLint savedWrapS() const { return m_wrapS; }
    GLint savedWrapT() const { return m_wrapT; }
    GLint savedWrapR() const { return m_wrapR; }

  private:
    void save();

    GlImage* m_image = nullptr;
    GLenum m_target = 0;
    GLint m_minFilter = 0;
    GLint m_magFilter = 0;
    GLint m_wrapS = 0;
    GLint m_wrapT = 0;
    GLint m_wrapR = 0;
};

/// A sampler object and the unit it is bound to.
struct GlSampler
{
    GLuint sampler = 0;
    int unit = 0;

    /// Releases the unit's sampler binding.
    void unbind();
};

} // namespace Quendrix
