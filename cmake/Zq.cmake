# Helpers shared by every component's CMakeLists.txt.

# Adds the folder DIR unless it was added already (a folder the others need first is
# added ahead of the walk below).
function(zq_add_subdirectory dir)
  get_filename_component(full ${dir} ABSOLUTE)
  get_property(added GLOBAL PROPERTY ZQ_ADDED_SUBDIRECTORIES)
  if(NOT full IN_LIST added)
    set_property(GLOBAL APPEND PROPERTY ZQ_ADDED_SUBDIRECTORIES ${full})
    add_subdirectory(${dir})
  endif()
endfunction()

# Adds every folder below DIR that holds a CMakeLists.txt, recursing into
# folders that hold none (so Device/Streaming/Midi is found from Device).
function(zq_add_subdirectories dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    set(path ${dir}/${child})
    if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${path} OR child STREQUAL "Tests")
      continue()
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${path}/CMakeLists.txt)
      zq_add_subdirectory(${path})
    else()
      zq_add_subdirectories(${path})
    endif()
  endforeach()
endfunction()

# What every target built of test code shares: a unity build as the libraries have, with
# ZQ_UNITY_BUILD (a test file whose file-local names are also a sibling's is marked
# SKIP_UNITY_BUILD_INCLUSION beside its zq_add_test), the precompiled header of
# GoogleTest and the common standard headers, made once by TestSupport; and the test code
# itself optimised less than the code under test, as its optimisation costs more build time
# than its tests then save: unoptimised in the sanitizer build (the code under test keeps its
# -O1), -Og in the optimised builds (the code under test keeps its -O3 or -O2): GCC compiles
# test code a third faster so than at -O1, and what it emits is still optimised, as an inline
# function or template that both the test code and the code under test use is linked from the
# test's copy.
function(zq_test_code target)
  # TestSupport itself stays apart: a library whose sources each link only where used.
  if(target STREQUAL "TestSupport")
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  else()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ${ZQ_UNITY_BUILD})
  endif()
  if(ZQ_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  else()
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Og>)
  endif()
  if(NOT target STREQUAL "TestSupport")
    target_precompile_headers(${target} REUSE_FROM TestSupport)
  endif()
endfunction()

