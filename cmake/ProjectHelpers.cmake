# qx_add_library(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
# One static library per subsystem folder; every .cpp/.h in the folder (recursively) belongs to it.
# DEPS are part of the library's interface (their headers appear in its headers); PRIVATE_DEPS are used
# by its implementation only: their include folders and definitions do not reach the library's users,
# which link them (a static library's dependencies always reach the final link) but must name them
# themselves to include their headers.
function(qx_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  list(FILTER sources INCLUDE REGEX "\\.cpp$|\\.h$")
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.cpp$")
  if(compiled)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/source")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(ARG_PRIVATE_DEPS)
      target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
    endif()
  else()
    # A subsystem folder without code yet still offers its dependencies.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/source")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# qx_name_poisson_solver(<target>)
# The application runs only the Poisson solver's program that lies beside it. A test or benchmark
# program elsewhere in the build tree names the one built here instead, from its start.
function(qx_name_poisson_solver target)
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/common/solverprogram.cpp")
  target_compile_definitions(${target} PRIVATE
    QX_POISSON_SOLVER_PROGRAM="$<TARGET_FILE:trellovan-dovra-poisson>")
  add_dependencies(${target} trellovan-dovra-poisson)
endfunction()

# qx_add_tests(<prefix> [GL] LIBS <targets>... [FILES <test_x.cpp>...])
# Every test_*.cpp of the calling folder (or only the FILES given, for folders that hold both
# kinds) becomes one GoogleTest executable <prefix>_<file>.
# Tests without GL run on Qt's offscreen platform (their main selects it); GL tests need the
# X display that scripts/test.sh provides through xvfb-run.
# The executables of the WHOLE files run as one CTest entry each: their cases share work kept in
# the process (a cache of engine runs, say), which one process per case would redo every time.
function(qx_add_tests prefix)
  cmake_parse_arguments(ARG "GL" "" "LIBS;FILES;WHOLE" ${ARGN})
  if(ARG_FILES)
    list(TRANSFORM ARG_FILES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" OUTPUT_VARIABLE tests)
  else()
    file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp")
  endif()
  foreach(src ${tests})
    get_filename_component(base "${src}" NAME_WE)
    set(target "${prefix}_${base}")
    add_executable(${target} "${src}")
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    target_compile_definitions(${target} PRIVATE
      QX_SHARED_DATA_DIR="${QX_SHARED_DATA_DIR}"
      QX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # Tests are not built beside the application: those that can fill holes name the solver's program.
    if(ARG_LIBS MATCHES "quendrix_(mesh|gl|views|postprocessing|app)")
      qx_name_poisson_solver(${target})
    endif()
    if(ARG_GL)
      target_link_libraries(${target} PRIVATE qx_test_main_gl)
    else()
      target_link_libraries(${target} PRIVATE qx_test_main)
    endif()
    if("${base}" IN_LIST ARG_WHOLE)
      add_test(NAME ${target} COMMAND ${target})
      set_tests_properties(${target} PROPERTIES ENVIRONMENT "LANG=C.UTF-8" TIMEOUT 900)
    else()
      gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "LANG=C.UTF-8" TIMEOUT 600
        DISCOVERY_TIMEOUT 60)
    endif()
  endforeach()
endfunction()

# Sets target properties only on compiled libraries (folders without code are interface targets).
function(qx_library_properties name)
  get_target_property(type ${name} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    set_target_properties(${name} PROPERTIES ${ARGN})
  endif()
endfunction()

# Compile definitions for a library and its users (interface-only while the folder has no code).
function(qx_library_definitions name)
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_compile_definitions(${name} INTERFACE ${ARGN})
  else()
    target_compile_definitions(${name} PUBLIC ${ARGN})
  endif()
endfunction()
