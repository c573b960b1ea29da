#pragma once
// Error logging shared by the OpenCL wrappers.

#include "core/logging.h"

#include <CL/cl.h>
#include <vector>

namespace Quendrix {

class ClEvent;

/// Logs "message (code)" at error level.
#define QX_LOG_CL_ERROR(message, code)                                                                       \
    LOG4CXX_ERROR(::Quendrix::getLogger(), message << " (" << (code) << ")")

/// The handles of a wait list (null entries left out).
std::vector<cl_event> clWaitList(const std::vector<ClEvent*>* waitEvents);

} // namespace Quendrix
