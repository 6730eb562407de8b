# SPDX-License-Identifier: MIT
# The functions of s3norm's package, which s3norm-config.cmake includes:
#
#   s3norm_normalize(<output> <input>... [TARGET <name>] [DEPENDS <file-or-target>...]
#                    [OVERLAP ERROR|ALLOW] [QUIET] [MAP <file>])
#     adds a step, built by all, that makes <output> from the inputs, taken in order as if joined
#     into one file (later records win). Relative inputs are of the current source folder, a
#     relative output of the current binary folder. The step's target is named s3norm_ and the
#     output's file name made an identifier (s3norm_merged_s37), or <name>. DEPENDS names more
#     files or targets that the step waits for.
#
#   s3norm_add_srec_output(<target> [OUTPUT <file>] [ADDRESS_OFFSET <n>]
#                          [BEFORE <file>...] [AFTER <file>...] [DEPENDS <file-or-target>...]
#                          [OVERLAP ERROR|ALLOW] [QUIET] [MAP <file>])
#     adds a step, built by all, that makes <file> from the S3 records of <target>'s file, which
#     CMAKE_OBJCOPY writes (moved by the signed offset <n>, such as -0x08000000, for parts whose
#     flash lies above 32 MiB), with the BEFORE and AFTER files merged around them in that
#     order. <file> is by default the target's name with its extension replaced by .s37, in the
#     target's binary folder; the step's target is named as s3norm_normalize's is.
#
# Both steps run s3norm-step.cmake, which has s3norm-map read the inputs first (an input without
# data fails, one in S1 or S2 records is rewritten as S3 with CMAKE_OBJCOPY, overlaps are named
# as warnings, or fail the step with OVERLAP ERROR, or are left unsaid with OVERLAP ALLOW), fails
# the build unless the tool reports success, and then leaves no output behind; after a success it
# prints what ended up where, unless QUIET, and MAP writes s3norm-map's report to a file. They run
# again when an input or a program changes.
#
# An input that another step of the package makes, in any folder, configured before or after,
# orders its step after that one: the package keeps a list of the steps' outputs, and once the
# whole project is configured makes each step's target depend on the targets that make its inputs.
# Order a target of your own after a step with add_dependencies(<yours> s3norm_<name>), never by
# naming the output in a second target, whose copy of the rule would race with the step's.

