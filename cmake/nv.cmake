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

# nv_library(<name> [LIBS ...] [SHARED|MODULE])
# The folder's *.cpp and *.c form the library <name>. Beside it:
#   tests/*.cpp        -> the GoogleTest program test_<name> (every case a ctest test)
#   tests/bench_*.cpp  -> the benchmark program bench_<name>
# Files can be added without touching the CMakeLists.txt.
function(nv_library name)
  cmake_parse_arguments(A "SHARED;MODULE" "TIMEOUT" "LIBS;TEST_LIBS;TEST_ENV" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(kind STATIC)
  if(A_SHARED)
    set(kind SHARED)
  elseif(A_MODULE)
    set(kind MODULE)
  endif()
  add_library(${name} ${kind} ${srcs})
  target_link_libraries(${name} PUBLIC ${A_LIBS} Threads::Threads)
  nv_folder_tests(${name} LIBS ${name} ${A_TEST_LIBS} TIMEOUT ${A_TIMEOUT} ENV ${A_TEST_ENV})
endfunction()

# nv_folder_tests(<name> LIBS ...): the tests/ folder beside the code.
function(nv_folder_tests name)
  cmake_parse_arguments(A "" "TIMEOUT" "LIBS;ENV" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  if(NOT EXISTS ${dir})
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB benches CONFIGURE_DEPENDS ${dir}/bench_*.cpp)
  file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/fuzz_*.cpp)
  if(benches)
    list(REMOVE_ITEM tests ${benches})
  endif()
  if(fuzzers)
    list(REMOVE_ITEM tests ${fuzzers})
  endif()
  if(tests)
    nv_add_gtest(test_${name} SOURCES ${tests} LIBS ${A_LIBS} TIMEOUT ${A_TIMEOUT} ENV ${A_ENV})
  endif()
  if(benches)
    nv_add_benchmark(${name} SOURCES ${benches} LIBS ${A_LIBS})
  endif()
endfunction()
