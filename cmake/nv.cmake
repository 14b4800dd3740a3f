# Helpers shared by every folder.
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(Threads REQUIRED)
include(GoogleTest)

# nv_add_gtest(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [ENV VAR=VALUE ...])
# One GoogleTest program; every test case becomes its own ctest test.
function(nv_add_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE NV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" NV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${A_ENV}")
endfunction()

# nv_add_benchmark(<name> SOURCES ... [LIBS ...])
# A Google Benchmark program (bench_<name>); scripts/bench runs it in an
# optimised build, ctest runs it once briefly so that it keeps working.
function(nv_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(bench_${name} ${A_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(bench_${name} PRIVATE NV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" NV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME bench_${name}.smoke COMMAND bench_${name} --benchmark_min_time=0.001)
  set_tests_properties(bench_${name}.smoke PROPERTIES TIMEOUT 300 LABELS bench)
endfunction()
