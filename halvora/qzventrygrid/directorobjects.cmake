# The grid director's sources and the rotation item, compiled once for the programs that compile them in to reach
# the director's state: the director's tests, the ThreadSanitizer build's two grid test programs and the grid's
# benchmark. They compile with the tests' options, as they did inside each of those programs.
function(qz_add_ventrygrid_director_objects)
  if(TARGET qzventrygrid_director_objects)
    return()
  endif()
  set(dir ${PROJECT_SOURCE_DIR}/halvora/qzventrygrid)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/src/director/*.cpp)
  add_library(qzventrygrid_director_objects OBJECT ${sources} ${dir}/src/coqzrotationitem.cpp)
  qz_compile_as_test_code(qzventrygrid_director_objects)
  target_include_directories(qzventrygrid_director_objects PUBLIC ${dir}/src/director ${dir}/src)
  target_link_libraries(qzventrygrid_director_objects PUBLIC qzactorframework halvoracommon qzframework qzregistry
                        qzkernel qzidl)
  qz_use_unity(qzventrygrid_director_objects ${QZ_LIBRARY_UNITY_BATCH})
endfunction()
