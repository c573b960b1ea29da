#pragma once
// Progress reporting of long operations.

namespace Quendrix {

/// A long operation calls update(0, total) before its first step, update(i, total) after step i
/// and update(total, total) at the end; when a call returns true the operation stops at once,
/// releases what it built and reports failure.
class Progress
{
  public:
    /// Reports value of maximum steps done; true when the user asked to cancel.
    virtual bool update(int value, int maximum) = 0;

  protected:
    // Implementations are destroyed through their own type.
    ~Progress() = default;
};

} // namespace Quendrix
