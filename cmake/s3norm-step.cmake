# SPDX-License-Identifier: MIT
# The build step of s3norm's package, which its functions add:
#   cmake -DS3NORM=<program> -DOUTPUT=<file> [-DS3NORM_MAP=<s3norm-map>] [-DOBJCOPY=<objcopy>]
#         [-DOVERLAP=ERROR|ALLOW] [-DQUIET=ON] [-DMAP=<file>]
#         [-DRECORDS_OF=<elf> -DRECORDS=<file> [-DADDRESS_OFFSET=<n>]]
#         -P s3norm-step.cmake -- <input>...
# converts the inputs, joined byte for byte in their order, into OUTPUT, and fails unless the
# tool prints exactly "Convert successful!" (with CR LF from the Windows program). With
# RECORDS_OF, objcopy first writes the S3 records of that ELF file, without their header, to
# RECORDS, which is then one of the inputs.
#
# With S3NORM_MAP, s3norm-map reads the inputs first, since the tool passes over what it does not
# load without a word: an input without data fails the step, one whose data lie in S1 or S2
# records is rewritten as S3 records with OBJCOPY (or fails without one), and each range that a
# later input overwrites is named as a warning (OVERLAP ERROR fails, OVERLAP ALLOW says nothing).
# A success prints what ended up where, unless QUIET; MAP gets s3norm-map's report of the inputs
# and the output.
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
# Whether the step made the file at MAP's name, and so removes it when it fails.
set(map_is_ours FALSE)
# The inputs in S1 or S2 records rewritten as S3 records, files of the step's own.
set(rewritten_files "")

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
    remove_regular_file("${OUTPUT}")
  endif()
  if(map_is_ours)
    remove_regular_file("${MAP}")
  endif()
  file(REMOVE "${joined}" "${line_feed}" "${probe}" "${probe}.tar" ${rewritten_files})
  if(DEFINED RECORDS)
    file(REMOVE "${RECORDS}" "${RECORDS}.with-header")
  endif()
  message(FATAL_ERROR "${text}")
endfunction()

