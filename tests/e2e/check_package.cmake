# Packs the build at BUILD_DIR as its release package (GENERATOR ZIP:
# PACKAGE.zip, TGZ: PACKAGE.tar.gz), unpacks it into an empty folder under
# SCRATCH and checks what a user finds there. The zip: the four programs,
# the README, docs, the examples, code.txt (the hello example) and an empty Data
# folder, and machine16.exe run there as a double click runs it (no
# arguments, the folder as working directory), under EMULATOR when set.
# The .tar.gz: bin/ with the four programs, share/doc/machine/ with the
# README, docs and the examples, and bin/machine16 run on the hello example.
# Either run must give the hello dialogue.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/package ${SCRATCH}/unpacked)
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ${GENERATOR} --config ${BUILD_DIR}/CPackConfig.cmake
                        -B ${SCRATCH}/package
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(GENERATOR STREQUAL "ZIP")
  set(zip ${SCRATCH}/package/${PACKAGE}.zip)
  set(bin "")
  set(doc "")
  set(suffix .exe)
else()
  set(zip ${SCRATCH}/package/${PACKAGE}.tar.gz)
  set(bin bin/)
  set(doc share/doc/machine/)
  set(suffix "")
endif()
if(NOT result EQUAL 0 OR NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack did not make ${zip} (${result}):\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${SCRATCH}/unpacked
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zip}: ${result}")
endif()
set(folder ${SCRATCH}/unpacked/${PACKAGE})
set(names ${doc}README.md ${doc}docs/tutorial.md ${doc}examples/hello.txt)
foreach(program machine8 machine16 machine32 machine-tool)
  list(APPEND names ${bin}${program}${suffix})
endforeach()
if(GENERATOR STREQUAL "ZIP")
  list(APPEND names code.txt)
endif()
foreach(name IN LISTS names)
  if(NOT EXISTS ${folder}/${name} OR IS_DIRECTORY ${folder}/${name})
    message(FATAL_ERROR "the package has no ${PACKAGE}/${name}")
  endif()
endforeach()
if(GENERATOR STREQUAL "ZIP")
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
  set(arguments "")
else()
  set(arguments ${folder}/${doc}examples/hello.txt)
endif()

file(WRITE ${SCRATCH}/enter.txt "\n")
execute_process(COMMAND ${EMULATOR} ${folder}/${bin}machine16${suffix} ${arguments}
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
  message(FATAL_ERROR "machine16 in the unpacked package: status ${result}\nstdout (hex): ${out}\nstderr: [${err}]")
endif()
file(REMOVE_RECURSE ${SCRATCH})
