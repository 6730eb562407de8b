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

# The files of the step's own, beside the output, named after a hash of the output's path so
# that their names stay short whatever the output's name (the functions name RECORDS so too).
get_filename_component(output_folder "${OUTPUT}" DIRECTORY)
string(SHA256 own_name "${OUTPUT}")
string(SUBSTRING "${own_name}" 0 16 own_name)
set(own_files "${output_folder}/.s3norm-${own_name}")
set(joined "${own_files}.joined.s19")
set(line_feed "${own_files}.line-feed")
set(probe "${own_files}.probe")

# Whether the step made what stands at the output's name, and so may remove it.
set(output_is_ours FALSE)

# Ends the step with the message that the arguments make up, leaving neither an output that the
# step made nor a file of the step behind. The arguments are joined one by one, so that a
# semicolon in a path stays.
function(fail)
  set(text "")
  math(EXPR last_part "${ARGC} - 1")
  foreach(index RANGE ${last_part})
    string(APPEND text "${ARGV${index}}")
  endforeach()
  if(output_is_ours)
    kind_of("${OUTPUT}" kind)
    if(kind STREQUAL "file" OR kind STREQUAL "empty")
      file(REMOVE "${OUTPUT}")
    endif()
  endif()
  file(REMOVE "${joined}" "${line_feed}" "${probe}" "${probe}.tar")
  if(DEFINED RECORDS)
    file(REMOVE "${RECORDS}" "${RECORDS}.with-header")
  endif()
  message(FATAL_ERROR "${text}")
endfunction()

