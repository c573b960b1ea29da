// trellovan-dovra-poisson: runs one Poisson solve for the application, which starts it with a
// connected socket as descriptor 3, sends the points and reads back the surface or why there is none.

#include "mesh/poissonsolver.h"

#include <omp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <utility>

namespace {

const int connection = 3;

} // namespace

int main()
{
    // Nobody is left to read the surface once the application is gone.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    struct stat info;
    if (::fstat(connection, &info) != 0 || !S_ISSOCK(info.st_mode)) {
        std::fprintf(stderr, "trellovan-dovra-poisson runs the Poisson solver for trellovan-dovra, which "
                             "starts it; it is not started by hand.\n");
        return 2;
    }
    // The signal above comes only while the parent that starts the program lives: one that ended
    // before it was set has left an orphan, whose new parent is not the one that made its socket.
    struct ucred peer = {};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid != ::getppid())
        return 5;
    Quendrix::PoissonRequest request;
    if (!Quendrix::PoissonWire::readRequest(connection, request))
        return 3;
    // The library's loops outside the solver take OpenMP's count: the same as the solver's.
    omp_set_num_threads(std::max(1, request.threads));
    try {
        const Quendrix::PoissonSurface surface = Quendrix::solvePoisson(std::move(request));
        return Quendrix::PoissonWire::writeSurface(connection, surface) ? 0 : 4;
    } catch (const std::bad_alloc&) {
        Quendrix::PoissonWire::writeFailure(connection, "out of memory");
    } catch (const std::exception& e) {
        Quendrix::PoissonWire::writeFailure(connection, e.what());
    } catch (...) {
        Quendrix::PoissonWire::writeFailure(connection, "unknown failure");
    }
    return 1;
}
