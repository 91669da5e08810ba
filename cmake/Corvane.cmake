# Helpers shared by every folder: our warning set, test and benchmark registration.

# Warnings are errors only in the team's and CI's builds (make test, make tsan): a newer or older
# compiler's new warning must not stop a user's build.
option(CORVANE_WERROR "Treat compiler warnings as errors" OFF)

function(corvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(CORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# corvane_library(name [SHARED|STATIC] [PRIVATE_NAME file] SOURCES ... [PUBLIC_INCLUDE dir]
#                 [LIBS ...])
# PRIVATE_NAME: a shared library installed in our private folder as lib<file>.so; it finds the
# others there beside itself.
function(corvane_library name)
  cmake_parse_arguments(A "SHARED;STATIC" "PRIVATE_NAME" "SOURCES;PUBLIC_INCLUDE;LIBS" ${ARGN})
  set(kind STATIC)
  if(A_SHARED)
    set(kind SHARED)
  endif()
  add_library(${name} ${kind} ${A_SOURCES})
  if(A_PRIVATE_NAME)
    # No <target>_EXPORTS definition: nothing reads it, and without it the objects compile as
    # they would for a static library (shared compiler cache).
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_PRIVATE_NAME} INSTALL_RPATH "\$ORIGIN"
                                             DEFINE_SYMBOL "")
  endif()
  if(A_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDE})
  endif()
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
  corvane_warnings(${name})
endfunction()

# Test programs share one precompiled GoogleTest/GoogleMock header: parsing those two headers is
# most of the time it takes to compile a test source. The header is built once per build folder,
# by a small program of its own compiled with the same options as the tests.
option(CORVANE_TEST_PCH "Test sources use a shared precompiled GoogleTest header" ON)

function(corvane_pch_launcher target)
  # ccache caches compiles that use a precompiled header only with this sloppiness; without it
  # they would all run uncached.
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

# Called once, after GoogleTest's targets exist.
function(corvane_test_pch_host)
  if(NOT CORVANE_TEST_PCH)
    return()
  endif()
  set(host_source ${CMAKE_BINARY_DIR}/generated/test_pch_host.cpp)
  file(WRITE ${host_source} "int main() { return 0; }\n")
  add_executable(corvane_test_pch EXCLUDE_FROM_ALL ${host_source})
  target_link_libraries(corvane_test_pch PRIVATE gmock)
  corvane_warnings(corvane_test_pch)
  target_precompile_headers(corvane_test_pch PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h>>" "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>")
  corvane_pch_launcher(corvane_test_pch)
endfunction()

# Rough run times (seconds, sanitized build) of the slowest tests. CTest starts the costliest
# tests first, so a fresh build folder (no timings of its own yet) does not end with one long
# test running alone on an otherwise idle machine.
set(CORVANE_TEST_COST_image_transfer_test 60)
set(CORVANE_TEST_COST_projectorctl_send_test 60)
set(CORVANE_TEST_COST_image_page_test 50)
set(CORVANE_TEST_COST_win32_files_test 35)
set(CORVANE_TEST_COST_ui_file_dialog_test 30)
set(CORVANE_TEST_COST_panel_operations_test 25)
set(CORVANE_TEST_COST_panel_shortcut_test 16)
set(CORVANE_TEST_COST_picture_tool_test 14)
set(CORVANE_TEST_COST_settings_dialog_test 13)
set(CORVANE_TEST_COST_projector_sim_program_test 11)
set(CORVANE_TEST_COST_command_exchange_test 11)
set(CORVANE_TEST_COST_faults_test 10)

# corvane_test(name SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS ...])
# One executable per behaviour group, run by CTest as one test. Tests get the window layer's
# test controls (ui_testing) once that library exists.
function(corvane_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} gmock gtest_main)
  if(TARGET ui_testing)
    target_link_libraries(${name} PRIVATE ui_testing)
  endif()
  corvane_warnings(${name})
  if(TARGET corvane_test_pch)
    target_precompile_headers(${name} REUSE_FROM corvane_test_pch)
    corvane_pch_launcher(${name})
    # Loading the header costs a small helper source more than it saves: only sources that
    # use GoogleTest take it.
    foreach(src IN LISTS A_SOURCES)
      get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      set(uses_gtest FALSE)
      if(EXISTS ${path})
        file(READ ${path} text)
        if(text MATCHES "(gtest|gmock)/|(TEST|TEST_F|TEST_P|EXPECT_[A-Z_]+|ASSERT_[A-Z_]+)\\(")
          set(uses_gtest TRUE)
        endif()
      endif()
      if(NOT uses_gtest)
        set_source_files_properties(${src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  if(DEFINED CORVANE_TEST_COST_${name})
    set_tests_properties(${name} PROPERTIES COST ${CORVANE_TEST_COST_${name}})
  endif()
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
  if(CORVANE_M32_EMULATED)
    # LeakSanitizer cannot stop the world under user-mode emulation.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
endfunction()

# Benchmarks measure optimised code (make bench, a release tree); timings under the sanitizers
# mean nothing, so the sanitized test builds leave them out.
if(CORVANE_SANITIZE OR CORVANE_TSAN)
  set(bench_default OFF)
else()
  set(bench_default ON)
endif()
option(CORVANE_BENCH "Build the benchmark programs" ${bench_default})

# corvane_bench(name SOURCES ... [LIBS ...]): Google Benchmark program under bench/.
function(corvane_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(CORVANE_M32 OR NOT CORVANE_BENCH)
    return()
  endif()
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  if(TARGET ui_testing)  # benchmarks drive windows the way tests do
    target_link_libraries(${name} PRIVATE ui_testing)
  endif()
  corvane_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
