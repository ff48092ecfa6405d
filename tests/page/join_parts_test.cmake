# Script mode: cmake/join.cmake joins parts byte for byte in the given order, and
# refuses a part that would run into the next one, writing nothing then.
#   cmake -DJOIN=<cmake/join.cmake> -DWORK=<scratch dir> -P join_parts_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(join expect_ok output)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DPARTS=${ARGN}" -DOUTPUT=${output} -P ${JOIN}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "joining ${ARGN} failed: ${err}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "joining ${ARGN} succeeded")
  endif()
  set(err "${err}" PARENT_SCOPE)
endfunction()

# Characters that CMake lists and strings treat specially pass through unchanged.
file(WRITE ${WORK}/00_first.js "(function () {\n    var a = [1; 2]; // \\n \${x} \"q\"\n")
file(WRITE ${WORK}/01_second.js "    var b = '\\\\'; /* ; ; */\n\n")
file(WRITE ${WORK}/02_last.js "})();\n")
join(TRUE ${WORK}/joined.js ${WORK}/00_first.js ${WORK}/01_second.js ${WORK}/02_last.js)
file(READ ${WORK}/00_first.js a)
file(READ ${WORK}/01_second.js b)
file(READ ${WORK}/02_last.js c)
file(READ ${WORK}/joined.js joined HEX)
string(HEX "${a}${b}${c}" expected)
if(NOT joined STREQUAL expected)
  message(FATAL_ERROR "joined text differs from its parts in order")
endif()

foreach(bad IN ITEMS "    var c = 3" "")
  file(WRITE ${WORK}/01_bad.js "${bad}")
  join(FALSE ${WORK}/refused.js ${WORK}/00_first.js ${WORK}/01_bad.js ${WORK}/02_last.js)
  # CMake wraps long messages.
  string(REGEX REPLACE "[ \t\r\n]+" " " err "${err}")
  if(NOT err MATCHES "01_bad.js (must end with a line break|is empty)")
    message(FATAL_ERROR "no reason given for the refused part: ${err}")
  endif()
  if(EXISTS ${WORK}/refused.js OR EXISTS ${WORK}/refused.js.tmp)
    message(FATAL_ERROR "a refused join left a file")
  endif()
endforeach()

join(FALSE ${WORK}/none.js)
file(REMOVE_RECURSE ${WORK})
