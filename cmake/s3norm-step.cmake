# SPDX-License-Identifier: MIT
# The build step of s3norm's package, which its functions add:
#   cmake -DS3NORM=<program> -DOUTPUT=<file>
#         [-DOBJCOPY=<objcopy> -DRECORDS_OF=<elf> -DRECORDS=<file> [-DADDRESS_OFFSET=<n>]]
#         -P s3norm-step.cmake -- <input>...
# converts the inputs, joined byte for byte in their order, into OUTPUT, and fails unless the
# tool prints exactly "Convert successful!" (with CR LF from the Windows program). With
# RECORDS_OF, objcopy first writes the S3 records of that ELF file, without their header, to
# RECORDS, which is then one of the inputs.
#
# The tool exits with 0 whatever happened and keeps the old output when it fails, so this judges
# its message and removes the output itself: a stale file that looks valid would be flashed.
cmake_minimum_required(VERSION 3.20)

# The inputs are the arguments after "--", so that no name of a file is taken for an option.
set(inputs "")
set(after_separator OFF)
math(EXPR last_argument "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last_argument})
  if(after_separator)
    list(APPEND inputs "${CMAKE_ARGV${index}}")
  elseif("${CMAKE_ARGV${index}}" STREQUAL "--")
    set(after_separator ON)
  endif()
endforeach()
if(NOT DEFINED S3NORM OR NOT DEFINED OUTPUT OR NOT inputs)
  message(FATAL_ERROR "usage: cmake -DS3NORM=<program> -DOUTPUT=<file> -P s3norm-step.cmake "
                      "-- <input>...")
endif()

# The files of the step's own, beside the output.
set(joined "${OUTPUT}.joined.s19")
set(line_feed "${OUTPUT}.line-feed")

# Ends the step with the message that the arguments make up, leaving neither the output nor a
# file of the step behind. The arguments are joined one by one, so that a semicolon in a path
# stays.
function(fail)
  set(text "")
  math(EXPR last_part "${ARGC} - 1")
  foreach(index RANGE ${last_part})
    string(APPEND text "${ARGV${index}}")
  endforeach()
  file(REMOVE "${OUTPUT}" "${joined}" "${line_feed}")
  if(DEFINED RECORDS)
    file(REMOVE "${RECORDS}" "${RECORDS}.with-header")
  endif()
  message(FATAL_ERROR "${text}")
endfunction()

# Whatever happens below, the output of an earlier run is never left standing beside a failure.
file(REMOVE "${OUTPUT}")
get_filename_component(output_folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_folder}")

if(DEFINED RECORDS_OF)
  set(offset "")
  if(DEFINED ADDRESS_OFFSET AND NOT ADDRESS_OFFSET STREQUAL "")
    set(offset --change-addresses "${ADDRESS_OFFSET}")
  endif()
  execute_process(COMMAND "${OBJCOPY}" -O srec --srec-forceS3 --srec-len=32 ${offset}
                          "${RECORDS_OF}" "${RECORDS}.with-header"
                  RESULT_VARIABLE result OUTPUT_VARIABLE printed ERROR_VARIABLE printed)
  if(NOT result STREQUAL "0")
    string(STRIP "${printed}" printed)
    fail("s3norm: ${OBJCOPY} could not write the S3 records of ${RECORDS_OF} (${result}): "
         "${printed}")
  endif()
  # objcopy puts the path of its output into the S0 header, which in a deep build folder is
  # longer than a line may be. The file is objcopy's own S-records, plain ASCII text, so it may
  # be read as text; the header is its first line.
  file(READ "${RECORDS}.with-header" records)
  string(REGEX REPLACE "^S0[^\n]*\n" "" records "${records}")
  file(WRITE "${RECORDS}" "${records}")
  file(REMOVE "${RECORDS}.with-header")
endif()

foreach(input IN LISTS inputs)
  if(NOT EXISTS "${input}" OR IS_DIRECTORY "${input}")
    fail("s3norm: the input ${input} is not a file")
  endif()
endforeach()

list(LENGTH inputs input_count)
list(JOIN inputs ", " described)
if(DEFINED RECORDS_OF)
  string(REPLACE "${RECORDS}" "the records of ${RECORDS_OF}" described "${described}")
endif()
if(input_count EQUAL 1)
  set(converted "${inputs}")
else()
  # Each input but the last must end its last line and hold no Ctrl-Z, which would end the
  # tool's input there and so drop every record after it without a word. The bytes are looked
  # at in hexadecimal, so that none is lost or changed on the way.
  file(WRITE "${line_feed}" "\n")
  set(parts "")
  math(EXPR last_input "${input_count} - 1")
  foreach(index RANGE ${last_input})
    list(GET inputs ${index} input)
    list(APPEND parts "${input}")
    file(SIZE "${input}" size)
    if(index EQUAL last_input OR size EQUAL 0)
      continue()
    endif()
    file(READ "${input}" bytes HEX)
    # A match at an odd digit would be the halves of two bytes.
    set(searched 0)
    while(TRUE)
      string(FIND "${bytes}" "1a" found)
      if(found EQUAL -1)
        break()
      endif()
      math(EXPR position "${searched} + ${found}")
      math(EXPR odd "${position} % 2")
      if(odd EQUAL 0)
        math(EXPR byte "${position} / 2")
        fail("s3norm: ${input} holds a Ctrl-Z (0x1A) at offset ${byte}, which ends the "
             "input: the records after it, and those of the files after it, would be lost")
      endif()
      math(EXPR next "${found} + 1")
      string(SUBSTRING "${bytes}" ${next} -1 bytes)
      math(EXPR searched "${searched} + ${next}")
    endwhile()
    math(EXPR last_byte "${size} - 1")
    file(READ "${input}" final_byte OFFSET ${last_byte} LIMIT 1 HEX)
    if(NOT final_byte STREQUAL "0a")
      list(APPEND parts "${line_feed}")
    endif()
  endforeach()
  set(converted "${joined}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E cat ${parts} OUTPUT_FILE "${joined}"
                  RESULT_VARIABLE result ERROR_VARIABLE printed)
  if(NOT result STREQUAL "0")
    fail("s3norm: joining ${described} failed (${result}): ${printed}")
  endif()
endif()

execute_process(COMMAND "${S3NORM}" "${converted}" "${OUTPUT}" RESULT_VARIABLE result
                OUTPUT_VARIABLE message ERROR_VARIABLE errors)
file(REMOVE "${joined}" "${line_feed}")
if(DEFINED RECORDS)
  file(REMOVE "${RECORDS}")
endif()
if(NOT result STREQUAL "0")
  string(STRIP "${message}${errors}" printed)
  fail("s3norm: ${S3NORM} ended with '${result}' converting ${described} into ${OUTPUT}; it "
       "printed '${printed}'")
endif()
if(NOT message MATCHES "^Convert successful!\r?\n$")
  string(STRIP "${message}" printed)
  fail("s3norm: ${printed} (converting ${described} into ${OUTPUT})")
endif()
