#pragma once
// Runs the Poisson solver in its own program, trellovan-dovra-poisson, so that a crash of the solver
// library ends that process only.

#include "mesh/poissonsolver.h"

#include <string>
#include <vector>

namespace Quendrix {

/// The solver's program: the one set by setPoissonSolverProgram, else the one beside the running
/// executable, else the one built with this library; empty when none of them is there.
std::string poissonSolverProgram();
/// Another program in its place (tests); empty: back to the search above.
void setPoissonSolverProgram(const std::string& path);

/// The solver program's environment: this process's, with two settings unless it makes them itself.
/// A short wait of the OpenMP runtime's threads before they sleep, about a tenth of a millisecond
/// (GOMP_SPINCOUNT=10000): the solver runs thousands of short parallel loops, and at the end of each
/// a waiting thread that spins as long as the runtime's default keeps its core from the partner it
/// waits for whenever other work has the rest of the machine (and from the machine's other work),
/// while one that sleeps at once has to be woken for the next loop. And transparent huge pages for
/// what malloc hands out: a new process takes a page fault for every page it touches first, and the
/// solver's few hundred megabytes cost it most of a second in small pages.
std::vector<std::string> poissonSolverEnvironment(const std::vector<std::string>& environment);

enum class SolverRun {
    Solved,    ///< the surface came back
    Failed,    ///< the solver said why it has no surface
    Ended,     ///< the program ended without an answer (killed, crashed)
    NotStarted ///< the program could not be started
};

/// One solve in a new process of program; why says what went wrong unless Solved.
SolverRun solveInSolverProgram(const std::string& program, const PoissonRequest& request,
                               PoissonSurface& surface, std::string& why);

} // namespace Quendrix
