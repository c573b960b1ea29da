#pragma once
// A rectangle in space that shows a planar cut through the focus image of its image set: a 2-D
// colour or depth frame, or any cut through a volume. Drawn as one textured quad whose texture
// coordinates come from the slice's pose and the image's pose and size, windowed and coloured
// by the "SliceView" program (or an external program such as the depth colouring); further
// selected images of the set can be blended over it. It also draws its outline and the lines
// where other slices cut it.

#include "gl/glimageobject.h"
#include "gl/sliceplane.h"

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Quendrix {

class GlImage;
class GlProgram;
class Image;
class SharedImage;

class GlSlice : public GlImageObject
{
  public:
    /// Placement and half extents from the plane; border colour by the normal's dominant axis.
    explicit GlSlice(const SlicePlane& plane = slicePlaneForOrientation(0));
    /// Deletes the own program.
    ~GlSlice() override;

    void draw() override;
    std::string typeName() const override { return "GlSlice"; }
    /// Takes the set; the extent is cleared, and a slice that showed nothing moves its centre to
    /// the new image's centre.
    void setImageSet(SharedImageSet* set) override;

    virtual void setPlane(const SlicePlane& plane);
    /// Moves through a volume by whole voxels along the dominant image axis of the normal; returns
    /// the new slice index (0 for 2-D images, which do not move).
    virtual int moveSlice(int steps);
    /// Physical in-plane extent (mm) of the focus image as the slice sees it.
    virtual Eigen::Vector2d getInPlaneSpacing() const;
    /// Whether the focus image's texture is a volume.
    virtual bool is3D() const;

    SlicePlane getPlane() const;
    /// The focus image's texture: brought up to date when a GL context is current, else as is.
    GlImage* getFocusTexture() const;
    /// The focus image's description without any GL call (home copy, memory copy or texture).
    const Image* getFocusDescription() const;
    /// Index of the volume slice the centre lies in (0 for 2-D images and without a texture).
    int getSliceIndex() const;
    /// The focus image, or for a mixed set whose focus is tagged 4 the first image not tagged 4.
    SharedImage* getReferenceImage() const;
    /// Draws the segment where other's plane cuts this one in other's border colour, with its
    /// slab edges stippled; false for parallel planes.
    bool drawIntersection(GlSlice* other);

    /// The program in use becomes program (not owned).
    void setProgram(GlProgram* program);
    GlProgram* getProgram() const { return m_program; }
    /// Switching shaders off also forgets the program in use; on makes the next draw try again.
    void setUseShader(bool useShader);
    bool getUseShader() const { return m_useShader; }

    double getWidth() const { return m_width; }
    double getHeight() const { return m_height; }
    void setBorderColor(const Eigen::Vector3d& color) { m_borderColor = color; }
    const Eigen::Vector3d& getBorderColor() const { return m_borderColor; }
    void setGamma(double gamma) { m_gamma = gamma; }
    double getGamma() const { return m_gamma; }
    void setInvert(bool invert) { m_invert = invert; }
    bool getInvert() const { return m_invert; }
    /// 0 thin; > 0 a slab of that many smallest voxel spacings (mean); < 0 the same slab (maximum).
    void setThickness(double thickness) { m_thickness = thickness; }
    double getThickness() const { return m_thickness; }
    /// 0 nearest, 1 linear, 2 cubic; clamped to 0 .. 2.
    void setInterpolation(int interpolation);
    int getInterpolation() const { return m_interpolation; }
    void setBlendSelected(bool blend) { m_blendSelected = blend; }
    bool getBlendSelected() const { return m_blendSelected; }
    /// Weight of the other selected images; clamped to 0 .. 1.
    void setBlendFactor(double factor);
    double getBlendFactor() const { return m_blendFactor; }
    /// 1-D colour-map texture (not owned), or null for none.
    void setColormap(GlImage* colormap) { m_colormap = colormap; }
    GlImage* getColormap() const { return m_colormap; }
    void setShowBorder(bool show) { m_showBorder = show; }
    bool getShowBorder() const { return m_showBorder; }
    void setShowImage(bool show) { m_showImage = show; }
    bool getShowImage() const { return m_showImage; }
    void setShowThicknessLines(bool show) { m_showThicknessLines = show; }
    bool getShowThicknessLines() const { return m_showThicknessLines; }
    void setColorBlend(bool colorBlend) { m_colorBlend = colorBlend; }
    bool getColorBlend() const { return m_colorBlend; }
    void setFollowImageMatrix(bool follow) { m_followImageMatrix = follow; }
    bool getFollowImageMatrix() const { return m_followImageMatrix; }

    /// A description of image without any GL call: its home copy, else any copy it holds.
    static const Image* describe(const SharedImage* image);
    /// Border colour of a plane: green, blue or red for a normal mostly along x, y or z.
    static Eigen::Vector3d borderColorFor(const SlicePlane& plane);
    /// Preamble of the slice program: SLICE3D, THICK, THICKMAX (volumes only), CUBIC, MASK.
    static std::string preamble(bool volume, double thickness, int interpolation, bool mask);
    /// Texture unit of the "colormap" sampler for image unit u.
    static int colormapUnit(int u, bool mask, bool colormap);
    /// The four texture coordinates of the corners for an image of that extent seen through
    /// textureMatrix (image coordinates centred: the image centre maps to 0.5).
    static void textureCoordinates(const Eigen::Matrix4d& textureMatrix, const Eigen::Vector3d& extent,
                                   const Eigen::Vector4d corners[4], Eigen::Vector4d coordinates[4]);

  private:
    struct BlendInfo
    {
        int others = 0;          ///< selected images besides the focus
        bool tagsDiffer = false; ///< some selected image's tag differs from the focus image's
        bool someTag4 = false;   ///< some selected image is tagged 4
    };

    /// The matrix that maps slice (world) coordinates to image coordinates for image index.
    Eigen::Matrix4d textureMatrix(int index, const GlImage& image) const;
    /// Slice pose in image coordinates, dominant image axis of its normal and continuous index.
    void sliceInImage(const GlImage& image, Eigen::Matrix4d& inImage, int& axis, double& index) const;
    BlendInfo blendInfo(int focusTag) const;
    void corners(Eigen::Vector4d result[4]) const;
    /// Makes sure the program in use fits preamble; false (shaders off) when it cannot be built.
    bool prepareProgram(const std::string& preamble);
    /// Whether the focus image (a 2-D image in a set tagged 4) places the slice.
    bool followsImage(const GlImage& focus) const;
    /// Selected indices of the set that exist, in order.
    std::vector<int> selectedIndices() const;
    void drawImage(GlImage& focus, const Eigen::Vector4d quad[4]);
    void drawBorder(const Eigen::Vector4d corners[4]);

    double m_width = 0.0;
    double m_height = 0.0;
    Eigen::Vector3d m_borderColor{1.0, 0.0, 0.0};
    double m_gamma = 1.0;
    bool m_invert = false;
    double m_thickness = 0.0;
    int m_interpolation = 1;
    bool m_blendSelected = true;
    double m_blendFactor = 0.5;
    GlImage* m_colormap = nullptr;
    bool m_showBorder = true;
    bool m_showImage = false;
    bool m_showThicknessLines = true;
    bool m_useShader = true;
    GlProgram* m_program = nullptr;
    GlProgram* m_ownProgram = nullptr;
    bool m_colorBlend = false;
    bool m_followImageMatrix = false;
};

} // namespace Quendrix
