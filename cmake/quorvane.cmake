# Helper functions for Quorvane's targets.

# quorvane_test(NAME SOURCES... [LIBS ...]): a googletest binary registered with CTest.
function(quorvane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QUORVANE_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    QUORVANE_TEST_PROGRAM_DIR="${QUORVANE_PROGRAM_OUTPUT_DIR}"
    QUORVANE_TEST_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    QUORVANE_TEST_LIB_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# quorvane_online_program(NAME SOURCES...): one online program as its own
# module, NAME.so, exporting only its entry point and its map set.
function(quorvane_online_program name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${QUORVANE_PROGRAM_OUTPUT_DIR})
  target_link_libraries(${name} PRIVATE quorvane_api quorvane_common)
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/quorvane/programs)
  set_property(GLOBAL APPEND PROPERTY QUORVANE_ONLINE_PROGRAMS ${name})
endfunction()

# quorvane_batch_program(NAME SOURCES...): one batch listing executable.
function(quorvane_batch_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE quorvane_batch_frame)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# quorvane_fuzz(NAME SOURCES... [LIBS ...]): a libFuzzer target, run briefly
# by the test suite (clang only, when QUORVANE_FUZZ is on).
function(quorvane_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QUORVANE_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_test(NAME ${name} COMMAND ${name} -max_total_time=${QUORVANE_FUZZ_SECONDS} -rss_limit_mb=2048
                                 -print_final_stats=0)
  math(EXPR timeout "${QUORVANE_FUZZ_SECONDS} + 120")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout})
endfunction()
