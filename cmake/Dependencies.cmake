# Third-party libraries, found once for the whole tree.
find_package(OpenMP REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets OpenGL Network Concurrent Test)
# The desktop keychain (Secret Service) for the upload service's API key.
find_package(Qt5Keychain REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread filesystem program_options)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
# Eigen's own parallel products would start OpenMP teams of one thread per processor, inside the
# project's loops and beside them, whatever else runs on the machine: loops run in parallel only
# where the project makes them so, with the threads the machine can give (core/parallelthreads.h).
add_compile_definitions(EIGEN_DONT_PARALLELIZE)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LOG4CXX REQUIRED IMPORTED_TARGET liblog4cxx)
find_package(GTest REQUIRED)
include(GoogleTest)
find_package(OpenMesh REQUIRED)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
find_package(OpenCL REQUIRED)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc calib3d aruco)
pkg_check_modules(OPENNI2 REQUIRED IMPORTED_TARGET libopenni2)
find_package(OpenGL REQUIRED)
find_package(GLEW REQUIRED)
find_package(Open3D REQUIRED)
