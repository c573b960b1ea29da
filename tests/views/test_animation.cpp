// Animations: stepping, easing, replacement by name, and the manager's worker, which paces the
// steps while they run on the GUI thread.
#include "viewtesting.h"

#include "views/animation.h"
#include "views/animationmanager.h"
#include "views/interactiveview.h"

#include <QThread>

#include <cmath>
#include <memory>
#include <vector>

using namespace Quendrix;

namespace {

/// What a test animation saw; outlives the animation, which the manager deletes.
struct Record
{
    // Every eased value passed to apply, in call order, so size() is also the number of steps
    // taken.
    std::vector<double> applied;
    // Values passed to finish; stays empty for an animation that loops, is replaced or is
    // destroyed before its end.
    std::vector<double> finished;
    bool deleted = false;
    // Latched by apply: a single step off the application's thread sets it, and nothing resets it.
    bool offGuiThread = false;
};

class TestAnimation : public Animation
{
  public:
    TestAnimation(std::shared_ptr<Record> record, double duration, const std::string& name = "",
                  bool loop = false)
        : Animation(duration, name), m_record(std::move(record))
    {
        setLooping(loop);
    }
    // The record is shared with the test, so this flag can still be read once the object is gone;
    // tests wait on it to learn that the manager has let go of the animation.
    ~TestAnimation() override { m_record->deleted = true; }
    void apply(double e) override
    {
        m_record->applied.push_back(e);
        if (QThread::currentThread() != qApp->thread())
            m_record->offGuiThread = true;
    }
    void finish(double e) override { m_record->finished.push_back(e); }

  private:
    std::shared_ptr<Record> m_record;
};

std::shared_ptr<Record> record()
{
    return std::make_shared<Record>();
}

// Spins the event loop while waiting, so steps and queued calls meant for the GUI thread can run.
// Returns as soon as the condition holds, or false after 10 seconds.
bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 10000);
}

} // namespace

TEST(Animation, CubicEasingStartsAndStopsSmoothly)
{
    EasingCurveCubic curve;
    EXPECT_DOUBLE_EQ(curve.value(0.0), 0.0);
    // These values fit 3t² - 2t³: at 0.25 that is 0.1875 - 0.03125 = 0.15625, below the linear
    // value, and at 0.5 it is 0.75 - 0.25 = 0.5.
    EXPECT_DOUBLE_EQ(curve.value(0.25), 0.15625);
    EXPECT_DOUBLE_EQ(curve.value(0.5), 0.5);
    EXPECT_DOUBLE_EQ(curve.value(1.0), 1.0);
}

