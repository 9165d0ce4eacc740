# Test code is compiled unoptimised (the code under test keeps its tree's level): optimising the
# tests' large bodies was most of the build's time and made no test faster. Nor is it
# instrumented for the fuzzer's coverage, which only the code a fuzz target reaches needs: the
# tests' files compiled a sixth faster without it.
set(HQ_TEST_COMPILE_OPTIONS -O0)
if(HQ_BUILD_FUZZ)
  list(APPEND HQ_TEST_COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()

# hq_add_test_program(NAME name SOURCES ... [LIBS ...] [TSAN])
# One GoogleTest program per folder, registered with CTest as one test that runs every case of it
# in one process and writes their results to <tree>/test-results/<name>.xml (scripts/test.sh
# counts the cases there). A process per case cost a sanitizer runtime's start each: about
# 0.3 CPU-seconds a case, more than most cases themselves. The test is labelled with the
# program's name. TSAN marks a program whose tests run concurrent code: it is labelled "tsan"
# too, and a ThreadSanitizer tree (HQ_TSAN) builds only such programs, so that the label is the
# one list of what runs under the race detector.
function(hq_add_test_program)
  cmake_parse_arguments(T "TSAN" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT HQ_BUILD_TESTS OR (HQ_TSAN AND NOT T_TSAN))
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_precompile_headers(${T_NAME} REUSE_FROM hq_test_pch)
  target_compile_options(${T_NAME} PRIVATE ${HQ_TEST_COMPILE_OPTIONS})
  # Twenty-four test files to a unit: the tests' files were most of a sanitizer tree's compile
  # time, and each unit parses the headers of the code under test again (eight to a unit took a
  # tenth more compile time; the largest unit of 24 needs about 1 GB).
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ${HQ_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 24)
  if(T_TSAN)
    # A folder's label reaches every test of the folder.
    set_property(DIRECTORY APPEND PROPERTY LABELS tsan)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_also_run_disabled_tests
           --gtest_output=xml:${HQ_TEST_RESULTS}/${T_NAME}.xml)
  set_tests_properties(${T_NAME} PROPERTIES
    ENVIRONMENT "HQ_MODULE_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY}" LABELS ${T_NAME} TIMEOUT 1200)
endfunction()

# GoogleMock is the widest header a test includes: it is parsed once for the whole tree, into a
# header every test program reuses (they share the tree's flags and the tests' own; a program's
# own -D definitions are added on top, which the compiler accepts).
function(hq_add_test_pch)
  set(source ${CMAKE_BINARY_DIR}/hq_test_pch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The translation unit that carries the tests' precompiled header.\n")
  add_library(hq_test_pch OBJECT ${source})
  target_link_libraries(hq_test_pch PUBLIC GTest::gmock GTest::gtest)
  target_precompile_headers(hq_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
  # Compiled as the test programs are, executables (-fPIE, not a library's -fPIC): the compiler
  # takes a precompiled header only with the same code model.
  set_target_properties(hq_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(hq_test_pch PRIVATE ${HQ_TEST_COMPILE_OPTIONS} -fPIE)
endfunction()

# hq_add_test_folder([LIBS ...] [TSAN] [ROOMS]): builds <current folder>/tests/*.cpp into one program
# named after the folder. ROOMS marks a folder whose files live in inner rooms, each room's tests
# beside it (<folder>/<room>/tests/*.cpp): they join the folder's one program, so a folder keeps
# one test program however its files are arranged.
function(hq_add_test_folder)
  cmake_parse_arguments(T "TSAN;ROOMS" "" "LIBS" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(T_ROOMS)
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/*/tests/*.cpp)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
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

# Where each test program writes the results of its cases.
set(HQ_TEST_RESULTS ${CMAKE_BINARY_DIR}/test-results)

# The labels of an end-to-end test: every one of them runs under the race detector too.
set(HQ_E2E_LABELS "e2e;tsan")