# A capital word where a file was expected is a keyword that the function does not know.
function(_s3norm_keyword out word)
  if(word MATCHES "^[A-Z][A-Z0-9_]*$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Stops the configuration where a name holds what CMake's lists, and so the step's command and
# its files, cannot carry: a semicolon would split it in two; a backslash at its end, or a square
# bracket without its pair, would join it to the next name. Either way the step would read
# other files.
function(_s3norm_whole_name caller name)
  set(cannot "")
  if(name MATCHES ";")
    set(cannot "holds a semicolon (;)")
  elseif(name MATCHES "\\\\$")
    set(cannot "ends in a backslash (\\)")
  else()
    string(REGEX REPLACE "[^][]" "" brackets "${name}")
    while(brackets MATCHES "\\[\\]")
      string(REPLACE "[]" "" brackets "${brackets}")
    endwhile()
    if(NOT brackets STREQUAL "")
      set(cannot "holds a square bracket ([ or ]) without its pair")
    endif()
  endif()
  if(NOT cannot STREQUAL "")
    message(FATAL_ERROR "${caller}: the name '${name}' ${cannot}, which the build cannot carry "
                        "in the name of a file or folder; rename it")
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

# The programs that the steps run, from the targets that the package made in this folder.
function(_s3norm_programs out map_out caller)
  if(NOT TARGET s3norm::s3norm OR NOT TARGET s3norm::s3norm-map)
    message(FATAL_ERROR "${caller}: there is no target s3norm::s3norm here; call "
                        "find_package(s3norm 1.3 CONFIG REQUIRED) in this folder or above it")
  endif()
  get_target_property(program s3norm::s3norm IMPORTED_LOCATION)
  get_target_property(map_program s3norm::s3norm-map IMPORTED_LOCATION)
  set(${out} "${program}" PARENT_SCOPE)
  set(${map_out} "${map_program}" PARENT_SCOPE)
endfunction()

# The inputs as absolute paths, each a file or the output of a custom command in this folder;
# one that is neither is taken as a file of the binary folder that another step of the package
# makes, or a target of DEPENDS, which the end of the configuration checks (missing_out).
function(_s3norm_inputs out missing_out caller keywords)
  set(checked "")
  set(missing "")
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
      list(APPEND checked "${binary_path}")
      list(APPEND missing "${binary_path}")
      _s3norm_key(key "${binary_path}")
      set_property(GLOBAL PROPERTY "${key}_SOURCE" "${source_path}")
    endif()
  endforeach()
  set(${out} "${checked}" PARENT_SCOPE)
  set(${missing_out} "${missing}" PARENT_SCOPE)
endfunction()

# The key of a file's entry in the package's list of outputs.
function(_s3norm_key out file)
  string(SHA256 key "${file}")
  set(${out} "_S3NORM_MADE_BY_${key}" PARENT_SCOPE)
endfunction()

# Makes each step's target depend on the steps that make its inputs, and stops the configuration
# at an input that no step makes and no target of its DEPENDS may make. Run once, at the end of the
# top folder's configuration, when every folder has added its steps.
function(_s3norm_order_steps)
  get_property(steps GLOBAL PROPERTY _S3NORM_STEPS)
  foreach(step IN LISTS steps)
    get_property(inputs GLOBAL PROPERTY "_S3NORM_INPUTS_${step}")
    get_property(missing GLOBAL PROPERTY "_S3NORM_MISSING_${step}")
    get_property(depends GLOBAL PROPERTY "_S3NORM_DEPENDS_${step}")
    get_property(caller GLOBAL PROPERTY "_S3NORM_CALLER_${step}")
    set(depends_on_target FALSE)
    foreach(dependency IN LISTS depends)
      if(TARGET "${dependency}")
        set(depends_on_target TRUE)
      endif()
    endforeach()
    foreach(input IN LISTS inputs)
      _s3norm_key(key "${input}")
      get_property(maker GLOBAL PROPERTY "${key}")
      if(maker)
        add_dependencies("${step}" "${maker}")
      elseif(input IN_LIST missing AND NOT depends_on_target)
        get_property(source GLOBAL PROPERTY "${key}_SOURCE")
        set(made "${input}")
        if(made STREQUAL source)
          set(made "it")
        endif()
        message(FATAL_ERROR "${caller}: the input ${source} does not exist and is not marked "
                            "GENERATED (as the OUTPUT of a custom command in its folder is), nor "
                            "does a step of s3norm's package make ${made}; name the target that "
                            "makes it in DEPENDS")
      endif()
    endforeach()
  endforeach()
endfunction()

# The step that makes output from inputs with program, in a custom command of its own target,
# built by all, and run again when a file or target of depends changes. The inputs that another
# step makes are read from those of the package's list (inputs_read), missing those that the end
# of the configuration must find (missing) unless the DEPENDS that the user named name a target.
# The arguments after them are options of the step script.
function(_s3norm_add_step caller target output program map_program inputs inputs_read missing
         depends named_depends map_file)
  if(TARGET "${target}")
    message(FATAL_ERROR "${caller}: a target ${target} exists already; give the step another "
                        "name (TARGET, or OUTPUT for s3norm_add_srec_output)")
  endif()
  list(REMOVE_ITEM inputs_read "")
  list(REMOVE_ITEM missing "")
  _s3norm_key(key "${output}")
  get_property(maker GLOBAL PROPERTY "${key}")
  if(maker)
    message(FATAL_ERROR "${caller}: ${output} is made by the step ${maker} already")
  endif()
  foreach(input IN LISTS inputs_read)
    if(input STREQUAL output)
      message(FATAL_ERROR "${caller}: ${output} is both the output and an input")
    endif()
    if(map_file STREQUAL input)
      message(FATAL_ERROR "${caller}: MAP ${map_file} is an input, which the report would "
                          "overwrite")
    endif()
  endforeach()
  if(map_file STREQUAL output)
    message(FATAL_ERROR "${caller}: MAP ${map_file} is the output, which the report would "
                        "overwrite")
  endif()
  # MAP's file is the step's as its output is: no other step may make it.
  if(map_file)
    _s3norm_key(map_key "${map_file}")
    get_property(map_maker GLOBAL PROPERTY "${map_key}")
    if(map_maker)
      message(FATAL_ERROR "${caller}: MAP ${map_file} is made by the step ${map_maker} already")
    endif()
  endif()
  set(step_script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/s3norm-step.cmake")
  set(outputs "${output}")
  set(map_argument "")
  if(map_file)
    list(APPEND outputs "${map_file}")
    set(map_argument "-DMAP=${map_file}")
  endif()
  add_custom_command(OUTPUT ${outputs}
                     COMMAND "${CMAKE_COMMAND}" "-DS3NORM=${program}" "-DS3NORM_MAP=${map_program}"
                             "-DOUTPUT=${output}" ${map_argument} ${ARGN} -P "${step_script}" --
                             ${inputs}
                     DEPENDS ${depends} "${program}" "${map_program}" "${step_script}"
                     COMMENT "Normalising ${output} with s3norm"
                     VERBATIM)
  add_custom_target("${target}" ALL DEPENDS ${outputs})

  set_property(GLOBAL PROPERTY "${key}" "${target}")
  if(map_file)
    set_property(GLOBAL PROPERTY "${map_key}" "${target}")
  endif()
  set_property(GLOBAL APPEND PROPERTY _S3NORM_STEPS "${target}")
  set_property(GLOBAL PROPERTY "_S3NORM_INPUTS_${target}" "${inputs_read}")
  set_property(GLOBAL PROPERTY "_S3NORM_MISSING_${target}" "${missing}")
  set_property(GLOBAL PROPERTY "_S3NORM_DEPENDS_${target}" "${named_depends}")
  set_property(GLOBAL PROPERTY "_S3NORM_CALLER_${target}" "${caller}")
  get_property(ordered GLOBAL PROPERTY _S3NORM_ORDERED)
  if(NOT ordered)
    set_property(GLOBAL PROPERTY _S3NORM_ORDERED TRUE)
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _s3norm_order_steps)
  endif()
endfunction()

# The options of the step script for the keywords that both functions take, from the variables
# that cmake_parse_arguments set with the prefix arg; map_file_out gets MAP's file, absolute.
function(_s3norm_step_options out map_file_out caller usage)
  set(options "")
  if(DEFINED arg_OVERLAP)
    if(NOT arg_OVERLAP MATCHES "^(ERROR|ALLOW)$")
      message(FATAL_ERROR "${caller}: OVERLAP ${arg_OVERLAP} is neither ERROR nor ALLOW; ${usage}")
    endif()
    list(APPEND options "-DOVERLAP=${arg_OVERLAP}")
  endif()
  if(arg_QUIET)
    list(APPEND options "-DQUIET=ON")
  endif()
  set(map_file "")
  if(DEFINED arg_MAP)
    set(map_file "${arg_MAP}")
    cmake_path(ABSOLUTE_PATH map_file BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE)
  endif()
  if(CMAKE_OBJCOPY)
    list(APPEND options "-DOBJCOPY=${CMAKE_OBJCOPY}")
  endif()
  set(${out} "${options}" PARENT_SCOPE)
  set(${map_file_out} "${map_file}" PARENT_SCOPE)
endfunction()

function(s3norm_normalize output)
  math(EXPR last_argument "${ARGC} - 1")
  foreach(index RANGE ${last_argument})
    _s3norm_whole_name(s3norm_normalize "${ARGV${index}}")
  endforeach()
  _s3norm_whole_name(s3norm_normalize "${CMAKE_CURRENT_SOURCE_DIR}")
  _s3norm_whole_name(s3norm_normalize "${CMAKE_CURRENT_BINARY_DIR}")
  set(usage "call it as s3norm_normalize(<output> <input>... [TARGET <name>] "
            "[DEPENDS <file-or-target>...] [OVERLAP ERROR|ALLOW] [QUIET] [MAP <file>])")
  string(CONCAT usage ${usage})
  set(keywords "TARGET, DEPENDS, OVERLAP, QUIET and MAP")
  cmake_parse_arguments(PARSE_ARGV 1 arg "QUIET" "TARGET;OVERLAP;MAP" "DEPENDS")
  if("DEPENDS" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "s3norm_normalize(${output}): DEPENDS names no file; ${usage}")
  endif()
  if(arg_KEYWORDS_MISSING_VALUES)
    list(JOIN arg_KEYWORDS_MISSING_VALUES ", " missing)
    message(FATAL_ERROR "s3norm_normalize(${output}): ${missing} given no value; ${usage}")
  endif()
  _s3norm_keyword(keyword "${output}")
  if(keyword OR NOT arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "s3norm_normalize(${output}): an output and at least one input are "
                        "needed; ${usage}")
  endif()
  _s3norm_programs(program map_program s3norm_normalize)
  _s3norm_inputs(inputs missing s3norm_normalize "${keywords}" ${arg_UNPARSED_ARGUMENTS})
  _s3norm_step_options(options map_file s3norm_normalize "${usage}")
  cmake_path(ABSOLUTE_PATH output BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE)
  if(DEFINED arg_TARGET)
    set(step_target "${arg_TARGET}")
  else()
    _s3norm_step_target(step_target "${output}")
  endif()
  _s3norm_add_step(s3norm_normalize "${step_target}" "${output}" "${program}" "${map_program}"
                   "${inputs}" "${inputs}" "${missing}" "${inputs};${arg_DEPENDS}" "${arg_DEPENDS}"
                   "${map_file}"
                   ${options})
endfunction()

function(s3norm_add_srec_output target)
  math(EXPR last_argument "${ARGC} - 1")
  foreach(index RANGE ${last_argument})
    _s3norm_whole_name(s3norm_add_srec_output "${ARGV${index}}")
  endforeach()
  _s3norm_whole_name(s3norm_add_srec_output "${CMAKE_CURRENT_SOURCE_DIR}")
  _s3norm_whole_name(s3norm_add_srec_output "${CMAKE_CURRENT_BINARY_DIR}")
  set(usage "call it as s3norm_add_srec_output(<target> [OUTPUT <file>] [ADDRESS_OFFSET <n>] "
            "[BEFORE <file>...] [AFTER <file>...] [DEPENDS <file-or-target>...] "
            "[OVERLAP ERROR|ALLOW] [QUIET] [MAP <file>])")
  string(CONCAT usage ${usage})
  set(keywords "OUTPUT, ADDRESS_OFFSET, BEFORE, AFTER, DEPENDS, OVERLAP, QUIET and MAP")
  cmake_parse_arguments(PARSE_ARGV 1 arg "QUIET" "OUTPUT;ADDRESS_OFFSET;OVERLAP;MAP"
                        "BEFORE;AFTER;DEPENDS")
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
  _s3norm_programs(program map_program s3norm_add_srec_output)
  set(before "")
  set(after "")
  set(missing_before "")
  set(missing_after "")
  if(arg_BEFORE)
    _s3norm_inputs(before missing_before s3norm_add_srec_output "${keywords}" ${arg_BEFORE})
  endif()
  if(arg_AFTER)
    _s3norm_inputs(after missing_after s3norm_add_srec_output "${keywords}" ${arg_AFTER})
  endif()
  _s3norm_step_options(options map_file s3norm_add_srec_output "${usage}")

  # objcopy's records go to a file of the step's own, which the step script writes and removes.
  _s3norm_own_file(records "${output}" ".records.s19")
  get_target_property(target_folder "${target}" BINARY_DIR)
  _s3norm_whole_name(s3norm_add_srec_output "${target_folder}")
  set(target_file "$<TARGET_FILE:${target}>")
  _s3norm_step_target(step_target "${output}")
  _s3norm_add_step(s3norm_add_srec_output "${step_target}" "${output}" "${program}"
                   "${map_program}" "${before};${records};${after}" "${before};${after}"
                   "${missing_before};${missing_after}"
                   "${before};${after};${target};${target_file};${arg_DEPENDS}" "${arg_DEPENDS}"
                   "${map_file}"
                   ${options} "-DRECORDS_OF=${target_file}" "-DRECORDS=${records}"
                   ${offset_arguments})
endfunction()
