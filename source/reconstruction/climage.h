#pragma once
// An image whose pixels live on an OpenCL device, in a plain buffer or in an OpenCL 2-D or 3-D image.

#include "core/image.h"
#include "reconstruction/clcontext.h"

#include <CL/cl.h>

#include <cstdint>
#include <string>

namespace Quendrix {

class ClImage : public Image
{
  public:
    enum Kind { KindImage = 0, KindBuffer = 1 };
    enum Access { ReadWrite = 0, ReadOnly = 1, WriteOnly = 2 };

    /// Takes the geometry, type, shift, scale and spacing of shape and creates the memory object, filled from
    /// hostData when given. A non-zero channelOrder or channelType replaces the one derived from shape.
    /// Throws std::runtime_error when the object cannot be created.
    ClImage(int kind, int access, const Image& shape, const void* hostData = nullptr,
            cl_channel_order channelOrder = 0, cl_channel_type channelType = 0, ClContext* context = nullptr);

    /// A buffer over the byte region [origin, origin + size) of the parent buffer, described by the given
    /// geometry and the parent's element type. The origin must be a multiple of the device's base-address
    /// alignment (ClDevice::alignOffset). Throws std::runtime_error when the parent is not a buffer or the
    /// region is refused.
    ClImage(int access, const ClImage& parent, std::uint32_t origin, std::uint32_t size, int width,
            int height, int slices, int channels, ClContext* context = nullptr);

    ~ClImage() override;
    ClImage(const ClImage&) = delete;
    ClImage& operator=(const ClImage&) = delete;

    int storageKind() const override;
    const void* data() const override;
    void* dataMutable() override;

    /// The memory object (kind KindImage or KindBuffer, access as seen by kernels) for shape; false when
    /// nothing was created. Throws std::runtime_error for a refused format or a failing creation.
    bool create(int kind, int access, const Image& shape, const void* hostData, cl_channel_order channelOrder,
                cl_channel_type channelType);

    cl_mem memObject() const { return m_memory; }
    int kind() const { return m_kind; }
    int access() const { return m_access; }
    ClContext* clContext() const { return m_context; }

    /// Writes the whole content from host memory.
    bool write(const void* hostData, bool blocking, const ClEventList* waitEvents = nullptr,
               ClEvent** event = nullptr);
    /// Writes host's pixels when it has exactly this image's type, width, height, slices and channels.
    bool upload(const Image* host, bool blocking, const ClEventList* waitEvents = nullptr,
                ClEvent** event = nullptr);
    bool uploadSameShape(const Image* host, bool blocking, const ClEventList* waitEvents = nullptr,
                         ClEvent** event = nullptr);

    /// Reads size bytes (0: all) from offset of a buffer, or a whole image (size must be 0).
    bool read(void* hostData, std::uint64_t size, std::uint64_t offset, bool blocking,
              const ClEventList* waitEvents = nullptr, ClEvent** event = nullptr) const;
    /// A new host image (owned by the caller) of this type and geometry holding the content; null on failure.
    Image* download(bool blocking, const ClEventList* waitEvents = nullptr, ClEvent** event = nullptr) const;
    /// Reads the whole content into host's pixels; false when host holds fewer bytes than this image.
    bool downloadInto(Image* host, bool blocking, const ClEventList* waitEvents = nullptr,
                      ClEvent** event = nullptr) const;

    /// The OpenCL image format for an image of that many channels and element type (an OpenGL type code); a
    /// non-zero channelOrder or channelType is taken as given. False, with the reason in error, when the
    /// combination has no format.
    static bool imageFormat(int channels, int type, cl_channel_order channelOrder,
                            cl_channel_type channelType, cl_image_format& format, std::string& error);

  private:
    ClContext* m_context = nullptr;
    int m_kind = KindBuffer;
    int m_access = ReadWrite;
    cl_mem m_memory = nullptr;
};

} // namespace Quendrix
