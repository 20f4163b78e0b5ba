# Installs the build at BUILD_DIR into PREFIX and checks that the three
# programs and machine-tool, the README, docs and the examples, and nothing else,
# land in PREFIX. SUFFIX is
# the programs' file name ending (".exe" on Windows), EMULATOR the command
# that runs them when they are another system's.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
# On Windows one folder holds everything; elsewhere the programs are in bin
# and the README, docs and the examples in share/doc/machine.
file(GLOB_RECURSE examples RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/examples/* ${SOURCE_DIR}/docs/*)
if(SUFFIX STREQUAL ".exe")
  set(bin "")
  set(doc "")
  set(extra code.txt)
else()
  set(bin bin/)
  set(doc share/doc/machine/)
  set(extra "")
endif()
set(programs ${bin}machine16${SUFFIX} ${bin}machine32${SUFFIX} ${bin}machine8${SUFFIX})
set(expected ${bin}machine-tool${SUFFIX} ${programs} ${doc}README.md ${extra})
foreach(example IN LISTS examples)
  list(APPEND expected ${doc}${example})
endforeach()
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}; expected: ${expected}")
endif()
# Each one runs: a source that does not exist ends it with status 1.
foreach(program IN LISTS programs)
  execute_process(COMMAND ${EMULATOR} ${PREFIX}/${program} ${PREFIX}/no-such-source.txt
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 1)
    message(FATAL_ERROR "${program} did not run as expected: ${result}")
  endif()
endforeach()
# So does machine-tool's run.
execute_process(COMMAND ${EMULATOR} ${PREFIX}/${bin}machine-tool${SUFFIX} run ${PREFIX}/no-such-source.txt
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(NOT result EQUAL 1)
  message(FATAL_ERROR "bin/machine-tool did not run as expected: ${result}")
endif()
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "installed ${installed}")
