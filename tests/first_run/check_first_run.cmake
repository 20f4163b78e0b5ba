# The first run of a user who has CMake and a C++ compiler and nothing else:
#   1. a release build folder configured without GoogleTest says in one line
#      that the unit tests are left out, builds machine16 alone, and
#      machine16 runs hello world;
#   2. without Python 3 as well, the configure step still succeeds and says
#      that no tests are built;
#   3. MACHINE_TESTS=ON refuses to configure without GoogleTest and says why.
# GoogleTest and Python are hidden with CMAKE_DISABLE_FIND_PACKAGE_<name>.
# Arguments: SOURCE_DIR, BUILD_DIR (a scratch folder), GENERATOR, CXX_COMPILER.
file(REMOVE_RECURSE ${BUILD_DIR})

function(configure expect_success out_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
                          -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=Release
                          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON ${ARGN}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_success AND NOT result EQUAL 0)
    message(FATAL_ERROR "configure ${ARGN} failed (${result}):\n${out}${err}")
  elseif(NOT expect_success AND result EQUAL 0)
    message(FATAL_ERROR "configure ${ARGN} succeeded, expected a failure:\n${out}${err}")
  endif()
  set(${out_var} "${out}${err}" PARENT_SCOPE)
endfunction()

# Exactly one line of the output matches pattern.
function(expect_one_line output pattern)
  string(REGEX MATCHALL "[^\n]*${pattern}[^\n]*" lines "${output}")
  list(LENGTH lines count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one line matching '${pattern}', found ${count}:\n${output}")
  endif()
endfunction()

# 1. No GoogleTest.
configure(TRUE output)
expect_one_line("${output}" "GoogleTest not found: unit tests left out")
expect_one_line("${output}" "unit tests")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target machine16
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building machine16 failed (${result}):\n${out}${err}")
endif()
# execute_process would turn CR LF into LF in a variable: compare the bytes.
file(WRITE ${BUILD_DIR}/enter.txt "\n")
execute_process(COMMAND ${BUILD_DIR}/machine16 ${SOURCE_DIR}/examples/hello.txt
                WORKING_DIRECTORY ${BUILD_DIR} INPUT_FILE ${BUILD_DIR}/enter.txt
                OUTPUT_FILE ${BUILD_DIR}/hello-output.txt ERROR_VARIABLE err RESULT_VARIABLE result)
file(READ ${BUILD_DIR}/hello-output.txt out HEX)
set(expected "Reading code..\r\nExecuting.\r\n\r\nHello, world!\r\n\r\nExecution complete. Press enter to exit..")
string(HEX "${expected}" expected)
if(NOT result EQUAL 0 OR NOT out STREQUAL expected OR NOT err STREQUAL "")
  file(READ ${BUILD_DIR}/hello-output.txt out)
  message(FATAL_ERROR "machine16 hello.txt: status ${result}, output:\n${out}\nstandard error:\n${err}")
endif()

# 2. No Python either.
configure(TRUE output -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON)
expect_one_line("${output}" "GoogleTest and Python 3 not found: no tests")

# 3. The tests required. CMake wraps the lines of an error message.
configure(FALSE output -DMACHINE_TESTS=ON)
string(REGEX REPLACE "[ \n]+" " " output "${output}")
if(NOT output MATCHES "MACHINE_TESTS=ON: the unit tests need GoogleTest, which was not found")
  message(FATAL_ERROR "MACHINE_TESTS=ON without GoogleTest: no clear error:\n${output}")
endif()

file(REMOVE_RECURSE ${BUILD_DIR})
message(STATUS "configured without GoogleTest, built machine16 and ran hello world")
