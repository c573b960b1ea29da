#pragma once
// Fixture of the 2-D view suites: a shown display holding image views side by side, the images
// they show (kept alive here, the views do not own them), and widget points addressed from a
// view's centre in the display's GL convention.

#include "viewtesting.h"

#include "../gl/slicetesting.h"

#include "views/displaylayout.h"
#include "views/imageview2d.h"

#include "gl/glsliceview.h"

#include <memory>
#include <vector>

namespace QxTest {

class ImageViewTest : public DisplayTest
{
  protected:
    /// A display of that size with count image views side by side (the first on the left), each
    /// painted once.
    std::vector<Quendrix::ImageView2D*> createViews(int count = 1, int width = 200, int height = 100)
    {
        createDisplay(width, height);
        std::vector<Quendrix::ImageView2D*> views;
        for (int i = 0; i < count; ++i) {
            auto* view = new Quendrix::ImageView2D(-1);
            display()->addView(view);
            display()->displayLayout()->insertView(
                view, i == 0 ? Quendrix::DisplayLayout::Left : Quendrix::DisplayLayout::Right,
                i == 0 ? nullptr : views.back());
            views.push_back(view);
        }
        display()->layoutViews();
        grab();
        return views;
    }

    Quendrix::ImageView2D* createView(int width = 200, int height = 100)
    {
        return createViews(1, width, height)[0];
    }

    /// The view shows a set of these images (kept by the fixture) with the focus on focus.
    Quendrix::SharedImageSet* show(Quendrix::ImageView2D* view,
                                   std::vector<std::unique_ptr<Quendrix::SharedImage>> images, int focus = 0)
    {
        std::vector<Quendrix::SharedImage*> pointers;
        for (auto& image : images) {
            pointers.push_back(image.get());
            m_images.push_back(std::move(image));
        }
        m_sets.push_back(makeSet(pointers, -1, -2, 0, focus));
        view->slice()->setImageSet(m_sets.back().get());
        grab();
        return m_sets.back().get();
    }

    Quendrix::SharedImageSet* show(Quendrix::ImageView2D* view, std::unique_ptr<Quendrix::SharedImage> image)
    {
        std::vector<std::unique_ptr<Quendrix::SharedImage>> images;
        images.push_back(std::move(image));
        return show(view, std::move(images));
    }

    /// Widget pixel (for the input functions) dx to the right of and dy above the view's centre.
    QPoint at(const Quendrix::InteractiveView* view, int dx = 0, int dy = 0) const
    {
        const QRect r = view->rect();
        const int x = (r.left() + r.right()) / 2 + dx;
        const int y = (r.top() + r.bottom()) / 2 + dy;
        return Input::glPoint(display(), x, y);
    }

    /// Read-back colour dx right of and dy above the view's centre.
    QColor pixelAt(const QImage& frame, const Quendrix::InteractiveView* view, int dx, int dy) const
    {
        const QRect r = view->rect();
        return glPixel(frame, (r.left() + r.right()) / 2 + dx, (r.top() + r.bottom()) / 2 + dy);
    }

    void TearDown() override
    {
        // The views go with the display before the images they show.
        DisplayTest::TearDown();
        m_sets.clear();
        m_images.clear();
    }

  private:
    std::vector<std::unique_ptr<Quendrix::SharedImage>> m_images;
    std::vector<std::unique_ptr<Quendrix::SharedImageSet>> m_sets;
};

/// Eigen matrices compared entry by entry.
inline double maxDifference(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b)
{
    return (a - b).cwiseAbs().maxCoeff();
}

inline Eigen::Vector3d translationOf(const Eigen::Matrix4d& m)
{
    return m.block<3, 1>(0, 3);
}

inline Eigen::Matrix4d translationMatrix(double x, double y, double z)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 1>(0, 3) = Eigen::Vector3d(x, y, z);
    return m;
}

} // namespace QxTest
