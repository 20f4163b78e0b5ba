# Packs the build at BUILD_DIR as its release zip (PACKAGE.zip), unpacks it
# into an empty folder under SCRATCH and checks what a user finds there:
# the four programs, the README, the examples, code.txt (the hello
# example) and an empty Data folder; then runs machine16.exe there, as a
# double click does (no arguments, the folder as working directory), under
# EMULATOR when set, with the hello dialogue.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/package ${SCRATCH}/unpacked)
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake
                        -B ${SCRATCH}/package
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
set(zip ${SCRATCH}/package/${PACKAGE}.zip)
if(NOT result EQUAL 0 OR NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack did not make ${PACKAGE}.zip (${result}):\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${SCRATCH}/unpacked
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zip}: ${result}")
endif()
set(folder ${SCRATCH}/unpacked/${PACKAGE})
foreach(name machine8.exe machine16.exe machine32.exe machine-tool.exe README.md code.txt examples/hello.txt)
  if(NOT EXISTS ${folder}/${name} OR IS_DIRECTORY ${folder}/${name})
    message(FATAL_ERROR "the zip has no ${PACKAGE}/${name}")
  endif()
endforeach()
file(READ ${folder}/code.txt code)
file(READ ${folder}/examples/hello.txt hello)
if(NOT code STREQUAL hello)
  message(FATAL_ERROR "code.txt is not the hello example")
endif()
if(NOT IS_DIRECTORY ${folder}/Data)
  message(FATAL_ERROR "the zip has no ${PACKAGE}/Data folder")
endif()
file(GLOB data ${folder}/Data/*)
if(data)
  message(FATAL_ERROR "the Data folder of the zip is not empty: ${data}")
endif()

file(WRITE ${SCRATCH}/enter.txt "\n")
execute_process(COMMAND ${EMULATOR} ${folder}/machine16.exe
                WORKING_DIRECTORY ${folder}
                INPUT_FILE ${SCRATCH}/enter.txt
                OUTPUT_FILE ${SCRATCH}/stdout.bin ERROR_VARIABLE err RESULT_VARIABLE result)
# Compared as files: execute_process's capture and file(READ) both drop CR.
file(WRITE ${SCRATCH}/expected.bin
     "Reading code..\r\nExecuting.\r\n\r\nHello, world!\r\n\r\nExecution complete. Press enter to exit..")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SCRATCH}/expected.bin ${SCRATCH}/stdout.bin
                RESULT_VARIABLE differs)
if(NOT result EQUAL 0 OR differs OR NOT err STREQUAL "")
  file(READ ${SCRATCH}/stdout.bin out HEX)
  message(FATAL_ERROR "machine16.exe in the unpacked zip: status ${result}\nstdout (hex): ${out}\nstderr: [${err}]")
endif()
file(REMOVE_RECURSE ${SCRATCH})