# What stands at path, without opening it (a FIFO would block) or following a link there:
# "none", "link", "folder", "file" (a regular file with content), "empty" (an empty regular file)
# or "special" (a device, a FIFO, a socket). CMake has no stat: only a regular file has a size
# above 0, and an entry of size 0 is told by the type that an archive of it records, which for a
# special file holds no content. The header's fields are read in hexadecimal, since CMake's text
# read of them is not always the bytes that the archive holds.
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
      file(READ "${probe}.tar" type OFFSET ${type_offset} LIMIT 1 HEX)
      if(NOT type STREQUAL "78")  # "x"
        break()
      endif()
      math(EXPR size_offset "${offset} + 124")
      file(READ "${probe}.tar" octal OFFSET ${size_offset} LIMIT 11 HEX)
      # The digits "0" to "7" are the bytes 30 to 37.
      string(REGEX REPLACE "3([0-7])" "\\1" octal "${octal}")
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
    if(type STREQUAL "30")  # "0", a regular file
      set(${out} empty PARENT_SCOPE)
    else()
      set(${out} special PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Removes path where it is a regular file: anything else there is the user's.
function(remove_regular_file path)
  kind_of("${path}" kind)
  if(kind STREQUAL "file" OR kind STREQUAL "empty")
    file(REMOVE "${path}")
  endif()
endfunction()

# Whether removing or replacing written (the output or MAP's file), which exists, would remove or
# replace the input, however the two are written: through links, by another mount of the same
# folder, or in another case on a file system that ignores it. Their real paths tell most. Where
# those differ but the names are alike, a file of the step's own written in written's folder shows
# whether the input's folder is that folder and whether it tells names apart by case. Another hard
# link of the input is another name, which the step removes like any earlier output, so that the
# tool never writes into the input's file.
function(same_file written input out)
  file(REAL_PATH "${written}" real_output)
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
    same_file("${OUTPUT}" "${input}" same)
    if(same)
      fail("s3norm: the output ${OUTPUT} is the input ${input}, which the step must not "
           "overwrite; nothing was changed")
    endif()
  endforeach()
endif()
# MAP's report is written over whatever file stands at its name, which must be neither an input
# nor the output.
if(DEFINED MAP AND NOT MAP STREQUAL "")
  kind_of("${MAP}" map_kind)
  if(map_kind STREQUAL "folder")
    fail("s3norm: MAP's file ${MAP} is a folder, where the report cannot be written; nothing was "
         "changed")
  endif()
  if(NOT map_kind STREQUAL "none")
    set(kept_files ${read_files})
    if(NOT output_kind STREQUAL "none" AND NOT output_kind STREQUAL "folder")
      list(APPEND kept_files "${OUTPUT}")
    endif()
    foreach(kept IN LISTS kept_files)
      same_file("${MAP}" "${kept}" same)
      if(same)
        fail("s3norm: MAP's file ${MAP} is ${kept}, which the report must not overwrite; "
             "nothing was changed")
      endif()
    endforeach()
  endif()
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
# Nor is the report of an earlier run, which would describe an image that is no longer there. A
# file of the step's own at MAP's name is made now, while the step has made nothing else, so that a
# name where no report can be written stops it here rather than once the output is there.
if(DEFINED MAP AND NOT MAP STREQUAL "" AND map_kind MATCHES "^(none|file|empty)$")
  file(REMOVE "${MAP}")
  file(WRITE "${MAP}" "")
  set(map_is_ours TRUE)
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

# The name by which a message calls an input: its own, or that of what the step made it from.
function(display_name input out)
  set(name "${input}")
  if(DEFINED RECORDS AND input STREQUAL RECORDS)
    set(name "the records of ${RECORDS_OF}")
  elseif(DEFINED "original_of_${input}")
    set(name "${original_of_${input}}")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# value, at least 0, as 0x%08X.
function(hex value out)
  math(EXPR digits "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${digits}" 2 -1 digits)
  string(TOUPPER "${digits}" digits)
  string(LENGTH "${digits}" length)
  while(length LESS 8)
    string(PREPEND digits "0")
    math(EXPR length "${length} + 1")
  endwhile()
  set(${out} "0x${digits}" PARENT_SCOPE)
endfunction()

# value as a signed offset, -0x%08X where it is negative.
function(signed_hex value out)
  if(value LESS 0)
    math(EXPR value "0 - (${value})")
    hex(${value} digits)
    set(${out} "-${digits}" PARENT_SCOPE)
  else()
    hex(${value} digits)
    set(${out} "${digits}" PARENT_SCOPE)
  endif()
endfunction()

# s3norm-map's report of the files after the arguments, in JSON, into report; status gets its
# exit status and problems the lines of its standard error that say why a file cannot be read,
# each made one of the step's lines.
function(map_files report status problems)
  execute_process(COMMAND "${S3NORM_MAP}" --json -- ${ARGN} RESULT_VARIABLE result
                  OUTPUT_VARIABLE json ERROR_VARIABLE errors)
  string(REPLACE "\r" "" errors "${errors}")
  string(REPLACE ";" "\\;" errors "${errors}")
  string(REPLACE "\n" ";" errors "${errors}")
  set(lines "")
  foreach(line IN LISTS errors)
    # The tool does not check checksums, and neither does the step.
    if(line STREQUAL "" OR line MATCHES ": wrong checksum")
      continue()
    endif()
    foreach(input IN LISTS ARGN)
      display_name("${input}" name)
      string(REPLACE "${input}" "${name}" line "${line}")
    endforeach()
    string(APPEND lines "\ns3norm: ${line}")
  endforeach()
  if(result STREQUAL "0")
    string(JSON files_count ERROR_VARIABLE json_error LENGTH "${json}" files)
    list(LENGTH ARGN mapped_count)
    if(json_error OR NOT files_count EQUAL mapped_count)
      set(result "no report that the step can read")
      string(APPEND lines "\ns3norm: ${S3NORM_MAP} printed no report of the inputs in JSON")
    endif()
  endif()
  set(${report} "${json}" PARENT_SCOPE)
  set(${status} "${result}" PARENT_SCOPE)
  set(${problems} "${lines}" PARENT_SCOPE)
endfunction()

# The regions of file number index of report, each as "<first> <last> <size> <type>". Each
# string(JSON) call reads the whole report again, which for a file of thousands of regions would
# take minutes, so the regions are taken in one pass from the text of their list, whose form is
# s3norm-map's own.
function(file_regions report index out)
  string(JSON count LENGTH "${report}" files ${index} regions)
  string(JSON list GET "${report}" files ${index} regions)
  # CMake writes the list out again in its own layout, keys in order.
  set(s "[ \t\r\n]*")
  set(pattern "\"first\"${s}:${s}\"(0x[0-9A-F]+)\"${s},${s}\"last\"${s}:${s}\"(0x[0-9A-F]+)\"${s},")
  string(APPEND pattern "${s}\"size\"${s}:${s}([0-9]+)${s},${s}\"type\"${s}:${s}\"(S[123])\"")
  string(REGEX MATCHALL "${pattern}" found "${list}")
  list(LENGTH found found_count)
  if(NOT found_count EQUAL count)
    fail("s3norm: ${S3NORM_MAP} printed regions in a form that the step cannot read")
  endif()
  set(regions "")
  foreach(region IN LISTS found)
    string(REGEX REPLACE "${pattern}" "\\1 \\2 \\3 \\4" region "${region}")
    list(APPEND regions "${region}")
  endforeach()
  set(${out} "${regions}" PARENT_SCOPE)
endfunction()

# The lowest and highest address of the regions of file number index of report, and the
# regions as "first last" pairs, in numbers.
function(file_span report index lowest_out highest_out regions_out)
  file_regions("${report}" ${index} listed)
  set(lowest "")
  set(highest "")
  set(regions "")
  if(listed)
    foreach(region IN LISTS listed)
      separate_arguments(region UNIX_COMMAND "${region}")
      list(GET region 0 first)
      list(GET region 1 last)
      math(EXPR first "${first}")
      math(EXPR last "${last}")
      if(lowest STREQUAL "" OR first LESS lowest)
        set(lowest ${first})
      endif()
      if(highest STREQUAL "" OR last GREATER highest)
        set(highest ${last})
      endif()
      list(APPEND regions "${first} ${last}")
    endforeach()
  endif()
  set(${lowest_out} "${lowest}" PARENT_SCOPE)
  set(${highest_out} "${highest}" PARENT_SCOPE)
  set(${regions_out} "${regions}" PARENT_SCOPE)
endfunction()

# The way out of "S-record out of range!": where the inputs' data lie, the offset that moves each
# input with data above the image down to 0, and what stays outside even then.
function(out_of_range_advice report out)
  set(image_end 33554432)
  string(JSON lowest GET "${report}" summary lowest)
  string(JSON highest GET "${report}" summary highest)
  string(CONCAT text "\ns3norm: the inputs' data lie from ${lowest} to ${highest}; the image "
         "holds 0x00000000 to 0x01FFFFFF")
  set(index 0)
  foreach(input IN LISTS inputs)
    file_span("${report}" ${index} file_lowest file_highest regions)
    math(EXPR index "${index} + 1")
    if(file_highest STREQUAL "" OR file_highest LESS image_end)
      continue()
    endif()
    display_name("${input}" name)
    if(DEFINED RECORDS AND input STREQUAL RECORDS)
      # The records are those of the ELF file moved by ADDRESS_OFFSET, which the advice includes.
      set(moved 0)
      if(DEFINED ADDRESS_OFFSET AND NOT ADDRESS_OFFSET STREQUAL "")
        math(EXPR moved "${ADDRESS_OFFSET}")
      endif()
      math(EXPR offset "${moved} - ${file_lowest}")
      signed_hex(${offset} offset_text)
      string(APPEND text "\ns3norm: ADDRESS_OFFSET ${offset_text} moves ${name} from its lowest "
             "address to 0")
    else()
      math(EXPR offset "0 - ${file_lowest}")
      signed_hex(${offset} offset_text)
      string(APPEND text "\ns3norm: objcopy -I srec -O srec --srec-forceS3 --srec-len=32 "
             "--change-addresses ${offset_text} moves ${name} from its lowest address to 0")
    endif()
    foreach(region IN LISTS regions)
      separate_arguments(region UNIX_COMMAND "${region}")
      list(GET region 0 first)
      list(GET region 1 last)
      math(EXPR outside "${file_lowest} + ${image_end}")
      if(last LESS outside)
        continue()
      endif()
      if(first LESS outside)
        set(first ${outside})
      endif()
      hex(${first} first_text)
      hex(${last} last_text)
      string(APPEND text "\ns3norm: ${first_text} to ${last_text} of ${name} stays outside even "
             "then, more than 32 MiB above its lowest address: leave out the data of the other "
             "memory, such as with objcopy's -j <section> from an ELF file")
    endforeach()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# What s3norm-map finds decides whether the inputs may be converted: each must hold data, those
# in S1 or S2 records are rewritten as S3 first, and overlaps are named.
set(map_status "")
set(map_problems "")
set(report "")
if(DEFINED S3NORM_MAP AND NOT S3NORM_MAP STREQUAL "")
  map_files(report map_status map_problems ${inputs})
  if(map_status STREQUAL "0")
    set(index 0)
    set(checked_inputs "")
    foreach(input IN LISTS inputs)
      string(JSON region_count LENGTH "${report}" files ${index} regions)
      display_name("${input}" name)
      if(region_count EQUAL 0)
        fail("s3norm: ${name} holds no data (no S1, S2 or S3 record with data bytes), so it "
             "would add nothing to ${OUTPUT}")
      endif()
      set(short_records FALSE)
      file_regions("${report}" ${index} regions)
      foreach(region IN LISTS regions)
        if(NOT region MATCHES " S3$")
          set(short_records TRUE)
        endif()
      endforeach()
      if(short_records)
        if(NOT DEFINED OBJCOPY OR OBJCOPY STREQUAL "")
          fail("s3norm: ${name} holds data in S1 or S2 records, which s3norm passes over, and "
               "no objcopy is known to rewrite them as S3 records (CMAKE_OBJCOPY, which CMake "
               "sets when the project enables C, CXX or ASM, or a toolchain file sets)")
        endif()
        set(rewritten "${own_files}.s3-${index}.s19")
        list(APPEND rewritten_files "${rewritten}" "${rewritten}.with-header")
        execute_process(COMMAND "${OBJCOPY}" -I srec -O srec --srec-forceS3 --srec-len=32
                                "${input}" "${rewritten}.with-header"
                        RESULT_VARIABLE result OUTPUT_VARIABLE printed ERROR_VARIABLE printed)
        if(NOT result STREQUAL "0")
          string(STRIP "${printed}" printed)
          fail("s3norm: ${OBJCOPY} could not rewrite the S1 and S2 records of ${name} as S3 "
               "records (${result}): ${printed}")
        endif()
        # objcopy's header holds the path of its output, which may be longer than a line may be.
        file(READ "${rewritten}.with-header" records)
        string(REGEX REPLACE "^S0[^\n]*\n" "" records "${records}")
        file(WRITE "${rewritten}" "${records}")
        file(REMOVE "${rewritten}.with-header")
        set("original_of_${rewritten}" "${name}")
        message("s3norm: ${name} holds data in S1 or S2 records, which s3norm passes over: "
                "rewritten as S3 records at the same addresses with ${OBJCOPY}")
        list(APPEND checked_inputs "${rewritten}")
      else()
        list(APPEND checked_inputs "${input}")
      endif()
      math(EXPR index "${index} + 1")
    endforeach()
    if(NOT checked_inputs STREQUAL inputs)
      set(inputs "${checked_inputs}")
      map_files(report map_status map_problems ${inputs})
    endif()
  endif()
  if(map_status STREQUAL "0" AND NOT "${OVERLAP}" STREQUAL "ALLOW")
    string(JSON overlap_count LENGTH "${report}" overlaps)
    set(overlaps "")
    if(overlap_count GREATER 0)
      math(EXPR last_overlap "${overlap_count} - 1")
      foreach(overlap RANGE ${last_overlap})
        foreach(field first last size file overwrites)
          string(JSON ${field} GET "${report}" overlaps ${overlap} ${field})
        endforeach()
        display_name("${file}" file)
        display_name("${overwrites}" overwrites)
        string(APPEND overlaps "\ns3norm: warning: ${first} to ${last} (${size} bytes) of "
               "${file} overwrites ${overwrites}")
      endforeach()
    endif()
    if(NOT overlaps STREQUAL "" AND "${OVERLAP}" STREQUAL "ERROR")
      string(REPLACE "s3norm: warning: " "s3norm: " overlaps "${overlaps}")
      fail("s3norm: the inputs of ${OUTPUT} overlap, which OVERLAP ERROR refuses:${overlaps}")
    elseif(NOT overlaps STREQUAL "")
      string(SUBSTRING "${overlaps}" 1 -1 overlaps)
      message("${overlaps}")
    endif()
  endif()
endif()

list(LENGTH inputs input_count)
set(described "")
foreach(input IN LISTS inputs)
  display_name("${input}" name)
  if(NOT described STREQUAL "")
    string(APPEND described ", ")
  endif()
  string(APPEND described "${name}")
endforeach()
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
        display_name("${input}" name)
        fail("s3norm: ${name} holds a Ctrl-Z (0x1A) at offset ${byte}, which ends the "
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
if(NOT result STREQUAL "0")
  string(STRIP "${message}${errors}" printed)
  fail("s3norm: ${S3NORM} ended with '${result}' converting ${described} into ${OUTPUT}; it "
       "printed '${printed}'")
endif()
if(NOT message MATCHES "^Convert successful!\r?\n$")
  string(STRIP "${message}" printed)
  set(advice "")
  if(printed STREQUAL "S-record out of range!" AND map_status STREQUAL "0")
    out_of_range_advice("${report}" advice)
  endif()
  fail("s3norm: ${printed} (converting ${described} into ${OUTPUT})${advice}${map_problems}")
endif()
if(NOT map_status STREQUAL "" AND NOT map_status STREQUAL "0")
  fail("s3norm: s3norm-map could not read the inputs of ${OUTPUT}, which s3norm converted "
       "(${map_status})${map_problems}")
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

# s3norm-map's report of the inputs and the output, for MAP, while the step's own files last.
if(DEFINED MAP AND NOT MAP STREQUAL "" AND DEFINED S3NORM_MAP)
  set(text "")
  foreach(files IN ITEMS inputs output)
    if(files STREQUAL "inputs")
      set(mapped ${inputs})
      set(heading "s3norm-map's report of the inputs of ${OUTPUT}, in their order")
    else()
      set(mapped "${OUTPUT}")
      set(heading "s3norm-map's report of ${OUTPUT}")
    endif()
    execute_process(COMMAND "${S3NORM_MAP}" -- ${mapped} RESULT_VARIABLE result
                    OUTPUT_VARIABLE printed ERROR_VARIABLE errors)
    if(NOT result STREQUAL "0")
      fail("s3norm: s3norm-map could not write the report of ${heading} (${result}): ${errors}")
    endif()
    foreach(input IN LISTS inputs)
      display_name("${input}" name)
      string(REPLACE "${input}" "${name}" printed "${printed}")
    endforeach()
    string(REPLACE "\r" "" printed "${printed}")
    string(APPEND text "${heading}:\n${printed}\n")
  endforeach()
  file(WRITE "${MAP}" "${text}")
endif()
if(rewritten_files)
  file(REMOVE ${rewritten_files})
endif()
if(DEFINED RECORDS)
  file(REMOVE "${RECORDS}")
endif()

# What ended up where, as a linker prints its memory's use: each input's regions, and the bytes
# of the image that the output holds.
if(NOT QUIET AND map_status STREQUAL "0")
  string(JSON in_image GET "${report}" summary in_image)
  math(EXPR hundredths "${in_image} * 10000 / 33554432")
  math(EXPR whole "${hundredths} / 100")
  math(EXPR fraction "${hundredths} % 100")
  if(fraction LESS 10)
    set(fraction "0${fraction}")
  endif()
  set(text "s3norm: ${OUTPUT}: ${in_image} bytes of the 33554432 of the image (${whole}.${fraction}%)")
  set(index 0)
  foreach(input IN LISTS inputs)
    display_name("${input}" name)
    file_regions("${report}" ${index} regions)
    foreach(region IN LISTS regions)
      separate_arguments(region UNIX_COMMAND "${region}")
      list(GET region 0 first)
      list(GET region 1 last)
      list(GET region 2 size)
      string(APPEND text "\ns3norm:   ${first} to ${last} ${size} bytes from ${name}")
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  message("${text}")
endif()
