#pragma once
// Blocks input for views that must not react: every mouse, key or context-menu event that the
// pass mask does not let through is consumed here.

#include "views/interaction.h"

namespace Quendrix {

class InteractionFilter : public Interaction
{
  public:
    enum PassMask {
        PassMouse = 1, ///< button presses, releases, double-clicks and moves
        PassKeys = 2,  ///< key presses and releases
        PassAll = 4    ///< every event
    };
    ///< Context-menu events pass with PassMouse or PassKeys; wheel and other events always pass.

    explicit InteractionFilter(int passMask = 0) : m_passMask(passMask) {}

    bool handleEvent(QEvent* event) override;
    /// Whether the pass mask keeps this event from passing (handleEvent then consumes it).
    bool blocks(const QEvent* event) const;
    int passMask() const { return m_passMask; }

  private:
    int m_passMask;
};

} // namespace Quendrix
