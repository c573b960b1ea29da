// The volume view's default camera: distance from the reference image and the viewing axes.
#include "slicetesting.h"

#include "gl/glslice.h"
#include "gl/glvolumeview.h"

using namespace Quendrix;

namespace {

class GlVolumeViewTest : public QxTest::GlTest
{
};

/// The camera matrix with the fixed axes (x right, looking along +y, z up) at center.
Eigen::Matrix4d expectedCamera(const Eigen::Vector3d& center)
{
    Eigen::Matrix4d camera;
    camera << 1, 0, 0, center.x(), //
        0, 0, -1, center.y(),      //
        0, 1, 0, center.z(),       //
        0, 0, 0, 1;
    return camera;
}

} // namespace

TEST_F(GlVolumeViewTest, DefaultCameraWithoutAnImage)
{
    GlVolumeView view;
    EXPECT_EQ(2, view.getViewType());
    EXPECT_FALSE(view.render());
    EXPECT_EQ("GlVolumeView", view.typeName());
    EXPECT_EQ(view.getSlice(), view.getMainObject());
    EXPECT_FALSE(view.isMatrixChanged());
    view.resetView();
    EXPECT_EQ(expectedCamera({0, -300, 0}), view.getMatrix());
    EXPECT_TRUE(view.isMatrixChanged());
}

TEST_F(GlVolumeViewTest, CameraStandsTwiceTheLargestExtentFromTheImageCentre)
{
    // Extents 10, 40 and 15 mm: the camera stands 80 mm in front of the centre.
    auto volume = QxTest::greyImage(10, 20, 30, {1});
    volume->getImage()->setSpacing(Eigen::Vector3d(1.0, 2.0, 0.5));
    Eigen::Matrix4d toImage = Eigen::Matrix4d::Identity();
    toImage.block<3, 1>(0, 3) = Eigen::Vector3d(5, -2, 1);
    volume->setMatrix(toImage);
    auto set = QxTest::makeSet({volume.get()});

    GlVolumeView view;
    view.getSlice()->setImageSet(set.get());
    view.reset();
    // The image centre is the translation of the inverse image matrix.
    EXPECT_TRUE(view.getMatrix().isApprox(expectedCamera({-5, 2 - 80, -1}), 1e-12)) << view.getMatrix();
    EXPECT_TRUE(view.isMatrixChanged());
}

TEST_F(GlVolumeViewTest, TheReferenceImageSkipsImagesTaggedFour)
{
    // A mixed set whose focus is tagged 4: the extent comes from the first image not tagged 4.
    auto overlay = QxTest::greyImage(100, 100, 2, {1});
    auto anatomy = QxTest::greyImage(20, 10, 5, {1});
    overlay->setTag(4);
    auto set = QxTest::makeSet({overlay.get(), anatomy.get()});
    GlVolumeView view;
    view.getSlice()->setImageSet(set.get());
    EXPECT_EQ(anatomy.get(), view.getSlice()->getReferenceImage());
    view.resetView();
    EXPECT_EQ(expectedCamera({0, -40, 0}), view.getMatrix());
}
