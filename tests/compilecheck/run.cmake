# Builds one source with a compiler and checks the outcome; run by ctest as
#   cmake -DCOMPILER=... -DSOURCE=... -DOUTPUT=... -DFLAGS=a|b -DLINK=x|y
#         [-DEXPECT=regex] [-DRUN=ON] -P run.cmake
# With -DEXTRACT_FROM=file -DEXTRACT_AFTER=heading the source is first
# written from the first ```cpp block after that heading (a README's example).
# With EXPECT the build must fail and its output match EXPECT (a compile-
# or link-time refusal with the message we promise); without it the build
# must succeed, and with RUN the program must then run successfully.
foreach(var COMPILER SOURCE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run.cmake: ${var} is not set")
  endif()
endforeach()

if(DEFINED EXTRACT_FROM)
  file(READ ${EXTRACT_FROM} text)
  string(FIND "${text}" "${EXTRACT_AFTER}" at)
  if(at LESS 0)
    message(FATAL_ERROR "no \"${EXTRACT_AFTER}\" in ${EXTRACT_FROM}")
  endif()
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" "```cpp\n" begin)
  if(begin LESS 0)
    message(FATAL_ERROR "no C++ example after \"${EXTRACT_AFTER}\" in ${EXTRACT_FROM}")
  endif()
  math(EXPR begin "${begin} + 7")
  string(SUBSTRING "${text}" ${begin} -1 text)
  string(FIND "${text}" "```" end)
  string(SUBSTRING "${text}" 0 ${end} text)
  file(WRITE ${SOURCE} "${text}")
endif()

string(REPLACE "|" ";" FLAGS "${FLAGS}")
string(REPLACE "|" ";" LINK "${LINK}")
execute_process(
  COMMAND ${COMPILER} ${FLAGS} ${SOURCE} -o ${OUTPUT} ${LINK}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  TIMEOUT 300)

if(DEFINED EXPECT AND NOT EXPECT STREQUAL "")
  if(result EQUAL 0)
    message(FATAL_ERROR "expected the build to fail with \"${EXPECT}\", but it succeeded")
  endif()
  if(NOT output MATCHES "${EXPECT}")
    message(FATAL_ERROR "the build failed, but without \"${EXPECT}\":\n${output}")
  endif()
  return()
endif()

if(NOT result EQUAL 0)
  message(FATAL_ERROR "the build failed:\n${output}")
endif()
if(RUN)
  execute_process(COMMAND ${OUTPUT} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 120)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the program failed (${result}):\n${output}")
  endif()
endif()