TEST(Animation, StepsFollowTheElapsedTime)
{
    struct Case
    {
        const char* name;
        double duration;
        bool loop;
        bool active;
        std::vector<double> steps;
        bool lastResult;
        size_t applies;
        double lastApplied;
        std::vector<double> finished;
        double elapsed;
    };
    // Serves both as an invalid duration and as a filler for lastApplied in the case that applies
    // nothing, where it is not compared.
    const double nan = std::nan("");
    // Each case feeds its steps to advance by hand, without a manager. Elapsed time is clamped at
    // both ends: 13 steps of 40 ms make 520 but stop at 500, and 200 - 300 gives 0, not -100. A
    // loop of 100 ms given 60 + 60 applies 1.0 and restarts at 0, without carrying over the extra
    // 20.
    const std::vector<Case> cases = {
        {"500 ms by 40 ms: the 13th step ends",
         500,
         false,
         true,
         std::vector<double>(13, 40.0),
         true,
         13,
         1.0,
         {1.0},
         500},
        {"12 steps of 40 ms are not yet the end",
         500,
         false,
         true,
         std::vector<double>(12, 40.0),
         false,
         12,
         EasingCurveCubic().value(480.0 / 500.0),
         {},
         480},
        {"a negative step never goes below 0", 500, false, true, {200, -300}, false, 2, 0.0, {}, 0},
        {"a loop starts over instead of finishing", 100, true, true, {60, 60}, false, 2, 1.0, {}, 0},
        {"an inactive animation is dropped without a step", 500, false, false, {40}, true, 0, nan, {}, 0},
        {"duration 0 applies the end at once", 0, false, true, {40}, true, 1, 1.0, {1.0}, 0},
        {"a negative duration applies the end at once", -5, false, true, {40}, true, 1, 1.0, {1.0}, 0},
        {"a NaN duration applies the end at once", nan, false, true, {40}, true, 1, 1.0, {1.0}, 0},
        {"a zero-length loop ends too", 0, true, true, {40}, true, 1, 1.0, {1.0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = record();
        TestAnimation animation(r, c.duration, "", c.loop);
        animation.setActive(c.active);
        bool result = false;
        // Only the result of the last step is kept; true means the animation is over and can be
        // dropped.
        for (double dt : c.steps)
            result = animation.advance(dt);
        EXPECT_EQ(result, c.lastResult);
        ASSERT_EQ(r->applied.size(), c.applies);
        for (double e : r->applied)
            EXPECT_TRUE(std::isfinite(e));
        if (c.applies > 0) {
            EXPECT_DOUBLE_EQ(r->applied.back(), c.lastApplied);
        }
        EXPECT_EQ(r->finished, c.finished);
        // Elapsed time is compared only for usable durations; the zero, negative and NaN cases are
        // judged by their applied and finished values alone.
        if (std::isfinite(c.duration) && c.duration > 0) {
            EXPECT_DOUBLE_EQ(animation.elapsed(), c.elapsed);
        }
    }
}

TEST(Animation, LambdaCallsItsStepsAndToleratesAnEmptyFinish)
{
    std::vector<double> applied;
    std::vector<double> finished;
    AnimationLambda both([&](double e) { applied.push_back(e); }, 10, "a", nullptr,
                         [&](double e) { finished.push_back(e); });
    EXPECT_TRUE(both.advance(10));
    EXPECT_EQ(applied, std::vector<double>{1.0});
    EXPECT_EQ(finished, std::vector<double>{1.0});
    AnimationLambda noFinish([&](double e) { applied.push_back(e); }, 10, "b");
    EXPECT_TRUE(noFinish.advance(20));
    // Both lambdas append to the same vector, so 2 means one step from each.
    EXPECT_EQ(applied.size(), 2u);
}

class AnimationManagerTest : public ::testing::Test
{
  protected:
    AnimationManager manager;
    int updates = 0;
    void SetUp() override
    {
        manager.setUpdateCallback([this] { ++updates; });
    }
};

TEST_F(AnimationManagerTest, RunsStepsOnTheGuiThreadUntilTheEndAndThenHoldsNoThread)
{
    auto r = record();
    EXPECT_FALSE(manager.hasWorker());
    // The manager takes ownership and deletes the animation when it ends, so the test keeps only
    // the record.
    manager.addAnimation(new TestAnimation(r, 120));
    EXPECT_TRUE(manager.hasWorker());
    ASSERT_TRUE(waitFor([&] { return r->deleted; }));
    EXPECT_FALSE(r->offGuiThread);
    EXPECT_EQ(r->finished, std::vector<double>{1.0});
    EXPECT_GE(updates, int(r->applied.size()));
    // Progress never runs backwards.
    for (size_t i = 1; i < r->applied.size(); ++i)
        EXPECT_GE(r->applied[i], r->applied[i - 1]);
    // Polled rather than checked at once, because the worker may outlast the deletion of the last
    // animation.
    EXPECT_TRUE(waitFor([&] { return !manager.hasWorker(); })) << "an idle manager holds no thread";

    // A later animation starts a new worker.
    auto again = record();
    manager.addAnimation(new TestAnimation(again, 0));
    ASSERT_TRUE(waitFor([&] { return again->deleted; }));
    EXPECT_EQ(again->finished, std::vector<double>{1.0});
    EXPECT_TRUE(waitFor([&] { return !manager.hasWorker(); }));
}

TEST_F(AnimationManagerTest, ANewerAnimationOfTheSameNameReplacesTheRunningOne)
{
    auto older = record();
    auto newer = record();
    // 100000 ms is far beyond the 10 second wait limit, so this animation can only go away by
    // being replaced.
    manager.addAnimation(new TestAnimation(older, 100000, "Reset3D"));
    // Waiting for a first step makes sure that the replacement hits an animation already running,
    // not one merely added.
    ASSERT_TRUE(waitFor([&] { return !older->applied.empty(); }));
    manager.addAnimation(new TestAnimation(newer, 80, "Reset3D"));
    ASSERT_TRUE(waitFor([&] { return older->deleted && newer->deleted; }));
    EXPECT_TRUE(older->finished.empty()) << "replaced without its finish step";
    EXPECT_EQ(newer->finished, std::vector<double>{1.0});
    // The newer one ran from its own start.
    ASSERT_FALSE(newer->applied.empty());
    EXPECT_LT(newer->applied.front(), 1.0);
}

TEST_F(AnimationManagerTest, EmptyNamesNeverReplaceAndTheSameObjectIsListedOnce)
{
    auto first = record();
    auto second = record();
    auto* animation = new TestAnimation(first, 100000);
    manager.addAnimation(animation);
    manager.addAnimation(animation);
    // Neither the repeated pointer nor null adds an entry, so the count stays at 1.
    manager.addAnimation(nullptr);
    EXPECT_EQ(manager.animationCount(), 1);
    manager.addAnimation(new TestAnimation(second, 40));
    EXPECT_EQ(manager.animationCount(), 2);
    ASSERT_TRUE(waitFor([&] { return second->deleted; }));
    EXPECT_EQ(second->finished, std::vector<double>{1.0});
    // Both animations have the empty name, yet the long one survives the arrival and the end of
    // the short one.
    EXPECT_FALSE(first->deleted);
    EXPECT_EQ(manager.animationCount(), 1);
}

TEST(AnimationManagerLifetime, DestroyingTheManagerDuringALoopStopsEveryStep)
{
    auto r = record();
    auto manager = std::make_unique<AnimationManager>();
    auto* looping = new TestAnimation(r, 100, "loop", true);
    manager->addAnimation(looping);
    ASSERT_TRUE(waitFor([&] { return r->applied.size() >= 3; }));
    // Deletion is checked right after this without spinning the event loop, so the destructor must
    // delete the remaining animations itself, without calling finish.
    manager.reset();
    EXPECT_TRUE(r->deleted);
    EXPECT_TRUE(r->finished.empty());
    const size_t steps = r->applied.size();
    // Processes events for longer than one 100 ms loop, so a step still queued or paced by a
    // leftover worker would show up in the count.
    QTest::qWait(120);
    EXPECT_EQ(r->applied.size(), steps) << "no step after the manager is gone";
}

class DisplayAnimationTest : public QxTest::DisplayTest
{
};

TEST_F(DisplayAnimationTest, ViewsHandAnimationsToTheDisplayWhichStopsThemWhenDestroyed)
{
    DisplayWidget* display = createDisplay();
    auto* view = new InteractiveView(new QxTest::RecordingGlView);
    display->addView(view);
    EXPECT_TRUE(view->hasAnimationReceiver());

    auto r = record();
    // Queued by name, as the interactions hand them over.
    QMetaObject::invokeMethod(view, "runAnimation", Qt::QueuedConnection,
                              Q_ARG(Animation*, new TestAnimation(r, 100, "spin", true)));
    // The queued call runs only once this wait spins the event loop; two applied steps prove that
    // the animation went from the view to a running manager.
    ASSERT_TRUE(waitFor([&] { return r->applied.size() >= 2; }));
    EXPECT_FALSE(r->offGuiThread);
    // The looping animation would not end by itself, so its deletion here comes from destroying
    // the display.
    deleteDisplay();
    EXPECT_TRUE(r->deleted);
    const size_t steps = r->applied.size();
    QTest::qWait(120);
    EXPECT_EQ(r->applied.size(), steps);
}
