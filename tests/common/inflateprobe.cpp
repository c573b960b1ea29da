/*
 * Stands in for zlib's inflate: a call is passed to the next definition in load order, and the
 * output it gave joins an atomic total.
 */
#include "inflateprobe.h"

#include <dlfcn.h>
#include <zlib.h>

#include <atomic>

namespace {
std::atomic<std::uint64_t> g_inflated{0};
} // namespace

namespace QxTest::InflateProbe {

void reset()
{
    g_inflated = 0;
}

std::uint64_t inflated()
{
    return g_inflated.load();
}

} // namespace QxTest::InflateProbe

extern "C" {

int inflate(z_streamp stream, int flush)
{
    using Inflate = int (*)(z_streamp, int);
    static const auto real = reinterpret_cast<Inflate>(dlsym(RTLD_NEXT, "inflate"));
    // inflate lowers avail_out in place: 100 before and 40 after count as 60.
    const uInt room = stream ? stream->avail_out : 0;
    const int result = real(stream, flush);
    if (stream && stream->avail_out < room)
        g_inflated += room - stream->avail_out;
    return result;
}
}