# What stands at path, without opening it (a FIFO would block) or following a link there:
# "none", "link", "folder", "file" (a regular file with content), "empty" (an empty regular file)
# or "special" (a device, a FIFO, a socket). CMake has no stat: only a regular file has a size
# above 0, and an entry of size 0 is told by the type that an archive of it records, which for a
# special file holds no content.
function(kind_of path out)
  if(IS_SYMLINK "${path}")
    set(${out} link PARENT_SCOPE)
  elseif(NOT EXISTS "${path}")
    set(${out} none PARENT_SCOPE)
  elseif(IS_DIRECTORY "${path}")
    set(${out} folder PARENT_SCOPE)
  else()
    file(SIZE "${path}" size)
    if(size GREATER 0)
      set(${out} file PARENT_SCOPE)
      return()
    endif()
    file(REMOVE "${probe}.tar")
    file(ARCHIVE_CREATE OUTPUT "${probe}.tar" PATHS "${path}" FORMAT paxr)
    # A long name comes first as an extended header ("x"), whose size is octal.
    set(offset 0)
    while(TRUE)
      math(EXPR type_offset "${offset} + 156")
      file(READ "${probe}.tar" type OFFSET ${type_offset} LIMIT 1)
      if(NOT type STREQUAL "x")
        break()
      endif()
      math(EXPR size_offset "${offset} + 124")
      file(READ "${probe}.tar" octal OFFSET ${size_offset} LIMIT 11)
      string(REGEX REPLACE "^0+" "" octal "${octal}")
      set(extended 0)
      string(LENGTH "${octal}" digits)
      foreach(digit_index RANGE 0 ${digits})
        if(digit_index EQUAL digits)
          break()
        endif()
        string(SUBSTRING "${octal}" ${digit_index} 1 digit)
        math(EXPR extended "${extended} * 8 + ${digit}")
      endforeach()
      math(EXPR offset "${offset} + 512 + (${extended} + 511) / 512 * 512")
    endwhile()
    file(REMOVE "${probe}.tar")
    if(type STREQUAL "0")
      set(${out} empty PARENT_SCOPE)
    else()
      set(${out} special PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Whether removing or replacing the output, which exists, would remove or replace the input, however
# the two are written: through links, by another mount of the same folder, or in another case on
# a file system that ignores it. Their real paths tell most. Where those differ but the names are
# alike, a file of the step's own written in the output's folder shows whether the input's folder
# is that folder and whether it tells names apart by case. Another hard link of the input is
# another name, which the step removes like any earlier output, so that the tool never writes
# into the input's file.
function(same_file input out)
  file(REAL_PATH "${OUTPUT}" real_output)
  file(REAL_PATH "${input}" real_input)
  set(${out} TRUE PARENT_SCOPE)
  if(real_output STREQUAL real_input)
    return()
  endif()
  cmake_path(GET real_output PARENT_PATH output_parent)
  cmake_path(GET real_output FILENAME output_name)
  cmake_path(GET real_input PARENT_PATH input_parent)
  cmake_path(GET real_input FILENAME input_name)
  string(TOLOWER "${output_name}" output_lower)
  string(TOLOWER "${input_name}" input_lower)
  if(NOT output_lower STREQUAL input_lower OR NOT IS_DIRECTORY "${output_parent}")
    set(${out} FALSE PARENT_SCOPE)
    return()
  endif()
  cmake_path(GET probe FILENAME probe_name)
  string(TOUPPER "${probe_name}" probe_upper)
  file(REMOVE "${output_parent}/${probe_name}")
  file(WRITE "${output_parent}/${probe_name}" "")
  set(same_folder FALSE)
  if(EXISTS "${input_parent}/${probe_name}")
    set(same_folder TRUE)
  endif()
  set(ignores_case FALSE)
  if(EXISTS "${output_parent}/${probe_upper}")
    set(ignores_case TRUE)
  endif()
  file(REMOVE "${output_parent}/${probe_name}")
  if(same_folder AND (output_name STREQUAL input_name OR ignores_case))
    return()
  endif()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# No input may be lost: each one must be a file, and none may be the output, which would be
# removed or overwritten; until then, nothing is touched.
set(read_files "")
foreach(input IN LISTS inputs)
  if(NOT DEFINED RECORDS OR NOT input STREQUAL RECORDS)
    list(APPEND read_files "${input}")
  endif()
endforeach()
if(DEFINED RECORDS_OF)
  list(APPEND read_files "${RECORDS_OF}")
endif()
foreach(input IN LISTS read_files)
  if(NOT EXISTS "${input}" OR IS_DIRECTORY "${input}")
    fail("s3norm: the input ${input} is not a file")
  endif()
endforeach()
kind_of("${OUTPUT}" output_kind)
if(NOT output_kind STREQUAL "none" AND NOT output_kind STREQUAL "folder")
  foreach(input IN LISTS read_files)
    same_file("${input}" same)
    if(same)
      fail("s3norm: the output ${OUTPUT} is the input ${input}, which the step must not "
           "overwrite; nothing was changed")
    endif()
  endforeach()
endif()

# The output of an earlier run is never left standing beside a failure. Only a regular file is
# the step's: a device, a FIFO or a link at the output's name is the user's, and the tool writes
# into it (or the file that a link names) as it does when run from a shell.
if(output_kind STREQUAL "file" OR output_kind STREQUAL "empty")
  file(REMOVE "${OUTPUT}")
  if(EXISTS "${OUTPUT}")
    fail("s3norm: the output of an earlier run, ${OUTPUT}, could not be removed")
  endif()
endif()
if(output_kind STREQUAL "none" OR output_kind STREQUAL "file" OR output_kind STREQUAL "empty")
  set(output_is_ours TRUE)
endif()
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
# A program that reports success must have written the output: a regular file of its own, as the
# step removed what stood there, or into the device or the file behind the link that the user
# named.
kind_of("${OUTPUT}" written)
if(output_is_ours)
  set(wrote FALSE)
  if(written STREQUAL "file")
    set(wrote TRUE)
  endif()
elseif(output_kind STREQUAL "link")
  file(REAL_PATH "${OUTPUT}" target)
  set(wrote FALSE)
  if(EXISTS "${target}" AND NOT IS_DIRECTORY "${target}")
    set(wrote TRUE)
  endif()
else()
  set(wrote FALSE)
  if(written STREQUAL output_kind)
    set(wrote TRUE)
  endif()
endif()
if(NOT wrote)
  fail("s3norm: ${S3NORM} printed 'Convert successful!' but wrote no ${OUTPUT} (converting "
       "${described} into ${OUTPUT})")
endif()
