# Build helpers shared by every directory of the tree.

set(QZ_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# A warning in the project's own sources fails the build. Third-party headers come in through imported
# targets or SYSTEM include directories, whose warnings the compiler does not report.
option(QZ_WERROR "Treat compiler warnings in the project's own sources as errors" ON)
if(QZ_WERROR)
  list(APPEND QZ_WARNINGS -Werror)
endif()

if(QZ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QZ_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(QZ_SANITIZE OR QZ_TSAN)
  # Sanitized code is slow at -O0; -O1 keeps stacks readable.
  add_compile_options(-O1 -g)
endif()

# Adds every sub-directory of DIR that holds a CMakeLists.txt, so a new deliverable only adds its own directory.
function(qz_add_children dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# A library of the platform layer: shared, so that process-wide state (error info, the class table, the clock)
# exists once per process. Headers live in include/.
function(qz_add_platform_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(${name} PRIVATE ${QZ_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

# A deliverable shared library (a component server). Only the entry points marked QZ_EXPORT are visible, so
# two deliverables in one process never bind to each other's internals.
function(qz_add_deliverable name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON PREFIX "")
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_compile_options(${name} PRIVATE ${QZ_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

# A program, built to build/bin.
function(qz_add_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QZ_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()

# A GoogleTest program; each test case runs as its own CTest test (own process), discovered before the run.
# Every test runs with a fresh temporary registry store and state directory (see testing/).
#   TIMEOUT     seconds per test case (default 120)
#   ENVIRONMENT one NAME=value set for every test case
#   SDL_WINDOWS the tests open SDL windows: LeakSanitizer is told about the one allocation SDL's video start-up
#               leaves inside the D-Bus library for the life of the process (that library only)
function(qz_add_test name)
  cmake_parse_arguments(A "SDL_WINDOWS" "TIMEOUT;ENVIRONMENT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QZ_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} qztesting GTest::gtest GTest::gmock)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  if(A_SDL_WINDOWS)
    set(A_ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testing/lsan-sdl.supp")
  endif()
  if(A_ENVIRONMENT)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS ${name} ENVIRONMENT "${A_ENVIRONMENT}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS ${name})
  endif()
endfunction()

# A Google Benchmark program under bench/ (built, never run by the tests).
function(qz_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QZ_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
endfunction()
