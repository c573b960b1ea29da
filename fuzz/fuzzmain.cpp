// libFuzzer entry of one target; QX_FUZZ_TARGET names it.
#include "fuzztargets.h"

#include "core/logging.h"

#include <log4cxx/level.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The readers explain every refusal in the log; millions of lines would only slow the run.
    Quendrix::getLogger()->setLevel(log4cxx::Level::getOff());
    if (!QxFuzz::findTarget(QX_FUZZ_TARGET)) {
        std::fprintf(stderr, "no fuzz target %s\n", QX_FUZZ_TARGET);
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    static const QxFuzz::Target target = QxFuzz::findTarget(QX_FUZZ_TARGET);
    target(data, size);
    return 0;
}
