# Helpers for the Qt folders of the desktop client (client/*).
#
# nv_qt_library(<name> [PROGRAM <program>] [QT <modules>...] [LIBS ...] [TEST_LIBS ...])
#   The folder's *.cpp (without main.cpp) and *.h form the static library <name>, with
#   AUTOMOC and AUTORCC (*.qrc beside them). With PROGRAM, main.cpp becomes that program,
#   linked to the library. QT names the Qt 6 modules the folder uses (Core always).
#   tests/*.cpp: every file is one Qt Test program test_<name>_<file>, run by ctest on the
#   offscreen platform; tests/xvfb_*.cpp run under `xvfb-run -a` on the xcb platform and
#   carry the label "xvfb". tests/support/*.cpp and *.h go into every test program.
function(nv_qt_library name)
  cmake_parse_arguments(A "" "PROGRAM;TIMEOUT" "QT;LIBS;TEST_LIBS" ${ARGN})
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
  # Malloc stacks unwound in full, so that the library leaks are told apart by their callers.
  set(lsan "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan_client.supp:fast_unwind_on_malloc=0")
  file(GLOB support CONFIGURE_DEPENDS ${dir}/support/*.cpp ${dir}/support/*.h ${dir}/support/*.qrc)
  foreach(test IN LISTS tests)
    get_filename_component(stem ${test} NAME_WE)
    set(exe test_${name}_${stem})
    add_executable(${exe} ${test} ${support})
    target_link_libraries(${exe} PRIVATE ${name} ${A_TEST_LIBS} Qt6::Test)
    set_target_properties(${exe} PROPERTIES AUTOMOC ON AUTORCC ON)
    target_include_directories(${exe} PRIVATE ${dir})
    target_compile_definitions(${exe} PRIVATE NV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                               NV_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(stem MATCHES "^xvfb_")
      add_test(NAME ${exe} COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${exe}>)
      set_tests_properties(${exe} PROPERTIES LABELS "qt;xvfb" ENVIRONMENT "QT_QPA_PLATFORM=xcb;${lsan}")
    else()
      add_test(NAME ${exe} COMMAND ${exe})
      set_tests_properties(${exe} PROPERTIES LABELS qt ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${lsan}")
    endif()
    set_tests_properties(${exe} PROPERTIES TIMEOUT ${A_TIMEOUT} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()
