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

/// The solver program's environment: this process's, plus the OpenMP runtime's passive wait unless
/// the environment chooses a wait already. The solver runs thousands of short parallel loops; at
/// the end of each, a waiting thread that spins keeps the core from the partner it waits for
/// whenever other work has the rest of the machine, and a fill that takes seconds alone takes most
/// of an hour beside a compile.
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
