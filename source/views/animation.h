#pragma once
// Named, timed view changes driven by an eased progress value; the display's animation manager
// steps them.

#include <Eigen/Core>

#include <QMetaType>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

namespace Quendrix {

/// Maps linear progress t in 0..1 to eased progress.
class EasingCurve
{
  public:
    virtual ~EasingCurve() = default;
    virtual double value(double t) const = 0;
};

/// Smooth start and stop: (3 - 2t) t².
class EasingCurveCubic : public EasingCurve
{
  public:
    double value(double t) const override { return (3.0 - 2.0 * t) * t * t; }
};

class Animation
{
  public:
    /// A null curve becomes a cubic one. Animations with the same non-empty name replace one
    /// another in the manager.
    Animation(double durationMs, const std::string& name, EasingCurve* curve = nullptr);
    virtual ~Animation();
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    /// Applies the eased progress to whatever the animation changes.
    virtual void apply(double easedProgress) = 0;
    /// Runs once after the last step; nothing by default.
    virtual void finish(double easedProgress);

    /// One step of dt milliseconds; true when the animation is done and is to be dropped.
    bool advance(double dt);

    const std::string& name() const { return m_name; }
    double duration() const { return m_duration; }
    double elapsed() const { return m_elapsed; }
    bool isLooping() const { return m_loop; }
    void setLooping(bool loop) { m_loop = loop; }
    bool isActive() const { return m_active; }
    /// An inactive animation is dropped at its next step without finishing.
    void setActive(bool active) { m_active = active; }

  protected:
    std::string m_name;
    std::unique_ptr<EasingCurve> m_curve;
    double m_duration;
    bool m_loop = false;
    bool m_active = true;
    double m_elapsed = 0.0;
};

/// An animation made of two functions: the step and the finish step.
class AnimationLambda : public Animation
{
  public:
    using Step = std::function<void(double)>;
    AnimationLambda(Step applyStep, double durationMs, const std::string& name, EasingCurve* curve = nullptr,
                    Step finishStep = Step());

    void apply(double easedProgress) override;
    void finish(double easedProgress) override;

  private:
    Step m_apply;
    Step m_finish;
};

class InteractiveView;

/// Moves the camera of a view's volume view from one pose to another (translation and scale
/// linearly, rotation spherically).
class GlVolumeViewResetAnimation : public Animation
{
  public:
    /// The view, whose GL view is the volume view, is not owned: once it is deleted the steps
    /// change nothing.
    GlVolumeViewResetAnimation(InteractiveView* view, const Eigen::Matrix4d& start,
                               const Eigen::Matrix4d& target, double durationMs, const std::string& name,
                               EasingCurve* curve = nullptr);

    void apply(double easedProgress) override;

  private:
    QPointer<InteractiveView> m_view;
    Eigen::Matrix4d m_start;
    Eigen::Matrix4d m_target;
};

} // namespace Quendrix

Q_DECLARE_METATYPE(Quendrix::Animation*)
