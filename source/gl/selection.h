#pragma once
// The selected range of an image set and the image that has the focus.

#include "core/properties.h"

namespace Quendrix {

class Selection : public Configurable
{
  public:
    Selection() = default;
    Selection(int first, int last, int skip, int focus);

    /// Reads "first", "last", "skip" and "focus"; missing keys keep their values.
    void configure(const Properties* properties) override;
    /// Writes the range keys only for a non-empty range and "focus" only when it is not 0.
    void configuration(Properties* properties) const override;

    /// Number of images in the range first, first + skip + 1, ... up to last (0 when last < first).
    long long rangeCount() const;
    bool isEmpty() const { return rangeCount() == 0; }

    /// Brings the selection within a set of count images: first, last and focus are capped at
    /// count - 1, a negative focus becomes 0, an empty set gives (-1, -2, focus 0), and a negative
    /// skip becomes 0.
    void clampTo(int count);

    bool operator==(const Selection& other) const;
    bool operator!=(const Selection& other) const { return !(*this == other); }

    int first = -1; ///< -1: none
    int last = -2;  ///< -2: none
    int skip = 0;   ///< images passed over between two selected ones
    int focus = 0;
};

} // namespace Quendrix
