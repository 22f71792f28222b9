# Installs the build tree into a temporary prefix and builds a tiny C
# program against it twice: through find_package(kov) and through
# pkg-config. Both programs and the installed kovcard must run.
if(NOT BUILD_DIR OR NOT CONSUMER_DIR)
  message(FATAL_ERROR "BUILD_DIR and CONSUMER_DIR are required")
endif()
string(RANDOM LENGTH 8 tag)
set(work "${BUILD_DIR}/install-test-${tag}")
set(prefix "${work}/prefix")
file(REMOVE_RECURSE "${work}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

file(GLOB_RECURSE lib "${prefix}/*/libkov.so")
file(GLOB_RECURSE header "${prefix}/include/kov_lib.h")
file(GLOB_RECURSE pc "${prefix}/*/pkgconfig/kov.pc")
file(GLOB_RECURSE config "${prefix}/*/cmake/kov/kovConfig.cmake")
foreach(v lib header pc config)
  if(NOT ${v})
    message(FATAL_ERROR "the installed tree lacks ${v}")
  endif()
endforeach()
if(NOT EXISTS "${prefix}/bin/kovcard")
  message(FATAL_ERROR "the installed tree lacks bin/kovcard")
endif()
run("${prefix}/bin/kovcard" --version)

# find_package
run(${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${work}/cmake-build" "-DCMAKE_PREFIX_PATH=${prefix}")
run(${CMAKE_COMMAND} --build "${work}/cmake-build")
run("${work}/cmake-build/consumer_cmake")

# pkg-config
get_filename_component(pc_dir "${pc}" DIRECTORY)
find_program(PKG_CONFIG pkg-config REQUIRED)
execute_process(COMMAND ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${pc_dir}" ${PKG_CONFIG} --cflags --libs kov
  RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find kov")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
get_filename_component(lib_dir "${lib}" DIRECTORY)
find_program(CC NAMES cc gcc REQUIRED)
run(${CC} "${CONSUMER_DIR}/consumer.c" ${flags} "-Wl,-rpath,${lib_dir}" -o "${work}/consumer_pc")
run("${work}/consumer_pc")

file(REMOVE_RECURSE "${work}")
message(STATUS "installed tree works through find_package and pkg-config")
