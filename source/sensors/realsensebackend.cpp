/*
 * Holds the process-wide backend behind one mutex; callers take away their own shared reference,
 * so installing a replacement does not destroy a backend that somebody still uses.
 */
#include "sensors/realsensebackend.h"

#include <mutex>

namespace Quendrix {
namespace RealSense {

namespace {

std::mutex g_mutex;

std::shared_ptr<Backend>& installed()
{
    static std::shared_ptr<Backend> backend = std::make_shared<NullBackend>();
    return backend;
}

} // namespace

std::shared_ptr<Backend> backend()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return installed();
}

void setBackend(std::shared_ptr<Backend> replacement)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    installed() = replacement ? std::move(replacement) : std::make_shared<NullBackend>();
}

} // namespace RealSense
} // namespace Quendrix
