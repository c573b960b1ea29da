/*
 * Holds a stepped range of image indices and a focused index, stores both as properties and fits
 * them to the size of a set.
 */
#include "gl/selection.h"

namespace Quendrix {

Selection::Selection(int first_, int last_, int skip_, int focus_)
    : first(first_), last(last_), skip(skip_), focus(focus_)
{
}

void Selection::configure(const Properties* properties)
{
    if (!properties)
        return;
    properties->param("first", first);
    properties->param("last", last);
    properties->param("skip", skip);
    properties->param("focus", focus);
}

void Selection::configuration(Properties* properties) const
{
    if (!properties)
        return;
    if (rangeCount() != 0) {
        properties->setParam("first", first);
        properties->setParam("last", last);
        properties->setParam("skip", skip);
    }
    if (focus != 0)
        properties->setParam("focus", focus);
}

long long Selection::rangeCount() const
{
    if (last < first)
        return 0;
    // A skip of -1 would divide by zero; it selects every image like a skip of 0.
    const long long step = skip + 1 == 0 ? 1 : static_cast<long long>(skip) + 1;
    // Computed in 64 bits so that extreme int values cannot overflow the difference. For first 0,
    // last 10 and skip 2 the step is 3, and 10 / 3 + 1 gives 4 images: 0, 3, 6 and 9.
    return (static_cast<long long>(last) - first) / step + 1;
}

void Selection::clampTo(int count)
{
    if (count > 0) {
        // first and last are capped from above only: the range 5 to 9 in a set of 4 becomes 3 to
        // 3, while negative values stay as they are.
        if (first >= count)
            first = count - 1;
        if (last >= count)
            last = count - 1;
        if (focus >= count)
            focus = count - 1;
        if (focus < 0)
            focus = 0;
    } else {
        first = -1;
        last = -2;
        focus = 0;
    }
    if (skip < 0)
        skip = 0;
}

bool Selection::operator==(const Selection& other) const
{
    return first == other.first && last == other.last && skip == other.skip && focus == other.focus;
}

} // namespace Quendrix
