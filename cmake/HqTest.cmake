# hq_add_test_program(NAME name SOURCES ... [LIBS ...])
# One GoogleTest program per folder; every test of it is registered with CTest, labelled with the
# program's name (ctest -L picks programs).
function(hq_add_test_program)
  if(NOT HQ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "HQ_MODULE_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY}" LABELS ${T_NAME})
endfunction()

# hq_add_test_folder(): builds <current folder>/tests/*.cpp into one program named after the folder.
function(hq_add_test_folder)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "${rel}")
  hq_add_test_program(NAME ${name}_tests SOURCES ${sources} LIBS ${T_LIBS})
endfunction()

include(GoogleTest)
