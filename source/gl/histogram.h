#pragma once
// Intensity histogram of an image into a fixed number of bins, counted on the processor or on
// the GPU (one point per pixel blended additively into a one-row float texture). The 2-D views
// derive their automatic intensity window from it.

#include <GL/glew.h>

#include <memory>
#include <vector>

namespace Quendrix {

class GlFramebuffer;
class GlImage;
class GlProgram;
class MemImage;
class SharedImage;

class Histogram
{
  public:
    /// Needs a current GL context; throws the program's std::runtime_error when "Histogram" or
    /// "Increment" cannot be built.
    explicit Histogram(int bins);
    ~Histogram();

    Histogram(const Histogram&) = delete;
    Histogram& operator=(const Histogram&) = delete;

    /// A new, empty counts image; the same count keeps the current one. Counts below 1 are
    /// taken as 1.
    void setBins(int bins);
    int getBins() const { return m_bins; }
    /// Values counted since construction.
    long long getCount() const { return m_count; }
    /// The counts: bins x 1 floats, one channel (GL_R32F), in memory and on the GPU.
    SharedImage* getBinsImage() const { return m_binsImage.get(); }
    /// The counts read from the memory copy (brought up to date first).
    std::vector<float> counts();

    /// Adds the image's values to the counts. Mode 1 asks for the GPU pass (used when the driver
    /// renders into float colour buffers); otherwise the memory copy is counted, after the counts
    /// were cleared. Null, or an image without the copy its path needs, counts nothing.
    void compute(SharedImage* image, int mode);
    /// The GPU pass over every slice of texture; adds to the counts held. False, with the counts
    /// unchanged, when a GL error or an incomplete framebuffer stopped it, or when there is no
    /// texture it can read. The GL state it changes is restored, except the viewport, which is
    /// left at bins x 1.
    bool computeGpu(GlImage* texture);

    /// Largest stored value of an element type (1 for float, double and unknown types).
    static double typeMaximum(int type);
    /// Counts of an image's values in bins (added to counts, which has bins entries); returns the
    /// number of contributions.
    static long long countValues(const MemImage& image, std::vector<unsigned long long>& counts);

  private:
    int m_bins = 0;
    long long m_count = 0;
    std::unique_ptr<SharedImage> m_binsImage;
    GLuint m_idBuffer = 0;
    long long m_cachedPixels = 0;
    std::unique_ptr<GlProgram> m_program;
    std::unique_ptr<GlFramebuffer> m_framebuffer;
};

} // namespace Quendrix
