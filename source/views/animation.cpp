#include "views/animation.h"

#include "views/interactiveview.h"

#include "gl/glvolumeview.h"

#include "core/poses.h"

#include <algorithm>
#include <cmath>

namespace Quendrix {

Animation::Animation(double durationMs, const std::string& name, EasingCurve* curve)
    : m_name(name), m_curve(curve ? curve : new EasingCurveCubic), m_duration(durationMs)
{
    // Views hand animations over through queued calls by this type name.
    qRegisterMetaType<Animation*>("Animation*");
}

Animation::~Animation() = default;

void Animation::finish(double) {}

bool Animation::advance(double dt)
{
    if (!m_active)
        return true;
    // A duration of zero (the setting's default), less or NaN has no progress to divide by: the
    // end value is applied at once, which also ends a loop that could never advance.
    if (!(m_duration > 0.0)) {
        const double e = m_curve->value(1.0);
        apply(e);
        m_active = false;
        finish(e);
        return true;
    }
    if (std::isfinite(dt))
        m_elapsed = std::min(std::max(m_elapsed + dt, 0.0), m_duration);
    const double e = m_curve->value(m_elapsed / m_duration);
    apply(e);
    if (m_elapsed < m_duration)
        return false;
    if (m_loop) {
        m_elapsed = 0.0;
        return false;
    }
    m_active = false;
    finish(e);
    return true;
}

AnimationLambda::AnimationLambda(Step applyStep, double durationMs, const std::string& name,
                                 EasingCurve* curve, Step finishStep)
    : Animation(durationMs, name, curve), m_apply(std::move(applyStep)), m_finish(std::move(finishStep))
{
}

void AnimationLambda::apply(double easedProgress)
{
    if (m_apply)
        m_apply(easedProgress);
}

void AnimationLambda::finish(double easedProgress)
{
    if (m_finish)
        m_finish(easedProgress);
}

GlVolumeViewResetAnimation::GlVolumeViewResetAnimation(InteractiveView* view, const Eigen::Matrix4d& start,
                                                       const Eigen::Matrix4d& target, double durationMs,
                                                       const std::string& name, EasingCurve* curve)
    : Animation(durationMs, name, curve), m_view(view), m_start(start), m_target(target)
{
}

void GlVolumeViewResetAnimation::apply(double easedProgress)
{
    // The volume view goes with the view that owns it, which may be deleted while this runs.
    if (!m_view)
        return;
    if (auto* volumeView = dynamic_cast<GlVolumeView*>(m_view->glView()))
        volumeView->setMatrix(interpolatePose(m_start, m_target, easedProgress));
}

} // namespace Quendrix
