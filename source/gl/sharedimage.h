#pragma once
// One logical image that may live at once in host memory, as an OpenGL texture and on the
// OpenCL device. Each copy remembers which other locations lack its latest changes; the memory
// and OpenGL copies are brought up to date on request, the OpenCL copy is only ever a source.

#include "core/data.h"

#include <Eigen/Core>

#include <memory>

namespace Quendrix {

class ClImage;
class GlImage;
class Image;
class MemImage;

class SharedImage : public Data, public DataListener
{
  public:
    enum Location { LocationNone = 0, LocationMemory = 1, LocationGl = 2, LocationCl = 3 };

    /// Builds on image by its storage: a host image, a texture or an OpenCL image becomes the
    /// home copy; a plain description gets a new host image of that description as home copy.
    /// With takeOwnership every copy is deleted with this object; without it the image given
    /// here (and a home copy that is that image) stays with the caller. Copies made here are
    /// always deleted here.
    SharedImage(Image* image, bool takeOwnership);
    ~SharedImage() override;

    SharedImage(const SharedImage&) = delete;
    SharedImage& operator=(const SharedImage&) = delete;

    /// Kind of the home copy (1 image, 2 volume); 0 once the home copy is gone.
    int getKind() const override;
    /// Forgets a copy that someone else destroyed.
    void dataDeleted(Data* data) override;

    /// Mark a copy as newer than the other two locations (no effect when the copy is absent).
    void setMemModified();
    void setGlModified();
    void setClModified();

    /// Brings the memory copy up to date from the texture or the OpenCL image.
    void syncMem();
    /// Brings the texture up to date from the memory copy. Needs the GL context. An OpenCL
    /// source is not supported: that is logged and the texture is left as it is.
    void syncGl();
    void sync();

    /// syncMem, then the memory copy (may be null).
    MemImage* getMemImage();
    /// syncGl, then the texture (may be null). Any failure during the sync drops the texture and
    /// gives null; nothing is thrown.
    GlImage* getGlImage();
    /// The home copy without syncing; null when it is gone.
    Image* getImage() const;

    /// Copies source's pixels into the memory copy (creating it from a host image source when
    /// missing and createIfMissing is set) and marks memory as newer.
    bool setMemData(const Image* source, bool createIfMissing);
    /// Resizes the memory copy and the texture (content undefined); the OpenCL copy is refused
    /// with a warning that does not affect the result.
    bool resize(int width, int height, int slices);

    /// World matrix; the identity when none was set.
    Eigen::Matrix4d getMatrix() const;
    /// The stored world matrix, created as the identity when there is none.
    Eigen::Matrix4d* mutableMatrix();
    void setMatrix(const Eigen::Matrix4d& matrix);
    bool hasMatrixStorage() const { return m_matrix != nullptr; }

    /// Continuous pixel coordinates of a world point (pixel centres on whole numbers, the image
    /// centre at the origin of the matrix's frame). False, with voxel untouched, when no copy is
    /// left to take the geometry from.
    bool worldToVoxel(const Eigen::Vector3d& point, Eigen::Vector3d& voxel) const;

    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    int homeLocation() const { return m_home; }
    bool takesOwnership() const { return m_takeOwnership; }
    /// Whether the copy at location from has changes that location to lacks.
    bool isModified(int from, int to) const;

    /// The current copies, without any sync.
    MemImage* memImageRaw() const { return m_mem; }
    GlImage* glImageRaw() const { return m_gl; }
    ClImage* clImageRaw() const { return m_cl; }

  private:
    struct Copy
    {
        Image* image = nullptr;
        Data* data = nullptr; ///< identity for dataDeleted, kept apart from the typed pointer
        bool owned = false;
    };

    void setCopy(int location, Image* image, bool owned);
    /// Unregisters and (when owned) deletes a copy; its flags stay as they are.
    void releaseCopy(int location);
    void forgetCopy(int location);
    void setFlags(int location);
    void refreshTypedPointers();

    int m_home = LocationNone;
    int m_tag = 0;
    std::unique_ptr<Eigen::Matrix4d> m_matrix;
    bool m_takeOwnership = false;
    Copy m_copies[4];
    bool m_flags[4][4] = {};
    MemImage* m_mem = nullptr;
    GlImage* m_gl = nullptr;
    ClImage* m_cl = nullptr;
    /// The image given to the constructor when it is not itself one of the copies.
    Image* m_source = nullptr;
    Data* m_sourceData = nullptr;
};

} // namespace Quendrix