# zq_add_test(<name> [ONE_PROCESS | EACH_CASE] SOURCES <files...> LIBS <targets...> [PROPERTIES <ctest properties...>])
# A GoogleTest executable whose suites are registered with ctest one by one, as <name>/<suite>
# (cmake/ZqSuiteTests.cmake), each running its cases in one process, with the given ctest
# properties (PROCESSORS for cases that keep programs of their own busy): a process for each case
# would pay its start (its loading, the sanitizers' set-up and leak check) and its process-wide
# set-up (fonts, the first of each allocation) once per case, which under the sanitizers costs
# as much as a case of a few milliseconds several times over. With EACH_CASE each case runs in a
# process of its own, registered as <suite>.<case>: for a program whose suites hold cases of many
# seconds each (a suite run as one would be a long test that the other tests could not run
# beside). With ONE_PROCESS all its cases run together, in one process registered under its name:
# for a program of many cases of a few milliseconds each, whose cases run in any order. A program
# run by suite or whole says so by its status when a case was skipped.
# Names ending in StressTests are also built and run under ThreadSanitizer; with
# ZQ_TSAN_ALL_TESTS every test is.
# TestSupport supplies main() and fails any test that leaks kernel pool.
function(zq_add_test name)
  if(NOT ZQ_TESTS)
    return()
  endif()
  string(REGEX MATCH "StressTests$" stress ${name})
  if(ZQ_TSAN AND NOT stress AND NOT ZQ_TSAN_ALL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "ONE_PROCESS;EACH_CASE" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} TestSupport GTest::gmock)
  zq_test_code(${name})
  # Each suite or case runs in a process of its own: a position-independent test program spends a third
  # of its start (most of a small case) relocating itself, as large as it is with the code under
  # test linked in. The programs that users run stay position-independent.
  target_link_options(${name} PRIVATE -no-pie)
  if(ARG_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 ENVIRONMENT ZQ_TEST_SKIPPED_STATUS=77
                         ${ARG_PROPERTIES})
  elseif(ARG_EACH_CASE AND ARG_PROPERTIES)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
  elseif(ARG_EACH_CASE)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  else()
    set(suites "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
    file(GENERATE OUTPUT "${suites}" CONTENT
         "set(ZQ_SUITE_PROGRAM [==[$<TARGET_FILE:${name}>]==])\nset(ZQ_SUITE_NAME [==[${name}]==])\nset(ZQ_SUITE_PROPERTIES [==[${ARG_PROPERTIES}]==])\ninclude([==[${CMAKE_SOURCE_DIR}/cmake/ZqSuiteTests.cmake]==])\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${suites}")
  endif()
  if(stress)
    add_dependencies(zq_stress ${name})
  endif()
endfunction()

# zq_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(zq_add_benchmark name)
  if(NOT ZQ_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# zq_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> [CORPUS <dir>] [PERCENT <n>])
# A libFuzzer target, run by ctest from its seed corpus for ZQ_FUZZ_SECONDS, or for PERCENT
# of it (at least a second): a small parser that runs thousands of inputs a second needs less
# of the CI's two cores than a driver that streams through each input.
function(zq_add_fuzzer name)
  if(NOT ZQ_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS;PERCENT" "SOURCES;LIBS" ${ARGN})
  set(seconds ${ZQ_FUZZ_SECONDS})
  if(ARG_PERCENT)
    math(EXPR seconds "${ZQ_FUZZ_SECONDS} * ${ARG_PERCENT} / 100")
    if(seconds LESS 1)
      set(seconds 1)
    endif()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY ZQ_FUZZ_TARGETS ${name})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  add_dependencies(zq_fuzz ${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  set(seeds "")
  if(ARG_CORPUS)
    set(seeds ${ARG_CORPUS})
  endif()
  add_test(NAME fuzz.${name}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                   $<TARGET_FILE:${name}> -max_total_time=${seconds} -timeout=10
                   -rss_limit_mb=2048 -print_final_stats=0 ${work} ${seeds})
  file(MAKE_DIRECTORY ${work})
endfunction()

# zq_fuzz_coverage(): libFuzzer's coverage counters in each fuzzer and in every library it links,
# directly or through another, and nowhere else (the unit tests and the programs have none).
# Called once every target is defined.
function(zq_fuzz_coverage)
  get_property(pending GLOBAL PROPERTY ZQ_FUZZ_TARGETS)
  set(reached "")
  while(pending)
    list(POP_FRONT pending target)
    if(target IN_LIST reached OR NOT TARGET ${target})
      continue()
    endif()
    get_target_property(imported ${target} IMPORTED)
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(imported)
      continue()
    elseif(aliased)
      list(APPEND pending ${aliased})
      continue()
    endif()
    list(APPEND reached ${target})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
      get_target_property(linked ${target} LINK_LIBRARIES)
      if(linked)
        list(APPEND pending ${linked})
      endif()
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND pending ${interface})
    endif()
  endwhile()
endfunction()

# zq_standard_headers(): the standard library's widely used headers, precompiled once for each set
# of compile options and used by every library of the system (the test code has its own, made by
# TestSupport). A compiler reads those headers in a second or more for each source or unity batch,
# as long as much of it as the rest of a source often takes. Every source of a library is compiled
# with them, in every build (the default one too), so that what a source forgets to include of them
# breaks none. Called once every target is defined, after zq_fuzz_coverage(): the compiler takes a
# precompiled header only where the options that shape the code (the fuzzers' coverage counters,
# visibility) are those it was made with, so the libraries are grouped by their own options.
function(zq_standard_headers)
  set(headers <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
              <cstdio> <cstdlib> <cstring> <functional> <limits> <map> <memory> <mutex> <optional> <set>
              <span> <stdexcept> <string> <string_view> <thread> <utility> <vector>)
  set(folders ${CMAKE_SOURCE_DIR})
  set(libraries "")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
        continue()
      endif()
      get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
      get_target_property(own ${target} PRECOMPILE_HEADERS)
      get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
      if(reused OR own OR NOT pic)
        continue()
      endif()
      list(APPEND libraries ${target})
    endforeach()
  endwhile()
  set(signatures "")
  foreach(target IN LISTS libraries)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(NOT options)
      set(options "")
    endif()
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    if(visibility)
      list(APPEND options -fvisibility=${visibility})
    endif()
    # A source with options of its own (another optimisation level) reads the headers itself.
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder})
      get_source_file_property(own_options ${source} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
      get_source_file_property(own_flags ${source} TARGET_DIRECTORY ${target} COMPILE_FLAGS)
      if(own_options OR own_flags)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    string(SHA1 signature "${options}")
    list(FIND signatures ${signature} index)
    if(index LESS 0)
      list(LENGTH signatures index)
      list(APPEND signatures ${signature})
      set(provider zq_standard_headers_${index})
      add_library(${provider} OBJECT ${CMAKE_SOURCE_DIR}/cmake/StandardHeaders.cpp)
      set_target_properties(${provider} PROPERTIES UNITY_BUILD OFF POSITION_INDEPENDENT_CODE ON)
      if(options)
        target_compile_options(${provider} PRIVATE ${options})
      endif()
      target_precompile_headers(${provider} PRIVATE ${headers})
    endif()
    target_precompile_headers(${target} REUSE_FROM zq_standard_headers_${index})
  endforeach()
endfunction()
