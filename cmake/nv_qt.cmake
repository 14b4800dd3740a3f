# Helpers for the Qt folders of the desktop client (client/*).
#
# nv_qt_library(<name> [PROGRAM <program>] [QT <modules>...] [LIBS ...] [TEST_LIBS ...]
#               [TEST_DEPENDS <targets>...] [WEBENGINE])
#   The folder's *.cpp (without main.cpp) and *.h form the static library <name>, with
#   AUTOMOC and AUTORCC (*.qrc beside them). With PROGRAM, main.cpp becomes that program,
#   linked to the library. QT names the Qt 6 modules the folder uses (Core always).
#   tests/*.cpp: every file is one Qt Test program test_<name>_<file>, run by ctest on the
#   offscreen platform; tests/xvfb_*.cpp run on an X server of their own (tools/testkit/xvfb_run) on the xcb platform and
#   carry the label "xvfb". tests/support/*.cpp and *.h go into every test program.
#   tests/bench_*.cpp form the Google Benchmark program bench_<name> (with the support
#   files), run by scripts/bench and smoke-tested by ctest on the offscreen platform.
#   TEST_DEPENDS names programs the tests start (built with them). WEBENGINE: the
#   Xvfb tests run QtWebEngine (see below).
function(nv_qt_library name)
  cmake_parse_arguments(A "WEBENGINE" "PROGRAM;TIMEOUT" "QT;LIBS;TEST_LIBS;TEST_DEPENDS" ${ARGN})
  set(modules Core ${A_QT})
  list(REMOVE_DUPLICATES modules)
  find_package(Qt6 REQUIRED COMPONENTS ${modules} Test)
  set(qt_libs)
  foreach(m IN LISTS modules)
    list(APPEND qt_libs Qt6::${m})
  endforeach()

  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB qrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${srcs} ${hdrs} ${qrcs})
  target_link_libraries(${name} PUBLIC ${A_LIBS} ${qt_libs} Threads::Threads)
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)

  if(A_PROGRAM)
    add_executable(${A_PROGRAM} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    target_link_libraries(${A_PROGRAM} PRIVATE ${name})
    set_target_properties(${A_PROGRAM} PROPERTIES AUTOMOC ON AUTORCC ON)
  endif()

  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  if(NOT EXISTS ${dir})
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB benches CONFIGURE_DEPENDS ${dir}/bench_*.cpp)
  if(benches)
    list(REMOVE_ITEM tests ${benches})
  endif()
  # Malloc stacks unwound in full, so that the library leaks are told apart by their callers.
  set(test_env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan_client.supp:fast_unwind_on_malloc=0")
  set(xvfb_env ${test_env})
  set(xvfb_env_changes)
  if(A_WEBENGINE)
    # QtWebEngine's Chromium allocates so often that unwinding every malloc in
    # full keeps a page from loading within a minute: these tests keep the fast
    # unwinder (their leak suppressions match on the library's name). Chromium
    # itself deletes objects through a base of another size at tear-down, which
    # AddressSanitizer would stop on; and as root its sandbox cannot start.
    # The view draws through Qt Quick's software renderer. The graphics
    # libraries that the window system and the engine load (which ones
    # depends on the machine) keep blocks in their globals and are unloaded
    # before the leak check: these programs keep every library mapped
    # (tools/testkit/keep_modules.cpp), so that such a block stays referenced
    # while a block our own code loses is still reported. Should the engine
    # ever block the test's thread, Qt Test's watchdog ends the test function
    # after 90 s with a stack trace.
    set(xvfb_env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan_client.supp" QTWEBENGINE_DISABLE_SANDBOX=1
        QT_QUICK_BACKEND=software QTEST_FUNCTION_TIMEOUT=90000)
    set(xvfb_env_changes "ASAN_OPTIONS=path_list_append:new_delete_type_mismatch=0")
  endif()
  file(GLOB support CONFIGURE_DEPENDS ${dir}/support/*.cpp ${dir}/support/*.h ${dir}/support/*.qrc)
  if(benches AND NOT NV_FUZZ)
    nv_add_benchmark(${name} SOURCES ${benches} ${support} LIBS ${name} ${A_TEST_LIBS})
    if(TARGET bench_${name})
      set_target_properties(bench_${name} PROPERTIES AUTOMOC ON AUTORCC ON)
      target_include_directories(bench_${name} PRIVATE ${dir})
      # The smoke run only shows that the benchmark runs: without full malloc
      # unwinding and leak checks (the tests do those), so that a benchmark
      # that drives a thousand events does not take minutes under the sanitizers.
      set_tests_properties(bench_${name}.smoke PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                           ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=path_list_append:detect_leaks=0")
    endif()
  endif()
  foreach(test IN LISTS tests)
    get_filename_component(stem ${test} NAME_WE)
    set(exe test_${name}_${stem})
    add_executable(${exe} ${test} ${support})
    target_link_libraries(${exe} PRIVATE ${name} ${A_TEST_LIBS} Qt6::Test)
    if(A_TEST_DEPENDS)
      add_dependencies(${exe} ${A_TEST_DEPENDS})
    endif()
    set_target_properties(${exe} PROPERTIES AUTOMOC ON AUTORCC ON)
    target_include_directories(${exe} PRIVATE ${dir})
    target_compile_definitions(${exe} PRIVATE NV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                               NV_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(stem MATCHES "^xvfb_")
      add_test(NAME ${exe} COMMAND ${CMAKE_SOURCE_DIR}/tools/testkit/xvfb_run $<TARGET_FILE:${exe}>)
      set_tests_properties(${exe} PROPERTIES LABELS "qt;xvfb" ENVIRONMENT "QT_QPA_PLATFORM=xcb;${xvfb_env}")
      if(xvfb_env_changes)
        set_tests_properties(${exe} PROPERTIES ENVIRONMENT_MODIFICATION "${xvfb_env_changes}")
      endif()
      if(A_WEBENGINE)
        target_sources(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tools/testkit/keep_modules.cpp)
        target_link_options(${exe} PRIVATE -Wl,--export-dynamic-symbol=dlclose)
        # The engine's start stalls on a machine busy with other tests: it runs alone.
        # Before every other test (the highest cost), so that ctest need not
        # wait for the running tests to end to start it alone.
        set_tests_properties(${exe} PROPERTIES RUN_SERIAL TRUE COST 1000)
      endif()
    else()
      add_test(NAME ${exe} COMMAND ${exe})
      set_tests_properties(${exe} PROPERTIES LABELS qt ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${test_env}")
    endif()
    set_tests_properties(${exe} PROPERTIES TIMEOUT ${A_TIMEOUT} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()
