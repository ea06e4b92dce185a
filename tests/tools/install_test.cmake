# Installs the built library into a fresh prefix and builds the README's
# example (examples/minimal.c, checked to be the same text) against it
# twice: through find_package(tarvex) and through pkg-config; then runs it.
# Run with cmake -P (see tools/CMakeLists.txt).
foreach(var TARVEX_BUILD_DIR TARVEX_SOURCE_DIR TARVEX_WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run_checked what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(LAST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

# The README shows examples/minimal.c; the two must not drift apart.
file(READ ${TARVEX_SOURCE_DIR}/README.md readme)
file(READ ${TARVEX_SOURCE_DIR}/examples/minimal.c example)
string(FIND "${readme}" "```c\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no C example")
endif()
math(EXPR start "${start} + 5")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "```" stop)
string(SUBSTRING "${rest}" 0 ${stop} shown)
if(NOT shown STREQUAL example)
  message(FATAL_ERROR "the C example in README.md differs from examples/minimal.c")
endif()

file(REMOVE_RECURSE ${TARVEX_WORK_DIR})
set(prefix ${TARVEX_WORK_DIR}/prefix)
run_checked("install" ${CMAKE_COMMAND} --install ${TARVEX_BUILD_DIR} --prefix ${prefix})

foreach(f include/tarvex.h)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "install did not put ${f} in place")
  endif()
endforeach()
file(GLOB_RECURSE configs ${prefix}/*/tarvexConfig.cmake)
file(GLOB_RECURSE pcs ${prefix}/*/tarvex.pc)
file(GLOB_RECURSE libs ${prefix}/*/libtarvex.so)
if(NOT configs OR NOT pcs OR NOT libs)
  message(FATAL_ERROR "install is missing the library, its CMake package or its pkg-config file")
endif()

# 1. find_package(tarvex) and tarvex::tarvex.
set(gen)
if(TARVEX_GENERATOR)
  set(gen -G ${TARVEX_GENERATOR})
endif()
set(cc)
if(TARVEX_C_COMPILER)
  set(cc -DCMAKE_C_COMPILER=${TARVEX_C_COMPILER})
endif()
run_checked("configure of the example" ${CMAKE_COMMAND} ${gen} ${cc}
            -S ${TARVEX_SOURCE_DIR}/examples -B ${TARVEX_WORK_DIR}/example
            -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run_checked("build of the example" ${CMAKE_COMMAND} --build ${TARVEX_WORK_DIR}/example)
# 2. pkg-config, as a Makefile-based build would use it.
find_program(PKG_CONFIG_EXE NAMES pkg-config pkgconf)
if(PKG_CONFIG_EXE AND TARVEX_C_COMPILER)
  list(GET pcs 0 pc)
  get_filename_component(pcdir ${pc} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pcdir})
  run_checked("pkg-config" ${PKG_CONFIG_EXE} --cflags --libs tarvex)
  string(STRIP "${LAST_OUTPUT}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run_checked("pkg-config build of the example" ${TARVEX_C_COMPILER}
              ${TARVEX_SOURCE_DIR}/examples/minimal.c ${flags}
              -o ${TARVEX_WORK_DIR}/minimal-pc)
endif()
run_checked("run of the example" ${TARVEX_WORK_DIR}/example/minimal)
if(NOT LAST_OUTPUT MATCHES "(^|\n)minimal: fused 320x240")
  message(FATAL_ERROR "unexpected output of the example: ${LAST_OUTPUT}")
endif()
run_checked("run of the scrap-memory example" ${TARVEX_WORK_DIR}/example/scrap_memory)
if(NOT LAST_OUTPUT MATCHES "(^|\n)scrap_memory: fused 640x480 in place")
  message(FATAL_ERROR "unexpected output of the scrap-memory example: ${LAST_OUTPUT}")
endif()
message(STATUS "installed package builds and runs the examples")
