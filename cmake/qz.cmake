# Build helpers shared by every directory of the tree.

set(QZ_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# A warning in the project's own sources fails the build. Third-party headers come in through imported
# targets or SYSTEM include directories, whose warnings the compiler does not report.
option(QZ_WERROR "Treat compiler warnings in the project's own sources as errors" ON)
if(QZ_WERROR)
  list(APPEND QZ_WARNINGS -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12's flow analysis reports std::string's own copies inlined into our code as out of bounds under
    # some sanitizer and optimisation mixes (ThreadSanitizer, Release at -O3): reported, not fatal.
    list(APPEND QZ_WARNINGS -Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=stringop-overread
         -Wno-error=restrict)
  endif()
endif()

if(QZ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizers' run-time defaults (cmake/sanitizer_defaults.cpp), in every executable made after this point.
  add_library(qzsanitizerdefaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp)
  link_libraries("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:qzsanitizerdefaults>")
endif()
if(QZ_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(QZ_SANITIZE OR QZ_TSAN)
  # Sanitized code is slow at -O0. -Og keeps the optimisations that make it fast and its stacks readable, and
  # drops those that only cost compile time: the libraries compile in a fifth less time than at -O1, and the
  # tests take as long as at -O1. The sanitizers' reports need only the line tables
  # (-g1), which cost a third of full debug information's compile time in the libraries; QZ_DEBUG_INFO=-g
  # brings the rest back for a debugger.
  set(QZ_DEBUG_INFO -g1 CACHE STRING "Debug information of the sanitized builds")
  string(REGEX REPLACE "(^| )-g( |$)" " " CMAKE_C_FLAGS_DEBUG "${CMAKE_C_FLAGS_DEBUG}")
  string(REGEX REPLACE "(^| )-g( |$)" " " CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_DEBUG}")
  add_compile_options(-Og ${QZ_DEBUG_INFO})
  # The test programs' own code runs little and compiles in half the time at -O0; the code under test keeps -Og.
  set(QZ_TEST_COMPILE_OPTIONS -O0)
  # The benchmarks are only built here (they run in the optimised build): no sanitizer instruments their code.
  set(QZ_BENCH_COMPILE_OPTIONS -O0 -fno-sanitize=all)
  if(QZ_SANITIZE)
    # The undefined-behaviour checks made at every use of a pointer (null, alignment, dynamic type) take a third
    # of a test file's compile time. They check the code under test, which keeps them: the tests' own code keeps
    # the address checks and every other undefined-behaviour check.
    list(APPEND QZ_TEST_COMPILE_OPTIONS -fno-sanitize=null,alignment,vptr)
  endif()
else()
  set(QZ_TEST_COMPILE_OPTIONS)
  set(QZ_BENCH_COMPILE_OPTIONS)
  # Debug information of the optimised builds, optimisation unchanged: the build `make package` packs passes -g,
  # which CPack moves into the -dbgsym package when it strips the programs and libraries.
  set(QZ_RELEASE_DEBUG_INFO "" CACHE STRING "Debug information of the optimised builds (e.g. -g)")
  if(QZ_RELEASE_DEBUG_INFO)
    add_compile_options(${QZ_RELEASE_DEBUG_INFO})
    # The debug information names a source file relative to the build directory, and the build directory
    # itself as /usr/src/ventry-site/<the build directory within the tree>, whichever clone compiled it: the
    # compiler cache hands one clone's objects to another (CCACHE_BASEDIR, CCACHE_NOHASHDIR), so the compiling
    # clone's own path would name a tree the debugger may not have. gdb finds a tree's sources with
    # `set substitute-path /usr/src/ventry-site <tree>`.
    file(RELATIVE_PATH QZ_BUILD_WITHIN_TREE "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
    if(NOT QZ_BUILD_WITHIN_TREE MATCHES "^\\.\\.")
      add_compile_options("-fdebug-prefix-map=${CMAKE_BINARY_DIR}=/usr/src/ventry-site/${QZ_BUILD_WITHIN_TREE}")
    endif()
  endif()
endif()

# The fastest linker installed: mold, else lld, else the compiler's default.
include(CheckLinkerFlag)
if(NOT DEFINED QZ_LINKER)
  set(QZ_LINKER "")
  foreach(linker mold lld)
    check_linker_flag(CXX -fuse-ld=${linker} QZ_HAVE_LINKER_${linker})
    if(QZ_HAVE_LINKER_${linker})
      set(QZ_LINKER ${linker})
      break()
    endif()
  endforeach()
  set(QZ_LINKER "${QZ_LINKER}" CACHE STRING "Linker passed as -fuse-ld= (empty: the compiler's default)")
endif()
if(QZ_LINKER)
  add_link_options(-fuse-ld=${QZ_LINKER})
endif()

# Every shared library names what it links: a symbol that none of its libraries defines fails its link, not the
# program that loads it. (The sanitizers' run-time is linked into programs only, so sanitized builds cannot check.)
if(NOT QZ_SANITIZE AND NOT QZ_TSAN)
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " -Wl,--no-undefined")
endif()

# Precompiled headers (cmake/pch/): one per set of compiler flags, shared by every target built with those flags
# (REUSE_FROM). On by default in the sanitized test builds; a plain build compiles every file on its own includes,
# so a missing include still shows there.
if(QZ_SANITIZE OR QZ_TSAN)
  set(QZ_PCH_DEFAULT ON)
else()
  set(QZ_PCH_DEFAULT OFF)
endif()
option(QZ_PCH "Compile the common headers once per set of flags (precompiled headers)" ${QZ_PCH_DEFAULT})

# Every program and shared library carries its version information (cmake/qzversion.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/qzversion.cmake)

# Compiles a target's objects as a test program's own are: position-independent for an executable, with the tests'
# warnings and options. The tests' precompiled headers are built so, and the libraries of test code that test
# programs link (test doubles, sources the tests compile in), so that they can share those headers.
function(qz_compile_as_test_code target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE ${QZ_WARNINGS} ${CMAKE_CXX_COMPILE_OPTIONS_PIE} ${QZ_TEST_COMPILE_OPTIONS})
endfunction()

# Lets TARGET reuse the precompiled header of KIND, made on first use:
#   platform        std.h for the platform's shared libraries
#   components      components.h for the hidden-visibility libraries built on the framework
#   tests           tests.h for test programs
#   componenttests  componenttests.h for test programs of libraries built on the framework
#   bench           std.h for the benchmark programs, with their options
function(qz_use_pch target kind)
  if(NOT QZ_PCH)
    return()
  endif()
  set(pch qzpch_${kind})
  if(NOT TARGET ${pch})
    add_library(${pch} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/pch.cpp)
    # Never taken from the compiler cache: a precompiled header names the headers it was made from by their
    # absolute paths, so one made in another clone of the tree would stand for that clone's headers, and GCC
    # would then read this tree's copies as other files (redefinitions). The sources that use it are still
    # cached, keyed by the header's own contents.
    set_target_properties(${pch} PROPERTIES C_COMPILER_LAUNCHER "" CXX_COMPILER_LAUNCHER "")
    target_compile_options(${pch} PRIVATE ${QZ_WARNINGS})
    if(kind STREQUAL "platform")
      target_precompile_headers(${pch} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/std.h)
      target_link_libraries(${pch} PRIVATE Threads::Threads)
    elseif(kind STREQUAL "bench")
      target_precompile_headers(${pch} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/std.h)
      set_target_properties(${pch} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${pch} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE} ${QZ_BENCH_COMPILE_OPTIONS})
      target_link_libraries(${pch} PRIVATE Threads::Threads)
    elseif(kind STREQUAL "components")
      target_precompile_headers(${pch} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/components.h)
      set_target_properties(${pch} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
      target_link_libraries(${pch} PRIVATE qzframework qzidl)
    else()
      target_precompile_headers(${pch} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${kind}.h)
      qz_compile_as_test_code(${pch})
      target_link_libraries(${pch} PRIVATE qztesting GTest::gtest GTest::gmock)
      if(kind STREQUAL "componenttests")
        target_link_libraries(${pch} PRIVATE qzframework qzidl qzregistry)
      endif()
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()

# Unity builds: a target's sources compiled a batch at a time (QZ_LIBRARY_UNITY_BATCH to a library's batch,
# QZ_TEST_UNITY_BATCH to a test program's, or the target's own UNITY_BUILD_BATCH_SIZE), so the headers, templates
# and inline code the files share are compiled once per batch instead of once per file. Each file still compiles on
# its own (a plain build, QZ_UNITY=OFF, checks that); a file that cannot share a batch is listed, by its path from
# the top of the tree and with its reason on a comment line (#) above it, in cmake/unity-alone.txt, and
# qz_use_unity marks it SKIP_UNITY_BUILD_INCLUSION. A target takes CMake's unity properties (UNITY_BUILD,
# UNITY_BUILD_BATCH_SIZE), and its batches are made as CMake's BATCH mode makes them, but written here
# (qz_write_unity_batches), once the whole tree is read: CMake's own batches include each file by its absolute path, so a clone of the tree in another folder would compile every batch anew
# instead of taking it from the compiler cache; ours include each file by its path from the batch's own directory.
option(QZ_UNITY "Compile the sources of the libraries and test programs in batches (unity builds)" ${QZ_PCH_DEFAULT})
set(QZ_TEST_UNITY_BATCH 8 CACHE STRING "Sources per batch of a test program's unity build")
set(QZ_LIBRARY_UNITY_BATCH 6 CACHE STRING "Sources per batch of a library's unity build")
# The build configures again when the list of files compiled alone changes.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/unity-alone.txt)
function(qz_use_unity target batch)
  if(NOT QZ_UNITY)
    return()
  endif()
  # Files that define a name another file of the same program defines too, compiled on their own.
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/unity-alone.txt alone REGEX "^[^#]")
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE)
    cmake_path(NORMAL_PATH path)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    if(relative IN_LIST alone)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${batch})
  set_property(GLOBAL APPEND PROPERTY QZ_UNITY_TARGETS ${target})
  # A class of one file deriving from a type of its anonymous namespace reads, in a batch, as if declared in a
  # header: GCC's warning for that case says nothing about a unity build.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
endfunction()

# The batches of every target qz_use_unity marked whose UNITY_BUILD is still on, after every directory (and the
# version sources, cmake/qzversion.cmake) added its sources: the C++ sources in their order, but for those a
# batch cannot take (SKIP_UNITY_BUILD_INCLUSION, a header, options, definitions or include directories of their
# own), UNITY_BUILD_BATCH_SIZE to a batch, each batch <binary dir>/<target>.unity/unity_<n>_cxx.cxx. The batches
# take the batched sources' places in the target, which CMake then builds without a unity build of its own.
function(qz_write_unity_batches)
  get_property(targets GLOBAL PROPERTY QZ_UNITY_TARGETS)
  list(REMOVE_DUPLICATES targets)
  foreach(target IN LISTS targets)
    get_target_property(unity ${target} UNITY_BUILD)
    if(NOT unity)
      continue()
    endif()
    get_target_property(size ${target} UNITY_BUILD_BATCH_SIZE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    get_target_property(sources ${target} SOURCES)
    set(unity_dir ${binary_dir}/${target}.unity)
    set(kept "")
    set(batched "")
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<")  # generator expressions (objects of another target) stay as they are
        list(APPEND kept "${source}")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
      if(path IN_LIST batched)
        continue()
      endif()
      set(alone FALSE)
      if(NOT path MATCHES "\\.(cpp|cc|cxx|c\\+\\+)$")
        set(alone TRUE)
      endif()
      foreach(property SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS
                       INCLUDE_DIRECTORIES)
        if(NOT alone)
          get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
          if(value AND NOT value STREQUAL "NOTFOUND")
            set(alone TRUE)
          endif()
        endif()
      endforeach()
      if(alone)
        list(APPEND kept "${source}")
      else()
        list(APPEND batched "${path}")
      endif()
    endforeach()
    if(NOT batched)
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
      continue()
    endif()
    set(batches "")
    list(LENGTH batched count)
    set(first 0)
    set(n 0)
    while(first LESS count)
      list(SUBLIST batched ${first} ${size} members)
      set(text "/* a unity batch of ${target}, written by cmake/qz.cmake (qz_write_unity_batches) */\n")
      set(generated "")
      foreach(member IN LISTS members)
        file(RELATIVE_PATH relative ${unity_dir} ${member})
        string(APPEND text "\n#include \"${relative}\"\n")
        get_source_file_property(made ${member} TARGET_DIRECTORY ${target} GENERATED)
        if(made)
          list(APPEND generated ${member})
        endif()
      endforeach()
      set(batch ${unity_dir}/unity_${n}_cxx.cxx)
      # Rewritten only when its text changes, so a new configure recompiles nothing.
      file(CONFIGURE OUTPUT ${batch} CONTENT "${text}" @ONLY)
      if(generated)
        # A source made by the build is made before the batch that includes it compiles.
        set_source_files_properties(${batch} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${generated}")
      endif()
      list(APPEND batches ${batch})
      math(EXPR first "${first} + ${size}")
      math(EXPR n "${n} + 1")
    endwhile()
    set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  endforeach()
endfunction()
# After the versions' sources (cmake/qzversion.cmake, deferred before this one).
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qz_write_unity_batches)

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
  qz_use_pch(${name} platform)
  qz_use_unity(${name} ${QZ_LIBRARY_UNITY_BATCH})
endfunction()

# A deliverable shared library (a component server). Only the entry points marked QZ_EXPORT are visible, so
# two deliverables in one process never bind to each other's internals.
#   TEST_ONLY  a library only the tests load (a test server, doubles): not part of the `site` target
function(qz_add_deliverable name)
  cmake_parse_arguments(A "TEST_ONLY" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON PREFIX "")
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_compile_options(${name} PRIVATE ${QZ_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  if("qzframework" IN_LIST A_LIBS OR "qzframework" IN_LIST A_PRIVATE_LIBS)
    qz_use_pch(${name} components)
  endif()
  qz_use_unity(${name} ${QZ_LIBRARY_UNITY_BATCH})
  if(NOT A_TEST_ONLY)
    qz_add_to_site(${name})
  endif()
endfunction()

# The `site` target builds every deliverable and program without the tests and benchmarks: what an
# installation (and the demo site) runs.
function(qz_add_to_site name)
  if(NOT TARGET site)
    add_custom_target(site)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qz_install_site)
  endif()
  add_dependencies(site ${name})
  set_property(GLOBAL APPEND PROPERTY QZ_SITE_TARGETS ${name})
endfunction()

# `cmake --install` puts the `site` target where a machine runs it, in the build tree's layout under the prefix:
# programs in bin/, libraries (and the service helper) in lib/ with the actors' language tables in lib/lang,
# the site database's SQL files in db/ (beside bin/, where the loader looks), and the site's system files: the
# systemd units of the service hosts (written by qzunitfile, the same text -Service writes), naming the installed
# programs, in lib/systemd/system, the site's accounts in lib/sysusers.d/ventry.conf and its directories in
# lib/tmpfiles.d/ventry.conf, and its documentation in share/doc/ventry-site (copyright, changelog.gz and the
# example site configuration in examples/: site.reg, the agent's rows agent.sql and an empty site
# database site.db). Those go under the
# prefix, except for a prefix under /opt (the package's), where systemd never looks: there they go to /usr/lib
# and /usr/share, with the package's lintian overrides. The project's shared libraries the programs and deliverables
# link are installed with them; nothing of the system and nothing of the build tree (build files, test
# programs) is copied.
function(qz_collect_shared_links target out)
  set(found ${${out}})
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(links ${target} ${property})
    if(NOT links)
      continue()
    endif()
    foreach(link IN LISTS links)
      if(NOT TARGET ${link} OR link IN_LIST found)
        continue()
      endif()
      get_target_property(alias ${link} ALIASED_TARGET)
      if(alias)
        continue()
      endif()
      get_target_property(imported ${link} IMPORTED)
      if(imported)
        continue()
      endif()
      get_target_property(type ${link} TYPE)
      if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND found ${link})
        qz_collect_shared_links(${link} found)
      endif()
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(qz_install_site)
  get_target_property(members site MANUALLY_ADDED_DEPENDENCIES)
  set(linked "")
  foreach(member IN LISTS members)
    get_target_property(build_only ${member} QZ_BUILD_ONLY)
    if(build_only)
      continue()
    endif()
    qz_collect_shared_links(${member} linked)
    get_target_property(type ${member} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(output ${member} RUNTIME_OUTPUT_DIRECTORY)
      if(output STREQUAL CMAKE_LIBRARY_OUTPUT_DIRECTORY)
        install(TARGETS ${member} RUNTIME DESTINATION lib)
      else()
        install(TARGETS ${member} RUNTIME DESTINATION bin)
      endif()
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      install(TARGETS ${member} LIBRARY DESTINATION lib)
    endif()
  endforeach()
  # The linked libraries are copied as built and pointed at their own directory afterwards (the linker may have
  # written their build path in a form the target rules' rewrite does not recognise).
  foreach(library IN LISTS linked)
    get_target_property(type ${library} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" AND NOT library IN_LIST members)
      install(FILES $<TARGET_FILE:${library}> DESTINATION lib)
      install(CODE "
        set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/$<TARGET_FILE_NAME:${library}>\")
        file(READ_ELF \"\${installed}\" RUNPATH runpath)
        string(LENGTH \"\${runpath}\" room)
        if(room GREATER_EQUAL 7)
          file(RPATH_SET FILE \"\${installed}\" NEW_RPATH \"\\$ORIGIN\")
        endif()
      ")
    endif()
  endforeach()
  if(EXISTS ${PROJECT_SOURCE_DIR}/halvora/qzactors/lang)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/halvora/qzactors/lang DESTINATION lib)
  endif()
  install(DIRECTORY ${CMAKE_BINARY_DIR}/db/ DESTINATION db FILES_MATCHING PATTERN "*.sql"
          PATTERN CMakeFiles EXCLUDE)
  # The site's services: each program and its unit's name (the names qz::servicehost::SiteServices gives).
  set(programs "")
  set(QZ_SITE_UNITS "")
  foreach(service catchbay:Catchbay halvora:Halvora QZDataRelayService:QZDataRelayService
                  QZLoggerService:QZLoggerService glowpinagent:GlowpinAgent)
    string(REPLACE ":" ";" service ${service})
    list(GET service 0 program)
    list(GET service 1 unit)
    if(TARGET ${program} AND program IN_LIST members)
      list(APPEND programs ${program})
      list(APPEND QZ_SITE_UNITS ${unit}.service)
    endif()
  endforeach()
  set(deploy ${PROJECT_SOURCE_DIR}/common/qzservicehost/deploy)
  # The package's maintainer scripts, naming the site's units and (for purge, the deepest first) the directories
  # of the tmpfiles.d file.
  list(JOIN QZ_SITE_UNITS " " QZ_SITE_UNITS)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deploy}/ventry-tmpfiles.conf)
  file(STRINGS ${deploy}/ventry-tmpfiles.conf made REGEX "^d[ \t]+/")
  set(QZ_SITE_DIRECTORIES "")
  foreach(line IN LISTS made)
    string(REGEX REPLACE "^d[ \t]+/([^ \t]+).*$" "\\1" directory "${line}")
    list(APPEND QZ_SITE_DIRECTORIES ${directory})
  endforeach()
  list(SORT QZ_SITE_DIRECTORIES ORDER DESCENDING)
  list(JOIN QZ_SITE_DIRECTORIES " " QZ_SITE_DIRECTORIES)
  foreach(script postinst prerm postrm)
    configure_file(${deploy}/${script}.in ${CMAKE_BINARY_DIR}/deploy/${script} @ONLY)
  endforeach()
  set(package ${PROJECT_SOURCE_DIR}/cmake/package)
  # The example site database is made by the build's own qzdb; a tree without it (the ThreadSanitizer build)
  # installs nothing, so only a real installation needs it.
  if(TARGET qzdb)
    set(make_example "execute_process(COMMAND $<TARGET_FILE:qzdb> create \"\${example}\" OUTPUT_QUIET RESULT_VARIABLE made)")
  else()
    set(make_example "message(FATAL_ERROR \"this build has no qzdb to make the example site database with\")")
  endif()
  install(CODE "
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/opt/\")
      set(system /usr/lib)
      set(share /usr/share)
    else()
      set(system \"\${CMAKE_INSTALL_PREFIX}/lib\")
      set(share \"\${CMAKE_INSTALL_PREFIX}/share\")
    endif()
    set(units \"\$ENV{DESTDIR}\${system}/systemd/system\")
    file(MAKE_DIRECTORY \"\${units}\")
    execute_process(COMMAND $<TARGET_FILE:qzunitfile> \"\${units}\" \"\${CMAKE_INSTALL_PREFIX}/bin\" ${programs}
                    RESULT_VARIABLE written)
    if(NOT written EQUAL 0)
      message(FATAL_ERROR \"the site's units could not be written\")
    endif()
    # file(INSTALL) puts DESTDIR before the destination itself.
    file(INSTALL \"${deploy}/ventry-sysusers.conf\" DESTINATION \"\${system}/sysusers.d\" RENAME ventry.conf)
    file(INSTALL \"${deploy}/ventry-tmpfiles.conf\" DESTINATION \"\${system}/tmpfiles.d\" RENAME ventry.conf)
    # The documentation: the copyright file, the changelog (compressed as Debian wants it, without a time stamp)
    # and the example site configuration, settings and an empty site database, to copy and edit.
    set(doc \"\${share}/doc/ventry-site\")
    file(INSTALL \"${package}/copyright\" DESTINATION \"\${doc}\")
    file(INSTALL \"${package}/site.reg\" DESTINATION \"\${doc}/examples\")
    file(INSTALL \"${package}/agent.sql\" DESTINATION \"\${doc}/examples\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${doc}/examples\")
    execute_process(COMMAND gzip -9 -n -c \"${package}/changelog\" OUTPUT_FILE \"\$ENV{DESTDIR}\${doc}/changelog.gz\"
                    RESULT_VARIABLE zipped)
    set(example \"\$ENV{DESTDIR}\${doc}/examples/site.db\")
    file(REMOVE \"\${example}\")
    ${make_example}
    if(NOT zipped EQUAL 0 OR NOT made EQUAL 0)
      message(FATAL_ERROR \"the site's changelog or example database could not be written\")
    endif()
    file(CHMOD \"\${example}\" \"\$ENV{DESTDIR}\${doc}/changelog.gz\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    # The package's tree under /opt is the vendor's layout, told to lintian.
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/opt/\")
      file(INSTALL \"${package}/lintian-overrides\" DESTINATION \"\${share}/lintian/overrides\" RENAME ventry-site)
    endif()
  ")
endfunction()

# A "core" library: code that several deliverables (and their tests) compile in, static and built with the
# deliverables' hidden visibility, so each deliverable keeps a private copy and none binds to another's. It is
# also the one way a deliverable's tests reach inside it: the deliverable's classes in a core library that the
# deliverable (PRIVATE_LIBS) and its test programs (LIBS) both link, compiled once. That one is named
# <directory>_component after the deliverable's directory (catchbay_component in transvyn/catchbay); a core
# library another directory's deliverable or core library links too is shared code, named for what it holds
# (qzmemorystatistics). The layering check fails on a name that breaks either rule.
#   INCLUDE  the public header directory (default include/, when there is one)
function(qz_add_core_library name)
  cmake_parse_arguments(A "" "INCLUDE" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT A_INCLUDE AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    set(A_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  # QZ_CORE_LIBRARY: the layering check (cmake/layers.cmake) reads the name of a deliverable's core library.
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                                           QZ_CORE_LIBRARY ON)
  if(A_INCLUDE)
    target_include_directories(${name} PUBLIC ${A_INCLUDE})
  endif()
  target_compile_options(${name} PRIVATE ${QZ_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  if("qzframework" IN_LIST A_LIBS OR "qzframework" IN_LIST A_PRIVATE_LIBS)
    qz_use_pch(${name} components)
  endif()
  qz_use_unity(${name} ${QZ_LIBRARY_UNITY_BATCH})
endfunction()

# A program of the site, built to build/bin; QZ_VERSION_TEXT is the version its --version prints.
function(qz_add_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QZ_WARNINGS})
  target_compile_definitions(${name} PRIVATE QZ_VERSION_TEXT="${PROJECT_VERSION}")
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  qz_add_to_site(${name})
endfunction()

# A program only the tests run (a helper process, a peer, a probe), built to build/bin beside the site's
# programs but not part of the `site` target.
function(qz_add_test_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QZ_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  # The shared test support's header-only parts (the site's accounts a test hands its helper programs).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing/include)
endfunction()

# A static library of test doubles' out-of-line parts (a shared testing/doubles/ or a family's
# <family>/testing/doubles/): each double's constructors and its destructor. A double's destructor is its first
# virtual function not defined in its class, so its vtable, its virtual methods and the instantiations of its
# ComClass base are compiled there once rather than in every test file that makes one (the class bodies stay in
# the headers). LAYER is the layer of what the doubles are built on (cmake/layers.cmake), PCH the precompiled
# header of the test programs that make them (tests or componenttests), so the doubles compile as they would in
# the test files. The library takes the shared test headers and, under a family, the family's (the benchmarks
# link the doubles too, without the test support's libraries), and GoogleTest's (some doubles include it).
#   SOURCES the doubles' files
#   LIBS    what they are built on
function(qz_add_test_doubles name layer pch)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  set_target_properties(${name} PROPERTIES QZ_LAYER ${layer})
  qz_compile_as_test_code(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/testing/include)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" family "${relative}")
  if(NOT family STREQUAL "testing" AND EXISTS ${PROJECT_SOURCE_DIR}/${family}/testing/include)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/${family}/testing/include)
  endif()
  target_link_libraries(${name} PUBLIC ${A_LIBS} GTest::gtest)
  qz_use_pch(${name} ${pch})
  # In batches, as the test programs' sources are: the headers the doubles share are parsed once per batch.
  qz_use_unity(${name} ${QZ_TEST_UNITY_BATCH})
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
  target_compile_options(${name} PRIVATE ${QZ_WARNINGS} ${QZ_TEST_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} qztesting GTest::gtest GTest::gmock)
  # The test support of the family the test program is defined in (<family>/testing/, e.g. halvoratesting),
  # when the family has one.
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" family "${relative}")
  if(NOT family STREQUAL "testing" AND EXISTS ${PROJECT_SOURCE_DIR}/${family}/testing/CMakeLists.txt)
    target_link_libraries(${name} PRIVATE ${family}testing)
  endif()
  if(QZ_SANITIZE)
    # Position-dependent: the sanitizers' records of a program's globals and checks put hundreds of thousands of
    # pointers in its data, which a position-independent program relocates at every start, a page copy at a time,
    # and every test case is a process of its own.
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  qz_use_unity(${name} ${QZ_TEST_UNITY_BATCH})
  if("qzframework" IN_LIST A_LIBS)
    qz_use_pch(${name} componenttests)
  else()
    qz_use_pch(${name} tests)
  endif()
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
  # The sanitized builds only build the benchmarks (they are measured in the optimised build).
  target_compile_options(${name} PRIVATE ${QZ_WARNINGS} ${QZ_BENCH_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  qz_use_pch(${name} bench)
  # (a benchmark that compiles a component's sources in compiles them in batches, as the component does)
  qz_use_unity(${name} ${QZ_LIBRARY_UNITY_BATCH})
  # The `benchmarks` target builds every benchmark program, and the build tree lists them in benchmarks.txt
  # (read by bench/ratios.py), written once all directories have added theirs.
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qz_write_benchmark_list)
  endif()
  add_dependencies(benchmarks ${name})
  set_property(GLOBAL APPEND PROPERTY QZ_BENCHMARKS "$<TARGET_FILE:${name}>")
endfunction()

function(qz_write_benchmark_list)
  get_property(programs GLOBAL PROPERTY QZ_BENCHMARKS)
  list(JOIN programs "\n" lines)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/benchmarks.txt CONTENT "${lines}\n")
endfunction()
