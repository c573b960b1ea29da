/*
 * Keeps up to three copies of one image, in host memory, OpenGL and OpenCL, and moves data between
 * them on demand. m_flags[from][to] says that the copy at from is newer than the one at to; the
 * set...Modified methods raise these flags, and the sync methods act on them and clear them.
 * getMemImage and getGlImage sync before returning a copy, so whoever writes to a copy must mark
 * it afterwards or the others stay old. Only owned copies are deleted, and the object listens to
 * its images so it can drop pointers to those deleted elsewhere.
 */
#include "gl/glimage.h"

#include "gl/sharedimage.h"

#include "core/logging.h"
#include "core/memimage.h"
#include "reconstruction/climage.h"

#include <Eigen/Geometry>

namespace Quendrix {

namespace {

// Decides whether pixels can be read straight into an existing image; spacing is not compared.
bool sameDescription(const Image& a, const Image& b)
{
    return a.type() == b.type() && a.width() == b.width() && a.height() == b.height() &&
           a.slices() == b.slices() && a.channels() == b.channels();
}

} // namespace

SharedImage::SharedImage(Image* image, bool takeOwnership) : Data(), m_takeOwnership(takeOwnership)
{
    if (!image) {
        LOG4CXX_WARN(getLogger(), "SharedImage: No image given");
        return;
    }
    switch (image->storageKind()) {
    case StorageHostMemory:
        if (auto* mem = dynamic_cast<MemImage*>(image)) {
            setCopy(LocationMemory, mem, takeOwnership);
            m_home = LocationMemory;
            setMemModified();
            return;
        }
        break;
    case StorageOpenGL:
        if (auto* gl = dynamic_cast<GlImage*>(image)) {
            setCopy(LocationGl, gl, takeOwnership);
            m_home = LocationGl;
            setGlModified();
            return;
        }
        break;
    case StorageOpenCL:
        if (auto* cl = dynamic_cast<ClImage*>(image)) {
            // Flags stay clear: the first syncs take the OpenCL copy because their target is missing.
            setCopy(LocationCl, cl, takeOwnership);
            m_home = LocationCl;
            return;
        }
        break;
    default:
        break;
    }

    // A plain description: the memory copy made from it is the home copy.
    m_source = image;
    m_sourceData = image;
    image->addListener(this);
    std::unique_ptr<Image> made(image->createCompatible());
    auto* mem = dynamic_cast<MemImage*>(made.get());
    if (!mem) {
        LOG4CXX_WARN(getLogger(), "SharedImage: Cannot create a memory image of type "
                                      << image->type() << " and size " << image->width() << "x"
                                      << image->height() << "x" << image->slices());
        return;
    }
    made.release();
    setCopy(LocationMemory, mem, true);
    m_home = LocationMemory;
    setMemModified();
}

SharedImage::~SharedImage()
{
    // Textures go first while the memory copy they may have come from still exists; order does
    // not matter otherwise.
    releaseCopy(LocationGl);
    releaseCopy(LocationCl);
    releaseCopy(LocationMemory);
    if (m_source) {
        m_source->removeListener(this);
        if (m_takeOwnership)
            delete m_source;
        m_source = nullptr;
    }
}

// Overwrites the slot without freeing what it held, so an existing copy must go through
// releaseCopy first. The Data pointer is kept beside the image so that dataDeleted can compare
// addresses without converting a half-destroyed object.
void SharedImage::setCopy(int location, Image* image, bool owned)
{
    Copy& copy = m_copies[location];
    copy.image = image;
    copy.data = image;
    copy.owned = owned;
    if (image)
        image->addListener(this);
    refreshTypedPointers();
}

// Empties the slot before deleting, and leaves m_flags and m_home alone: syncMem relies on that
// when it swaps in a new memory copy, which then stays the home copy if the old one was.
void SharedImage::releaseCopy(int location)
{
    Copy& copy = m_copies[location];
    Image* image = copy.image;
    const bool owned = copy.owned;
    copy = Copy();
    refreshTypedPointers();
    if (image) {
        image->removeListener(this);
        if (owned)
            delete image;
    }
}

// Drops the pointer without touching the image, which may already be in destruction. The flags
// raised by this location are cleared because nothing is left to transfer from it.
void SharedImage::forgetCopy(int location)
{
    m_copies[location] = Copy();
    refreshTypedPointers();
    for (bool& flag : m_flags[location])
        flag = false;
    if (m_home == location)
        m_home = LocationNone;
}

void SharedImage::refreshTypedPointers()
{
    // The static casts rely on setCopy being given a MemImage for the memory slot, a GlImage for
    // OpenGL and a ClImage for OpenCL; another pairing would be undefined behaviour.
    m_mem = static_cast<MemImage*>(m_copies[LocationMemory].image);
    m_gl = static_cast<GlImage*>(m_copies[LocationGl].image);
    m_cl = static_cast<ClImage*>(m_copies[LocationCl].image);
}

void SharedImage::setFlags(int location)
{
    if (!m_copies[location].image)
        return;
    for (int other = LocationMemory; other <= LocationCl; ++other)
        if (other != location)
            m_flags[location][other] = true;
}

void SharedImage::setMemModified()
{
    setFlags(LocationMemory);
}

void SharedImage::setGlModified()
{
    setFlags(LocationGl);
}

void SharedImage::setClModified()
{
    setFlags(LocationCl);
}

bool SharedImage::isModified(int from, int to) const
{
    if (from < LocationMemory || from > LocationCl || to < LocationMemory || to > LocationCl)
        return false;
    return m_flags[from][to];
}

void SharedImage::syncGl()
{
    bool& memToGl = m_flags[LocationMemory][LocationGl];
    bool& clToGl = m_flags[LocationCl][LocationGl];

    // Memory is taken when it is marked newer or when no texture exists yet. OpenCL overrides it
    // only through its own flag, or fills in when both texture and memory copy are missing.
    int source = LocationNone;
    if (m_mem && (memToGl || !m_gl))
        source = LocationMemory;
    if (m_cl && (clToGl || (!m_gl && source == LocationNone)))
        source = LocationCl;
    if (memToGl && clToGl)
        LOG4CXX_WARN(getLogger(), "SharedImage syncGl: More than one location has been modified.");

    if (source == LocationMemory) {
        if (m_gl) {
            // Returning here keeps memToGl set, so a later sync tries the upload again.
            if (!m_gl->update(*m_mem))
                return;
        } else {
            setCopy(LocationGl, new GlImage(*m_mem), true);
        }
        memToGl = false;
    } else if (source == LocationCl) {
        LOG4CXX_WARN(getLogger(), "SharedImage: Syncing from OpenGL to OpenCL not supported yet.");
        clToGl = false;
    }
}

void SharedImage::syncMem()
{
    bool& glToMem = m_flags[LocationGl][LocationMemory];
    bool& clToMem = m_flags[LocationCl][LocationMemory];

    int source = LocationNone;
    if (m_gl && (glToMem || !m_mem))
        source = LocationGl;
    if (m_cl && (clToMem || (!m_mem && source == LocationNone)))
        source = LocationCl;
    if (glToMem && clToMem)
        LOG4CXX_WARN(getLogger(), "SharedImage syncMem: More than one location has been modified.");

    if (source == LocationGl) {
        // The caller's own image is read into rather than replaced (and deleted).
        const bool readIntoCallersImage = m_mem && !m_copies[LocationMemory].owned &&
                                          sameDescription(*m_mem, *m_gl) && m_gl->download(*m_mem);
        if (!readIntoCallersImage) {
            // Read first, so a failing read-back leaves the old copy in place.
            MemImage* fresh = m_gl->toMemImage();
            if (!fresh) {
                LOG4CXX_WARN(getLogger(),
                             "SharedImage syncMem: Cannot create a memory image of type " << m_gl->type());
                return;
            }
            releaseCopy(LocationMemory);
            setCopy(LocationMemory, fresh, true);
        }
        glToMem = false;
    } else if (source == LocationCl) {
        if (!m_mem) {
            std::unique_ptr<Image> made(m_cl->createCompatible());
            auto* mem = dynamic_cast<MemImage*>(made.get());
            if (!mem) {
                LOG4CXX_WARN(getLogger(),
                             "SharedImage syncMem: Cannot create a memory image of type " << m_cl->type());
                return;
            }
            made.release();
            setCopy(LocationMemory, mem, true);
        }
        if (!m_cl->downloadInto(m_mem, true)) {
            LOG4CXX_WARN(getLogger(), "SharedImage syncMem: Reading the OpenCL image failed.");
            return;
        }
        clToMem = false;
    }
}

void SharedImage::sync()
{
    // Memory goes first: an image that began as an OpenCL copy gets its memory copy here, and
    // syncGl can then build the texture from it. In reverse order syncGl would find only the
    // OpenCL copy.
    syncMem();
    syncGl();
}

MemImage* SharedImage::getMemImage()
{
    syncMem();
    return m_mem;
}

GlImage* SharedImage::getGlImage()
{
    try {
        syncGl();
    } catch (...) {
        // A texture that failed to update is not trusted any more.
        releaseCopy(LocationGl);
        // The slot is already empty after releaseCopy; this also clears the texture's flags and,
        // if it was the home copy, m_home.
        forgetCopy(LocationGl);
        return nullptr;
    }
    return m_gl;
}

Image* SharedImage::getImage() const
{
    if (m_home == LocationNone)
        return nullptr;
    return m_copies[m_home].image;
}

int SharedImage::getKind() const
{
    const Image* home = getImage();
    return home ? home->getKind() : DataKindNone;
}

// Called while a listened-to image is being deleted elsewhere, so its pointer is forgotten and
// never deleted here. Losing the home copy makes getImage return null.
void SharedImage::dataDeleted(Data* data)
{
    if (!data)
        return;
    for (int location = LocationMemory; location <= LocationCl; ++location) {
        if (m_copies[location].data == data) {
            forgetCopy(location);
            return;
        }
    }
    if (data == m_sourceData) {
        m_source = nullptr;
        m_sourceData = nullptr;
    }
}

bool SharedImage::setMemData(const Image* source, bool createIfMissing)
{
    if (!source)
        return false;
    if (m_mem) {
        if (!m_mem->assign(*source))
            return false;
    } else {
        if (!createIfMissing)
            return false;
        // A new memory copy can only be cloned from a source in host memory; for other kinds the
        // cast gives null and the call returns false.
        const auto* host = dynamic_cast<const MemImage*>(source);
        MemImage* clone = host ? host->clone() : nullptr;
        if (!clone)
            return false;
        setCopy(LocationMemory, clone, true);
    }
    setMemModified();
    return true;
}

bool SharedImage::resize(int width, int height, int slices)
{
    bool ok = true;
    if (m_mem && !m_mem->resize(width, height, slices))
        ok = false;
    if (m_gl && !m_gl->resize(width, height, slices))
        ok = false;
    if (m_cl)
        LOG4CXX_WARN(getLogger(), "SharedImage: Resize not yet supported on ClImage");
    return ok;
}

Eigen::Matrix4d SharedImage::getMatrix() const
{
    // An unset matrix counts as the identity; eval gives both branches the type Matrix4d, which
    // the bare Identity expression does not have.
    return m_matrix ? *m_matrix : Eigen::Matrix4d::Identity().eval();
}

Eigen::Matrix4d* SharedImage::mutableMatrix()
{
    if (!m_matrix)
        m_matrix = std::make_unique<Eigen::Matrix4d>(Eigen::Matrix4d::Identity());
    return m_matrix.get();
}

void SharedImage::setMatrix(const Eigen::Matrix4d& matrix)
{
    *mutableMatrix() = matrix;
}

bool SharedImage::worldToVoxel(const Eigen::Vector3d& point, Eigen::Vector3d& voxel) const
{
    const Image* reference = getImage();
    // Without the home copy any remaining copy has the same geometry.
    for (int location = LocationMemory; !reference && location <= LocationCl; ++location)
        reference = m_copies[location].image;
    if (!reference)
        return false;
    // Without a matrix the point is used as it is, which equals applying the identity. head drops
    // the fourth component without dividing by it, so the matrix has to be affine.
    const Eigen::Vector3d p = m_matrix ? Eigen::Vector3d((*m_matrix * point.homogeneous()).head<3>()) : point;
    const Eigen::Vector3d dimension(reference->width(), reference->height(), reference->slices());
    // p is measured from the image centre, and whole results are voxel centres. With 512 voxels of
    // 0.5 mm, p = 0 gives 255.5, halfway between the two middle voxels, and p = -127.75 gives 0.
    // The result is not limited to the image.
    voxel = (p.array() / reference->spacing().array() - 0.5 + 0.5 * dimension.array()).matrix();
    return true;
}

} // namespace Quendrix
