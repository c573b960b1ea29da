// fuzz_seeds FOLDER: writes the seed corpora of every fuzz target (FOLDER/<target>/), made by the
// project's own writers.
#include "fuzztargets.h"

#include "core/logging.h"

#include <log4cxx/level.h>

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds FOLDER" << std::endl;
        return 2;
    }
    Quendrix::getLogger()->setLevel(log4cxx::Level::getWarn());
    if (!QxFuzz::writeSeeds(argv[1])) {
        std::cerr << "fuzz_seeds: cannot write the seeds into " << argv[1] << std::endl;
        return 1;
    }
    for (const QxFuzz::TargetInfo& target : QxFuzz::targets())
        std::cout << target.name << "\n";
    return 0;
}
