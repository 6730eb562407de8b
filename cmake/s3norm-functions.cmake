# SPDX-License-Identifier: MIT
# The functions of s3norm's package, which s3norm-config.cmake includes:
#
#   s3norm_normalize(<output> <input>... [DEPENDS <file>...])
#     adds a custom command that makes <output> from the inputs, taken in order as if joined
#     into one file (later records win). Relative inputs are of the current source folder, a
#     relative output of the current binary folder. DEPENDS names more files or targets that
#     the step waits for.
#
#   s3norm_add_srec_output(<target> [OUTPUT <file>] [ADDRESS_OFFSET <n>]
#                          [BEFORE <file>...] [AFTER <file>...])
#     adds a step, built by all, that makes <file> from the S3 records of <target>'s file, which
#     CMAKE_OBJCOPY writes (moved by the signed offset <n>, such as -0x08000000, for parts whose
#     flash lies above 32 MiB), with the BEFORE and AFTER files merged around them in that
#     order. <file> is by default the target's name with its extension replaced by .s37, in the
#     target's binary folder; the step's target is named s3norm_ and the file's name made an
#     identifier (s3norm_blinky_s37).
#
# Both steps run s3norm-step.cmake, which fails the build unless the tool reports success, and
# then leaves no output behind; they run again when an input or the program changes.

# A capital word where a file was expected is a keyword that the function does not know.
function(_s3norm_keyword out word)
  if(word MATCHES "^[A-Z][A-Z0-9_]*$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Stops the configuration where a name holds a semicolon: CMake's lists, and so the step's
# command and its files, would split it in two, and the step would read other files.
function(_s3norm_whole_name caller name)
  if(name MATCHES ";")
    message(FATAL_ERROR "${caller}: the name '${name}' holds a semicolon (;), which the build "
                        "cannot carry in the name of a file or folder; rename it")
  endif()
endfunction()

# The step's own file of output with the suffix given, in the output's folder, named after a hash
# of the output's path so that the name stays short however long the output's is.
function(_s3norm_own_file out output suffix)
  cmake_path(GET output PARENT_PATH folder)
  string(SHA256 hash "${output}")
  string(SUBSTRING "${hash}" 0 16 hash)
  set(${out} "${folder}/.s3norm-${hash}${suffix}" PARENT_SCOPE)
endfunction()

# The name of the target of the step that makes output: s3norm_ and the output's file name made an
# identifier. A name of more than 100 characters is cut, and ends in a hash of the whole, since
# the build tools make files named after a target, and a name may be longer than a file's.
function(_s3norm_step_target out output)
  cmake_path(GET output FILENAME output_name)
  string(MAKE_C_IDENTIFIER "s3norm_${output_name}" name)
  string(LENGTH "${name}" length)
  if(length GREATER 100)
    string(SHA256 hash "${name}")
    string(SUBSTRING "${hash}" 0 16 hash)
    string(SUBSTRING "${name}" 0 83 name)
    string(APPEND name "_${hash}")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# The program that the steps run, from the target that the package made in this folder.
function(_s3norm_program out caller)
  if(NOT TARGET s3norm::s3norm)
    message(FATAL_ERROR "${caller}: there is no target s3norm::s3norm here; call "
                        "find_package(s3norm 1.2 CONFIG REQUIRED) in this folder or above it")
  endif()
  get_target_property(program s3norm::s3norm IMPORTED_LOCATION)
  set(${out} "${program}" PARENT_SCOPE)
endfunction()

# The inputs as absolute paths, each checked to be a file or the output of another step.
function(_s3norm_inputs out caller keywords)
  set(checked "")
  foreach(input IN LISTS ARGN)
    if(input MATCHES "\\$<")
      # A generator expression names a file only when the build is generated.
      list(APPEND checked "${input}")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH input BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
               NORMALIZE OUTPUT_VARIABLE source_path)
    cmake_path(ABSOLUTE_PATH input BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
               NORMALIZE OUTPUT_VARIABLE binary_path)
    get_source_file_property(source_generated "${source_path}" GENERATED)
    get_source_file_property(binary_generated "${binary_path}" GENERATED)
    _s3norm_keyword(keyword "${input}")
    if(source_generated)
      list(APPEND checked "${source_path}")
    elseif(EXISTS "${source_path}" AND NOT IS_DIRECTORY "${source_path}")
      list(APPEND checked "${source_path}")
    elseif(binary_generated)
      list(APPEND checked "${binary_path}")
    elseif(keyword)
      message(FATAL_ERROR "${caller}: unknown keyword ${input} (it knows ${keywords})")
    elseif(IS_DIRECTORY "${source_path}")
      message(FATAL_ERROR "${caller}: the input ${source_path} is a folder, not a file")
    else()
      message(FATAL_ERROR "${caller}: the input ${source_path} does not exist and is not "
                          "marked GENERATED (as the OUTPUT of a custom command is)")
    endif()
  endforeach()
  set(${out} "${checked}" PARENT_SCOPE)
endfunction()

