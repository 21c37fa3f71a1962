# Shared build settings and helpers for every module.

set(PELORA_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# The checking flavours (sanitizers, fuzzing) need debug information only for
# the file, line and function of a report's stack: line tables keep their
# objects and programs at about half the size, and their links that much faster.
if(PELORA_SANITIZE OR PELORA_TSAN OR PELORA_FUZZ)
  add_compile_options(-g1)
endif()

# mold links the 250 test and tool programs several times faster than the
# default linker; any other linker still works when it is absent.
option(PELORA_MOLD "Link with mold when it is installed" ON)
find_program(PELORA_MOLD_PATH mold)
if(PELORA_MOLD AND PELORA_MOLD_PATH)
  add_link_options(-fuse-ld=mold)
endif()

if(PELORA_FUZZ)
  # Libraries get coverage without libFuzzer's main; the targets link it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(PELORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(PELORA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# pelora_library(NAME SOURCES a.cpp b.cpp DEPS x y [PUBLIC_INCLUDE dir])
# A static library whose headers are included by path from the repository root
# (e.g. #include "player/core/player_sdk_func.h").
function(pelora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${PELORA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# pelora_test(NAME SOURCES a_test.cpp DEPS lib [LABELS l] [TIMEOUT s])
# One GoogleTest executable; each TEST becomes its own CTest case so they run in parallel.
function(pelora_test name)
  if(NOT PELORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(PELORA_TSAN)
    # Threads run several times slower; the tests' own deadlines stretch too.
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # Which program holds which test sources: a flavour that runs some suites
  # only builds their programs (scripts/test-programs reads the list).
  set(abs_sources "")
  foreach(src ${ARG_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND abs_sources ${abs})
  endforeach()
  list(JOIN abs_sources " " abs_sources)
  set_property(GLOBAL APPEND PROPERTY PELORA_TEST_PROGRAMS "${name} ${abs_sources}")
  target_compile_options(${name} PRIVATE ${PELORA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} pelora_test_home pelora_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  set(props TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "PELORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# Writes build/<flavour>/test-programs.txt, a line per test program: its
# name, then its sources. Runs once, at the end of the configuration.
function(pelora_write_test_programs)
  get_property(lines GLOBAL PROPERTY PELORA_TEST_PROGRAMS)
  list(JOIN lines "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/test-programs.txt "${text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL pelora_write_test_programs)

# pelora_bench(NAME SOURCES b.cpp DEPS lib): a benchmark program (not run by the tests).
function(pelora_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${PELORA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} pelora_test_home pelora_testsupport benchmark::benchmark)
  # Asked for help, a benchmark prints its options and starts nothing (no
  # simulators, no logins, no minutes of load).
  if(PELORA_BUILD_TESTS)
    add_test(NAME BenchHelp.${name} COMMAND ${name} --help)
    set_tests_properties(BenchHelp.${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "usage: ${name} |--benchmark_filter" TIMEOUT 60)
  endif()
endfunction()

# Adds, in name order, every direct subdirectory that has a CMakeLists.txt.
# Parents shared by several modules (tools/, bench/, platform/) use this so
# that adding a module never touches a file another module owns.
function(pelora_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
