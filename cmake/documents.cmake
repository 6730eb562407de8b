# SPDX-License-Identifier: MIT
# The documents that the installed tool and its packages carry, made from the ones in the tree.
#
# On Linux they take the shape that Debian's policy asks of a package, and a plain
# `cmake --install` gets the same: in share/doc/s3norm the README, the changelog in Debian's form
# compressed as changelog.gz and the license as a machine-readable copyright file, and the man
# page compressed.
# A Windows build gets the man page as HTML instead, to read in a browser.

# The version is set in project(); the documents that name it must follow.
foreach(program IN ITEMS s3norm s3norm-map)
  file(STRINGS ${PROJECT_SOURCE_DIR}/doc/${program}.1 man_header REGEX "^\\.TH ")
  if(NOT man_header MATCHES "\"${program} ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "doc/${program}.1 names another version than project() "
                        "(${PROJECT_VERSION}) in its header: ${man_header}")
  endif()
endforeach()
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md release_headings REGEX "^## \\[[0-9]")
list(GET release_headings 0 latest_release)
if(NOT latest_release MATCHES "^## \\[${PROJECT_VERSION}\\] - ")
  message(FATAL_ERROR "CHANGELOG.md's latest release is not that of project() "
                      "(${PROJECT_VERSION}): ${latest_release}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/s3norm.1
             ${PROJECT_SOURCE_DIR}/doc/s3norm-map.1 ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

set(S3NORM_DOCUMENTS_DIR ${CMAKE_CURRENT_BINARY_DIR}/documents)
file(MAKE_DIRECTORY ${S3NORM_DOCUMENTS_DIR})

# OUTPUT is what COMMAND prints for INPUT, remade whenever INPUT changes.
function(s3norm_document output input)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} "-DCOMMAND=${ARGN}" -DINPUT=${input}
                             -DOUTPUT=${output} -P ${PROJECT_SOURCE_DIR}/cmake/run-to-file.cmake
                     DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/run-to-file.cmake VERBATIM)
endfunction()

if(WIN32)
  find_program(S3NORM_MANDOC mandoc DOC "mandoc, which renders the man page as HTML")
  set(S3NORM_MAN_HTML)
  if(S3NORM_MANDOC)
    set(S3NORM_MAN_HTML ${S3NORM_DOCUMENTS_DIR}/s3norm.html
        ${S3NORM_DOCUMENTS_DIR}/s3norm-map.html)
    foreach(program IN ITEMS s3norm s3norm-map)
      s3norm_document(${S3NORM_DOCUMENTS_DIR}/${program}.html
                      ${PROJECT_SOURCE_DIR}/doc/${program}.1 ${S3NORM_MANDOC} -T html)
    endforeach()
  else()
    message(STATUS "mandoc not found: the Windows install leaves out the man page as HTML")
  endif()
  add_custom_target(documents ALL DEPENDS ${S3NORM_MAN_HTML})
  return()
endif()

# gzip -n leaves the name and time of the file out, so that the same text gives the same bytes.
find_program(S3NORM_GZIP gzip)
if(NOT S3NORM_GZIP)
  message(FATAL_ERROR "gzip, which compresses the man page and the changelog, was not found")
endif()
set(S3NORM_MAN_GZ ${S3NORM_DOCUMENTS_DIR}/s3norm.1.gz ${S3NORM_DOCUMENTS_DIR}/s3norm-map.1.gz)
set(S3NORM_CHANGELOG_GZ ${S3NORM_DOCUMENTS_DIR}/changelog.gz)
foreach(program IN ITEMS s3norm s3norm-map)
  s3norm_document(${S3NORM_DOCUMENTS_DIR}/${program}.1.gz ${PROJECT_SOURCE_DIR}/doc/${program}.1
                  ${S3NORM_GZIP} -9n -c)
endforeach()
# A native package's changelog.gz is read as a Debian changelog, so it gets the releases of
# CHANGELOG.md in that form.
set(debian_changelog ${S3NORM_DOCUMENTS_DIR}/changelog)
add_custom_command(OUTPUT ${debian_changelog}
                   COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md
                           -DOUTPUT=${debian_changelog} -DPACKAGE=${PROJECT_NAME}
                           -DMAINTAINER=${S3NORM_MAINTAINER}
                           -P ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.cmake
                   DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md
                           ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.cmake VERBATIM)
s3norm_document(${S3NORM_CHANGELOG_GZ} ${debian_changelog} ${S3NORM_GZIP} -9n -c)

# The license in Debian's machine-readable copyright format, which Debian calls the MIT license
# Expat: the copyright holders from LICENSE, then its text indented, blank lines as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(license_text "")
set(holders "")
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.+)$")
    set(holders "${CMAKE_MATCH_1}")
  elseif(holders AND NOT (line STREQUAL "" AND license_text STREQUAL ""))
    if(line STREQUAL "")
      string(APPEND license_text "\n .")
    else()
      string(APPEND license_text "\n ${line}")
    endif()
  endif()
endforeach()
if(NOT holders)
  message(FATAL_ERROR "LICENSE names no copyright holder in a line 'Copyright (c) ...'")
endif()
set(S3NORM_COPYRIGHT_FILE ${S3NORM_DOCUMENTS_DIR}/copyright)
file(WRITE ${S3NORM_COPYRIGHT_FILE}.new
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${PROJECT_NAME}\n"
     "\n"
     "Files: *\n"
     "Copyright: ${holders}\n"
     "License: Expat${license_text}\n")
# Only a change of the text touches the file, so that an unchanged one builds nothing again.
configure_file(${S3NORM_COPYRIGHT_FILE}.new ${S3NORM_COPYRIGHT_FILE} COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

add_custom_target(documents ALL DEPENDS ${S3NORM_MAN_GZ} ${S3NORM_CHANGELOG_GZ})

# With --strip, also drops the .comment section of the program installed at PATH (relative to
# the prefix), which holds only the compilers' version strings; COMPONENT names the install
# component, "" the default one.
function(s3norm_install_strip_notes path component)
  set(options)
  if(component)
    set(options COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${path}\"
                      RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR \"removing the .comment section of ${path} failed\")
      endif()
    endif()" ${options})
endfunction()