# The custom command that makes output from inputs with program, run again when a file or target
# of depends changes; the arguments after them are those of the step script that say where one
# input's records come from (RECORDS_OF...).
function(_s3norm_add_step output program inputs depends)
  set(step_script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/s3norm-step.cmake")
  add_custom_command(OUTPUT "${output}"
                     COMMAND "${CMAKE_COMMAND}" "-DS3NORM=${program}" "-DOUTPUT=${output}"
                             ${ARGN} -P "${step_script}" -- ${inputs}
                     DEPENDS ${depends} "${program}" "${step_script}"
                     COMMENT "Normalising ${output} with s3norm"
                     VERBATIM)
endfunction()

function(s3norm_normalize output)
  math(EXPR last_argument "${ARGC} - 1")
  foreach(index RANGE ${last_argument})
    _s3norm_whole_name(s3norm_normalize "${ARGV${index}}")
  endforeach()
  _s3norm_whole_name(s3norm_normalize "${CMAKE_CURRENT_SOURCE_DIR}")
  _s3norm_whole_name(s3norm_normalize "${CMAKE_CURRENT_BINARY_DIR}")
  set(usage "call it as s3norm_normalize(<output> <input>... [DEPENDS <file>...])")
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
  if("DEPENDS" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "s3norm_normalize(${output}): DEPENDS names no file; ${usage}")
  endif()
  _s3norm_keyword(keyword "${output}")
  if(keyword OR NOT arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "s3norm_normalize(${output}): an output and at least one input are "
                        "needed; ${usage}")
  endif()
  _s3norm_program(program s3norm_normalize)
  _s3norm_inputs(inputs s3norm_normalize "DEPENDS" ${arg_UNPARSED_ARGUMENTS})
  cmake_path(ABSOLUTE_PATH output BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE)
  if(output IN_LIST inputs)
    message(FATAL_ERROR "s3norm_normalize: ${output} is both the output and an input")
  endif()
  _s3norm_add_step("${output}" "${program}" "${inputs}" "${inputs};${arg_DEPENDS}")
endfunction()

function(s3norm_add_srec_output target)
  math(EXPR last_argument "${ARGC} - 1")
  foreach(index RANGE ${last_argument})
    _s3norm_whole_name(s3norm_add_srec_output "${ARGV${index}}")
  endforeach()
  _s3norm_whole_name(s3norm_add_srec_output "${CMAKE_CURRENT_SOURCE_DIR}")
  _s3norm_whole_name(s3norm_add_srec_output "${CMAKE_CURRENT_BINARY_DIR}")
  set(usage "call it as s3norm_add_srec_output(<target> [OUTPUT <file>] [ADDRESS_OFFSET <n>] "
            "[BEFORE <file>...] [AFTER <file>...])")
  string(CONCAT usage ${usage})
  set(keywords "OUTPUT, ADDRESS_OFFSET, BEFORE and AFTER")
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT;ADDRESS_OFFSET" "BEFORE;AFTER")
  if(arg_UNPARSED_ARGUMENTS)
    list(JOIN arg_UNPARSED_ARGUMENTS " " unknown)
    message(FATAL_ERROR "s3norm_add_srec_output(${target}): unknown arguments '${unknown}' "
                        "(it knows ${keywords}); ${usage}")
  endif()
  if(arg_KEYWORDS_MISSING_VALUES)
    list(JOIN arg_KEYWORDS_MISSING_VALUES ", " missing)
    message(FATAL_ERROR "s3norm_add_srec_output(${target}): ${missing} given no value; ${usage}")
  endif()
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "s3norm_add_srec_output: there is no target '${target}'; ${usage}")
  endif()
  get_target_property(type "${target}" TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "s3norm_add_srec_output: ${target} is a ${type}, not an executable "
                        "(the firmware's ELF file)")
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "s3norm_add_srec_output(${target}): CMAKE_OBJCOPY is not set; CMake "
                        "finds the toolchain's objcopy when the project enables C, CXX or ASM, "
                        "or the toolchain file can set it")
  endif()
  set(offset_arguments "")
  if(DEFINED arg_ADDRESS_OFFSET)
    if(NOT arg_ADDRESS_OFFSET MATCHES "^[-+]?(0[xX][0-9A-Fa-f]+|[0-9]+)$")
      message(FATAL_ERROR "s3norm_add_srec_output(${target}): ADDRESS_OFFSET ${arg_ADDRESS_OFFSET} "
                          "is no number; give it in decimal or as 0x..., with a sign where "
                          "the records move down, such as -0x08000000")
    endif()
    set(offset_arguments "-DADDRESS_OFFSET=${arg_ADDRESS_OFFSET}")
  endif()

  if(DEFINED arg_OUTPUT)
    set(output "${arg_OUTPUT}")
    cmake_path(ABSOLUTE_PATH output BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE)
  else()
    get_target_property(binary_dir "${target}" BINARY_DIR)
    cmake_path(GET target STEM LAST_ONLY stem)
    set(output "${binary_dir}/${stem}.s37")
  endif()
  _s3norm_program(program s3norm_add_srec_output)
  set(before "")
  set(after "")
  if(arg_BEFORE)
    _s3norm_inputs(before s3norm_add_srec_output "${keywords}" ${arg_BEFORE})
  endif()
  if(arg_AFTER)
    _s3norm_inputs(after s3norm_add_srec_output "${keywords}" ${arg_AFTER})
  endif()

  # objcopy's records go to a file of the step's own, which the step script writes and removes.
  _s3norm_own_file(records "${output}" ".records.s19")
  get_target_property(target_folder "${target}" BINARY_DIR)
  _s3norm_whole_name(s3norm_add_srec_output "${target_folder}")
  set(target_file "$<TARGET_FILE:${target}>")
  _s3norm_add_step("${output}" "${program}" "${before};${records};${after}"
                   "${before};${after};${target};${target_file}" "-DOBJCOPY=${CMAKE_OBJCOPY}"
                   "-DRECORDS_OF=${target_file}" "-DRECORDS=${records}" ${offset_arguments})
  _s3norm_step_target(step_target "${output}")
  if(TARGET "${step_target}")
    message(FATAL_ERROR "s3norm_add_srec_output(${target}): a target ${step_target} exists "
                        "already; give the output another name with OUTPUT")
  endif()
  add_custom_target("${step_target}" ALL DEPENDS "${output}")
endfunction()
