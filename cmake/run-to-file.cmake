# SPDX-License-Identifier: MIT
# Runs a command on a file and writes what it prints to another, for the build's documents:
#   cmake -DCOMMAND=gzip;-9n;-c -DINPUT=in -DOUTPUT=out -P run-to-file.cmake
# A failed command leaves no output behind, so that the next build runs it again.
execute_process(COMMAND ${COMMAND} ${INPUT} OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${COMMAND} ${INPUT} failed: ${result}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
