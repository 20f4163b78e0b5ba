# Installs the build at BUILD_DIR into PREFIX and checks that the three
# programs and machine-tool, and nothing else, land in PREFIX/bin.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
set(programs bin/machine16 bin/machine32 bin/machine8)
set(expected bin/machine-tool ${programs})
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}; expected: ${expected}")
endif()
# Each one runs: a source that does not exist ends it with status 1.
foreach(program IN LISTS programs)
  execute_process(COMMAND ${PREFIX}/${program} ${PREFIX}/no-such-source.txt
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 1)
    message(FATAL_ERROR "${program} did not run as expected: ${result}")
  endif()
endforeach()
# So does machine-tool's run.
execute_process(COMMAND ${PREFIX}/bin/machine-tool run ${PREFIX}/no-such-source.txt
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(NOT result EQUAL 1)
  message(FATAL_ERROR "bin/machine-tool did not run as expected: ${result}")
endif()
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "installed ${installed}")
