# hq_add_test_program(NAME name SOURCES ... [LIBS ...] [TSAN])
# One GoogleTest program per folder; every test of it is registered with CTest, labelled with the
# program's name (ctest -L picks programs). TSAN marks a program whose tests run concurrent code:
# its tests are labelled "tsan" too, and a ThreadSanitizer tree (HQ_TSAN) builds only such
# programs, so that the label is the one list of what runs under the race detector.
function(hq_add_test_program)
  cmake_parse_arguments(T "TSAN" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT HQ_BUILD_TESTS OR (HQ_TSAN AND NOT T_TSAN))
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  # GoogleMock is the widest header a test includes: parsed once per program, not once per file.
  # Test code is compiled unoptimised (the code under test keeps its tree's level): optimising
  # the tests' large bodies was most of the build's time and made no test faster. Test files
  # stay out of unity batches: their fixtures and helpers are named for their file alone.
  target_precompile_headers(${T_NAME} PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
  target_compile_options(${T_NAME} PRIVATE -O0)
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD OFF)
  if(T_TSAN)
    # A folder's label reaches every test of the folder, the discovered ones included.
    set_property(DIRECTORY APPEND PROPERTY LABELS tsan)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "HQ_MODULE_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY}" LABELS ${T_NAME})
endfunction()

# hq_add_test_folder([LIBS ...] [TSAN]): builds <current folder>/tests/*.cpp into one program named
# after the folder.
function(hq_add_test_folder)
  cmake_parse_arguments(T "TSAN" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "${rel}")
  set(tsan "")
  if(T_TSAN)
    set(tsan TSAN)
  endif()
  hq_add_test_program(NAME ${name}_tests SOURCES ${sources} LIBS ${T_LIBS} ${tsan})
endfunction()

# The labels of an end-to-end test: every one of them runs under the race detector too.
set(HQ_E2E_LABELS "e2e;tsan")

include(GoogleTest)
