# Shared build settings and helpers for every module.

set(PELORA_WARNINGS -Wall -Wextra -Wno-unused-parameter)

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
  target_compile_options(${name} PRIVATE ${PELORA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} pelora_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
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

# pelora_bench(NAME SOURCES b.cpp DEPS lib): a benchmark program (not run by the tests).
function(pelora_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${PELORA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} pelora_testsupport benchmark::benchmark)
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
