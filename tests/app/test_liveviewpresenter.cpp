// The live views' end of the frame's road on the real display: the views borrow the channels'
// images, a frame the loop took reaches the textures at the next pass and nothing unchanged is
// uploaded, and the views let go of an image when its channel goes.
#include "../views/viewtesting.h"

#include "app/liveviewpresenter.h"

#include "core/datamodel.h"
#include "core/reconstructionparameters.h"
#include "gl/glimage.h"
#include "gl/sharedimage.h"
#include "gl/sharedimageset.h"
#include "reconstruction/framehandover.h"
#include "reconstruction/reconstructionloop.h"
#include "views/displaywidgettrellovan.h"
#include "views/imageview2d.h"

#include "texturetesting.h"

#include "../reconstruction/looptesting.h"

#include <algorithm>
#include <memory>
#include <vector>

using namespace Quendrix;
using namespace QxLoopTest;

namespace {

/// One sensor of 64 × 48 pixels on the real display, its channel fed by a scripted sensor and
/// taken by the loop one pass at a time.
class LiveViewPresenterTest : public QxTest::DisplayTest
{
  protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        setUpSensors(*model.parameters(), 1);
        display = createDisplay<DisplayWidgetTrellovan>(400, 200);
        display->setSensorCount(1);
        ASSERT_TRUE(display->initViews(&model));
        display->setLayoutMode(DisplayWidgetTrellovan::LayoutSensors);
        handover = std::make_unique<FrameHandover>(model.parameters(), nullptr);
        loop = std::make_unique<ReconstructionLoop>(*handover, model.parameters(), nullptr);
        loop->setSensorCount(1);
        ASSERT_TRUE(loop->allocateSensorImages(0));
        sensors = connectSensors(*handover, 1);
        presenter = std::make_unique<LiveViewPresenter>(*display, *handover, *loop, *model.parameters());
        display->makeCurrent();
        presenter->showSensor(0);
    }
    void TearDown() override
    {
        if (display) {
            display->makeCurrent();
            presenter->release();
        }
        presenter.reset();
        loop.reset();
        handover.reset();
        DisplayTest::TearDown();
    }

    /// A frame of depth value everywhere, taken by the loop.
    void frame(unsigned short value)
    {
        auto depth = flatDepth(value);
        auto color = flatColor(50);
        RGBDFrame f;
        f.depthImage = depth.get();
        f.colorImage = color.get();
        sensors[0]->deliver(f);
        ASSERT_TRUE(loop->runPass());
    }

    std::vector<ShownImage> pending()
    {
        std::vector<ShownImage> images;
        for (int i = 0; i < ShownImageCount; ++i)
            if (presenter->uploadPending(0, static_cast<ShownImage>(i)))
                images.push_back(static_cast<ShownImage>(i));
        return images;
    }

    DataModel model;
    DisplayWidgetTrellovan* display = nullptr;
    std::unique_ptr<FrameHandover> handover;
    std::unique_ptr<ReconstructionLoop> loop;
    std::vector<std::unique_ptr<QxTest::ScriptedSensor>> sensors;
    std::unique_ptr<LiveViewPresenter> presenter;
};

} // namespace

TEST_F(LiveViewPresenterTest, TheViewsBorrowTheChannelImagesAndTakeOnlyWhatChanged)
{
    SensorChannel& channel = *handover->channel(0);
    SharedImage* depth = presenter->image(0, ShownImage::Depth);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->memImageRaw(), channel.depth.get()) << "a copy of the channel's image";
    EXPECT_EQ(presenter->image(0, ShownImage::Depth), depth) << "wrapped again";
    SharedImageSet* colors = display->colorView(0)->imageSet();
    ASSERT_EQ(colors->size(), 2);
    EXPECT_EQ(colors->getMemImageRaw(0), channel.color.get());
    EXPECT_EQ(colors->getMemImageRaw(1), channel.displayColor.get());
    EXPECT_EQ(display->depthView(0)->imageSet()->getImage(0), depth);

    // Until the first pass nothing is on the device.
    EXPECT_EQ(pending().size(), size_t(ShownImageCount));
    presenter->update(1, nullptr);
    EXPECT_TRUE(pending().empty());
    EXPECT_TRUE(textureMatchesMemory<unsigned short>(*depth));

    // A frame writes depth, colour and mapping: those alone wait for the next pass.
    frame(1234);
    EXPECT_EQ(pending(),
              (std::vector<ShownImage>{ShownImage::Depth, ShownImage::Color, ShownImage::Mapping}));
    bool synced = false;
    presenter->update(1, [&] {
        synced = true;
        return false;
    });
    EXPECT_TRUE(synced);
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(channel.depth->pixels()[0], 1234);
    EXPECT_TRUE(textureMatchesMemory<unsigned short>(*depth));
    EXPECT_EQ(presenter->refresh().passes(), 2u);

    // The model picture starts from the background when the scan view shows it.
    presenter->showModel();
    SharedImage* scene = presenter->image(0, ShownImage::Scene);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(display->auxiliaryView()->imageSet()->getImage(0), scene);
    EXPECT_EQ(pending(), std::vector<ShownImage>{ShownImage::Scene});
    presenter->update(1, nullptr);
    EXPECT_TRUE(textureMatchesMemory<unsigned char>(*scene));
    const ColorImage& background = *channel.background;
    EXPECT_TRUE(std::equal(background.pixels(), background.pixels() + background.elementCount(),
                           channel.scene->pixels()));
}

TEST_F(LiveViewPresenterTest, TheViewsLetGoOfAnImageWhenItsChannelGoes)
{
    presenter->update(1, nullptr);
    SharedImageSet* depths = display->depthView(0)->imageSet();
    ASSERT_EQ(depths->size(), 1);

    display->makeCurrent();
    loop->setSensorCount(0);
    EXPECT_EQ(depths->size(), 0) << "the view still shows the image of a channel that went";
    EXPECT_EQ(display->colorView(0)->imageSet()->size(), 0);
    EXPECT_EQ(presenter->image(0, ShownImage::Depth), nullptr);
    EXPECT_FALSE(presenter->uploadPending(0, ShownImage::Depth));

    // A new channel: new images, wrapped afresh and shown again.
    loop->setSensorCount(1);
    ASSERT_TRUE(loop->allocateSensorImages(0));
    presenter->showSensor(0);
    SharedImage* depth = presenter->image(0, ShownImage::Depth);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->memImageRaw(), handover->channel(0)->depth.get());
    EXPECT_EQ(depths->getImage(0), depth);
    frame(777);
    presenter->update(1, nullptr);
    EXPECT_EQ(handover->channel(0)->depth->pixels()[0], 777);
    EXPECT_TRUE(textureMatchesMemory<unsigned short>(*depth));
}
