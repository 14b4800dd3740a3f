# Helpers shared by every folder.
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(Threads REQUIRED)
include(GoogleTest)

# The GoogleTest programs share one precompiled header of GoogleTest and
# GoogleMock, built for the empty program nv_gtest_pch (a program, so that
# its code model is the test programs' own): every test file parses them
# otherwise (about 1.7 s a file in the sanitizer build).
option(NV_GTEST_PCH "Precompile GoogleTest's headers once for every test program" ON)
if(NV_GTEST_PCH AND NOT NV_FUZZ)
  add_executable(nv_gtest_pch ${CMAKE_CURRENT_LIST_DIR}/gtest_pch.cpp)
  target_link_libraries(nv_gtest_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(nv_gtest_pch PRIVATE NV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" NV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_precompile_headers(nv_gtest_pch PRIVATE <utility> <gtest/gtest.h> <gmock/gmock.h>)
  set_target_properties(nv_gtest_pch PROPERTIES NV_PCH ON)
endif()

# Unity builds (-DCMAKE_UNITY_BUILD=ON, as scripts/test configures its
# builds): each target's C++ files are compiled in batches of
# CMAKE_UNITY_BUILD_BATCH_SIZE, one compiler run a batch, which parses the
# headers they share (Asio, Beast, the standard library, our own) once and
# emits the inline code they all use once. nv_unity_batches (called once all
# folders are read) forms the batches as unity groups.
# nv_unity_alone(<file>...) compiles files of the current folder on their own:
# their file-local names (anonymous namespace, static) are the same as those
# of another file of the target.
function(nv_unity_alone)
  foreach(f IN LISTS ARGN)
    set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/${f} PROPERTY NV_UNITY_ALONE ON)
  endforeach()
endfunction()

function(nv_unity_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    nv_unity_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(nv_unity_batches)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  set(size ${CMAKE_UNITY_BUILD_BATCH_SIZE})
  if(NOT size GREATER 1)
    set(size 8)
  endif()
  nv_unity_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(unity ${t} UNITY_BUILD)
    if(NOT unity)
      set_target_properties(${t} PROPERTIES UNITY_BUILD OFF)
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(srcs ${t} SOURCES)
    set(batch)
    foreach(src IN LISTS srcs)
      if(NOT src MATCHES "\\.cpp$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir})
      get_source_file_property(alone ${src} TARGET_DIRECTORY ${t} NV_UNITY_ALONE)
      if(NOT alone)
        list(APPEND batch ${src})
      endif()
    endforeach()
    list(LENGTH batch n)
    if(n LESS 2)
      set_target_properties(${t} PROPERTIES UNITY_BUILD OFF)
      continue()
    endif()
    set_target_properties(${t} PROPERTIES UNITY_BUILD_MODE GROUP)
    set(i 0)
    foreach(src IN LISTS batch)
      math(EXPR group "${i} / ${size}")
      set_source_files_properties(${src} TARGET_DIRECTORY ${t} PROPERTIES UNITY_GROUP batch${group})
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
endfunction()

# nv_add_gtest(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [COST c] [ENV VAR=VALUE ...])
# One GoogleTest program; every test case becomes its own ctest test. COST:
# the cases take long, ctest starts them before the
# cases of other programs.
function(nv_add_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT;COST" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(cost)
  if(A_COST)
    set(cost COST ${A_COST})
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE NV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" NV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(TARGET nv_gtest_pch)
    target_precompile_headers(${name} REUSE_FROM nv_gtest_pch)
    set_target_properties(${name} PROPERTIES NV_PCH ON)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT} ${cost} ENVIRONMENT "${A_ENV}")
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

# nv_library(<name> [LIBS ...] [SHARED|MODULE] [TEST_COST c] [FUZZ [FUZZ_SOURCES ... FUZZ_LIBS ...]])
# The folder's *.cpp and *.c form the library <name>. Beside it:
#   tests/*.cpp        -> the GoogleTest program test_<name> (every case a ctest test)
#   tests/bench_*.cpp  -> the benchmark program bench_<name>
#   tests/fuzz_*.cpp   -> with FUZZ, the fuzz targets (nv_add_fuzzer)
# Files can be added without touching the CMakeLists.txt. FUZZ_SOURCES names
# the folder's files that the fuzz targets exercise and FUZZ_LIBS what those
# files need: the fuzz build then compiles just them instead of the library
# and every library above the ones they need. TEST_COST is the COST of the
# test cases (nv_add_gtest).
function(nv_library name)
  cmake_parse_arguments(A "SHARED;MODULE;FUZZ" "TIMEOUT;TEST_COST" "LIBS;TEST_LIBS;TEST_ENV;FUZZ_SOURCES;FUZZ_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(kind STATIC)
  if(A_SHARED)
    set(kind SHARED)
  elseif(A_MODULE)
    set(kind MODULE)
  endif()
  add_library(${name} ${kind} ${srcs})
  target_link_libraries(${name} PUBLIC ${A_LIBS} Threads::Threads)
  set(fuzz)
  if(A_FUZZ)
    set(fuzz FUZZ)
    if(A_FUZZ_SOURCES)
      list(TRANSFORM A_FUZZ_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
      list(APPEND fuzz FUZZ_SOURCES ${A_FUZZ_SOURCES} FUZZ_LIBS ${A_FUZZ_LIBS})
    endif()
  endif()
  if(NV_FUZZ)
    # The fuzz build has no tests: its targets need the library alone.
    set(A_TEST_LIBS)
  endif()
  nv_folder_tests(${name} ${fuzz} LIBS ${name} ${A_TEST_LIBS} TIMEOUT ${A_TIMEOUT} COST ${A_TEST_COST}
                  ENV ${A_TEST_ENV})
endfunction()

# nv_folder_tests(<name> LIBS ...): the tests/ folder beside the code.
function(nv_folder_tests name)
  cmake_parse_arguments(A "FUZZ" "TIMEOUT;COST" "LIBS;ENV;FUZZ_SOURCES;FUZZ_LIBS" ${ARGN})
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
  if(tests AND NOT NV_FUZZ)
    nv_add_gtest(test_${name} SOURCES ${tests} LIBS ${A_LIBS} TIMEOUT ${A_TIMEOUT} COST ${A_COST} ENV ${A_ENV})
  endif()
  if(benches AND NOT NV_FUZZ)
    nv_add_benchmark(${name} SOURCES ${benches} LIBS ${A_LIBS})
  endif()
  if(A_FUZZ)
    foreach(f IN LISTS fuzzers)
      if(NV_FUZZ AND A_FUZZ_SOURCES)
        nv_add_fuzzer(${name} ${f} SOURCES ${A_FUZZ_SOURCES} LIBS ${A_FUZZ_LIBS})
      else()
        nv_add_fuzzer(${name} ${f} LIBS ${A_LIBS})
      endif()
    endforeach()
  endif()
endfunction()

# nv_add_fuzzer(<library> <tests/fuzz_x.cpp> [SOURCES ...] LIBS ...), for the fuzz files
# of a library declared with FUZZ (nv_library(<name> ... FUZZ)): a libFuzzer target
# fuzz_x whose seeds are tests/corpus/x. With NV_FUZZ (a clang build, see
# scripts/fuzz) it is linked with the fuzzing engine and listed in
# fuzzers.txt; otherwise it is a plain program that ctest runs over its seeds.
function(nv_add_fuzzer lib file)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  get_filename_component(target ${file} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" seeds ${target})
  get_filename_component(dir ${file} DIRECTORY)
  set(corpus ${dir}/corpus/${seeds})
  if(NV_FUZZ)
    add_executable(${target} ${file} ${A_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY NV_FUZZERS "${target} ${corpus}")
  else()
    add_executable(${target} ${file} ${PROJECT_SOURCE_DIR}/cmake/fuzz_driver.cpp)
    add_test(NAME ${lib}.${target}.corpus COMMAND ${target} ${corpus})
    set_tests_properties(${lib}.${target}.corpus PROPERTIES TIMEOUT 120)
  endif()
  target_link_libraries(${target} PRIVATE ${A_LIBS})
  target_compile_definitions(${target} PRIVATE NV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" NV_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()
