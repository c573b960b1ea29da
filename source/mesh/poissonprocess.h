#pragma once
// Runs the Poisson solver in its own program, trellovan-dovra-poisson, so that a crash of the solver
// library ends that process only.

#include "mesh/poissonsolver.h"

#include <functional>
#include <string>
#include <vector>

namespace Quendrix {

/// The solver's program: the one set by setPoissonSolverProgram, else the one beside the running
/// executable; empty when neither is there. The application runs no other: a copy of it elsewhere
/// never runs another build's program, nor whatever lies where that build once was.
std::string poissonSolverProgram();
/// Another program in its place (tests and benchmarks, which are not built beside it); empty: back
/// to the one beside the running executable.
void setPoissonSolverProgram(const std::string& path);
/// The solver's program beside the executable at the path application, when it is there and may be
/// run; empty otherwise.
std::string solverProgramBeside(const std::string& application);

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

/// One solve in a new process of program; why says what went wrong unless Solved. The program gets
/// descriptors 0 to 2 and its socket only, and has ended and been reaped when this returns or
/// throws (out of memory while the answer arrives).
SolverRun solveInSolverProgram(const std::string& program, const PoissonRequest& request,
                               PoissonSurface& surface, std::string& why);

/// The ways to a surface: one solve in the solver's program (empty: there is none), and the solver
/// in this process.
struct SolverRoutes
{
    std::function<SolverRun(const PoissonRequest& request, PoissonSurface& surface, std::string& why)>
        program;
    std::function<PoissonSurface(PoissonRequest request)> inProcess;
};

/// The application's routes: solveInSolverProgram with poissonSolverProgram (when there is one), and
/// solvePoisson.
SolverRoutes solverRoutes();

/// The surface for request by way of routes. A program that ends without an answer on several
/// threads (the solver library can crash there) is given the points once more on one thread;
/// without a program, or when it cannot be started, the solver runs in this process on one thread
/// for the same reason. request.threads is then the count of the last try. Logs each failed try;
/// throws with why the solver failed ("its program was killed by signal 11 (Segmentation fault)",
/// the program's own message, or the in-process solver's).
PoissonSurface solveSurface(PoissonRequest& request, const SolverRoutes& routes);

} // namespace Quendrix
