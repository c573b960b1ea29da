// Test and benchmark programs are not built beside the application, where it looks for the Poisson
// solver's program: they name the one built in this tree before anything runs.
#include "mesh/poissonprocess.h"

namespace {

const bool named = (Quendrix::setPoissonSolverProgram(QX_POISSON_SOLVER_PROGRAM), true);

} // namespace
