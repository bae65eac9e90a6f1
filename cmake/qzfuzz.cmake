# Fuzz targets (libFuzzer with AddressSanitizer) need clang, while the tree builds with g++: the tree is
# configured a second time with clang under fuzz-clang/ of the build directory, where only the fuzz targets
# and what they link are built (as part of every build). Each fuzz target is a CTest test of the same name
# (label "fuzz") that runs it for QZ_FUZZ_SECONDS from its seeds. A tree without a clang that has libFuzzer
# builds no target and adds no test.
#
#   qz_add_fuzz_target(<name> SOURCES <files> LIBS <libraries> [COVERAGE <libraries>] SEEDS <dir> DICT <file>)
#
# COVERAGE names the libraries of the tree whose code guides the fuzzer (compiled with coverage in the clang
# build). qz_add_fuzz_build() at the end of the top-level CMakeLists.txt adds the clang build of them all.
option(QZ_FUZZ "Build the fuzz targets with clang and run each as a test" ON)
set(QZ_FUZZ_SECONDS 60 CACHE STRING "How long each fuzz test runs, in seconds")
set(QZ_FUZZ_JOBS "" CACHE STRING "Parallel compile steps of the fuzz targets' clang build (empty: a quarter of the processors)")
set(QZ_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz-clang)
if(QZ_FUZZ AND NOT QZ_FUZZ_BUILD AND NOT QZ_TSAN)
  find_program(QZ_FUZZ_CXX NAMES clang++-19 clang++-18 clang++-17 clang++-16)
endif()

function(qz_add_fuzz_target name)
  cmake_parse_arguments(A "" "SEEDS;DICT" "SOURCES;LIBS;COVERAGE" ${ARGN})
  if(QZ_FUZZ_BUILD)
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE ${QZ_WARNINGS} -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    foreach(lib IN LISTS A_COVERAGE)
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
      # Those flags differ from the shared precompiled header's.
      set_target_properties(${lib} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
    endforeach()
  elseif(QZ_FUZZ_CXX)
    set_property(GLOBAL APPEND PROPERTY QZ_FUZZ_TARGETS ${name})
    add_test(NAME ${name}
             COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/run_fuzz.sh ${QZ_FUZZ_DIR}/bin/${name} ${A_SEEDS} ${A_DICT}
                     ${CMAKE_CURRENT_BINARY_DIR}/${name} ${QZ_FUZZ_SECONDS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 180)
  endif()
endfunction()

function(qz_add_fuzz_build)
  get_property(targets GLOBAL PROPERTY QZ_FUZZ_TARGETS)
  if(NOT targets)
    return()
  endif()
  string(REGEX REPLACE "clang\\+\\+" "clang" fuzz_cc "${QZ_FUZZ_CXX}")
  list(JOIN targets " " target_list)
  # The clang build runs beside the tree's own, which already keeps every processor busy: a quarter of them
  # (at least one) keeps its steps from doubling the wall time of every step of both.
  if(NOT QZ_FUZZ_JOBS)
    cmake_host_system_information(RESULT processors QUERY NUMBER_OF_LOGICAL_CORES)
    math(EXPR QZ_FUZZ_JOBS "${processors} / 4")
    if(QZ_FUZZ_JOBS LESS 1)
      set(QZ_FUZZ_JOBS 1)
    endif()
  endif()
  include(ExternalProject)
  # A failure of the clang build does not stop the tree's build; the fuzz tests then fail, naming it.
  ExternalProject_Add(fuzz_clang_build
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${QZ_FUZZ_DIR}
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${QZ_FUZZ_CXX} -DCMAKE_C_COMPILER=${fuzz_cc} -DCMAKE_BUILD_TYPE=Debug
               -DQZ_SANITIZE=ON -DQZ_BENCH=OFF -DQZ_FUZZ_BUILD=ON
               -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
               -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
    BUILD_COMMAND sh -c "'${CMAKE_COMMAND}' --build '${QZ_FUZZ_DIR}' --parallel ${QZ_FUZZ_JOBS} --target ${target_list} > '${QZ_FUZZ_DIR}/build.log' 2>&1 || echo 'clang build of the fuzz targets failed: see ${QZ_FUZZ_DIR}/build.log'"
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
endfunction()
