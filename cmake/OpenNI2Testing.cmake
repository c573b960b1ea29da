# Test suites that run the real OpenNI2 runtime (tests/sensors, tests/app).
#
# The runtime loads its drivers from OpenNI2/Drivers next to the libOpenNI2.so.0 it was loaded from, so
# a runtime folder in the build tree holds a link to the system library and its own driver folder, and
# the tests run with LD_LIBRARY_PATH pointing there. Nothing outside the build tree is touched.
#   scripted: the scripted driver of tests/sensors/openni2driver, steered by the test through testdriver.h
#   empty:    no driver at all (the runtime's start-up fails)
# Every suite of the build shares the two folders.

set(QX_OPENNI2_SCRIPTED_FOLDER "${PROJECT_BINARY_DIR}/tests/openni2-scripted")
set(QX_OPENNI2_EMPTY_FOLDER "${PROJECT_BINARY_DIR}/tests/openni2-empty")

# Makes the folders and the driver once per build tree.
function(qx_openni2_test_runtime)
  if(TARGET qx_openni2_test_driver)
    return()
  endif()
  list(GET OPENNI2_LINK_LIBRARIES 0 library)
  get_filename_component(library "${library}" REALPATH)
  foreach(folder "${QX_OPENNI2_SCRIPTED_FOLDER}" "${QX_OPENNI2_EMPTY_FOLDER}")
    file(MAKE_DIRECTORY "${folder}/OpenNI2/Drivers")
    file(CREATE_LINK "${library}" "${folder}/libOpenNI2.so.0" SYMBOLIC)
  endforeach()

  # Test executables link the driver too and steer it through testdriver.h (the runtime opens the
  # same file, so both share one instance).
  set(driver "${PROJECT_SOURCE_DIR}/tests/sensors/openni2driver")
  add_library(qx_openni2_test_driver SHARED "${driver}/testdriver.cpp" "${driver}/testdriver.h")
  target_include_directories(qx_openni2_test_driver PRIVATE ${OPENNI2_INCLUDE_DIRS})
  target_include_directories(qx_openni2_test_driver INTERFACE "${driver}")
  set_target_properties(qx_openni2_test_driver PROPERTIES
    OUTPUT_NAME QxTestDriver
    SOVERSION 0
    LIBRARY_OUTPUT_DIRECTORY "${QX_OPENNI2_SCRIPTED_FOLDER}/OpenNI2/Drivers")
endfunction()

# qx_openni2_tests(<test executable target> SCRIPTED|EMPTY)
# Call it in the folder whose qx_add_tests made the executable: it defines QX_OPENNI2_TEST_FOLDER,
# links the scripted driver (SCRIPTED) and, once CTest has discovered the tests, sets their library
# path. Listing the tests does not start the runtime, so discovery needs no path.
function(qx_openni2_tests target kind)
  qx_openni2_test_runtime()
  if(kind STREQUAL "SCRIPTED")
    set(folder "${QX_OPENNI2_SCRIPTED_FOLDER}")
    target_link_libraries(${target} PRIVATE qx_openni2_test_driver)
  elseif(kind STREQUAL "EMPTY")
    set(folder "${QX_OPENNI2_EMPTY_FOLDER}")
  else()
    message(FATAL_ERROR "qx_openni2_tests: ${kind} is neither SCRIPTED nor EMPTY")
  endif()
  target_compile_definitions(${target} PRIVATE QX_OPENNI2_TEST_FOLDER="${folder}")
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake")
  file(WRITE "${script}"
    "if(DEFINED ${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES\n"
    "    ENVIRONMENT_MODIFICATION \"LD_LIBRARY_PATH=path_list_prepend:${folder}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
