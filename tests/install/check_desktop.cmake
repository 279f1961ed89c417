# Installs the project into a scratch prefix and checks what a desktop and a
# manual take from it:
#   - the movie file type: a well-formed shared-mime-info package that, put
#     in a database of its own, types a movie made by jexdemo as the type it
#     declares by its name and by its content alone, and nothing else;
#   - jexplay's menu entry: valid, starting an installed program, for the
#     type the package declares, with an icon at every size it is drawn at
#     (48 x 48 among them, the size every icon theme needs) and, if scalable,
#     as a square SVG picture;
#   - a manual page for every installed program, which man renders without
#     a warning; a tool's page is made from its --help, which must begin with
#     a one-line usage, a blank line and what the tool does.
# A check whose program this machine lacks is left out and the test is
# reported skipped (HELP2MAN: empty when the build made no tools' pages).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "install failed")
endif()
set(skipped)

# Runs a command that must succeed without a word on stderr; its standard
# output goes to out_var.
function(run_clean out_var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result OR NOT err STREQUAL "")
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${result}):\n${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# --- The movie file type ---------------------------------------------------
set(xml ${prefix}/share/mime/packages/jex.xml)
if(NOT EXISTS ${xml})
  message(FATAL_ERROR "the movie file type is not installed")
endif()
file(READ ${xml} xml_text)
if(NOT xml_text MATCHES "<mime-type type=\"([^\"]+)\"")
  message(FATAL_ERROR "${xml} declares no type")
endif()
set(movie_type ${CMAKE_MATCH_1})
find_program(XMLLINT xmllint)
find_program(UPDATE_MIME update-mime-database)
find_program(GIO gio)
if(XMLLINT)
  run_clean(ignored ${XMLLINT} --noout ${xml})
else()
  list(APPEND skipped xmllint)
endif()
if(UPDATE_MIME AND GIO AND JEXDEMO)
  set(data ${WORK}/data)
  # The database is this one alone, read without any desktop's services.
  set(ENV{XDG_DATA_HOME} ${data})
  set(ENV{XDG_DATA_DIRS} ${data})
  set(ENV{GIO_USE_VFS} local)
  file(COPY ${xml} DESTINATION ${data}/mime/packages)
  run_clean(ignored ${UPDATE_MIME} ${data}/mime)
  execute_process(COMMAND ${JEXDEMO} ${WORK}/movie.jex RESULT_VARIABLE result OUTPUT_QUIET)
  if(result)
    message(FATAL_ERROR "jexdemo failed: ${result}")
  endif()
  file(COPY_FILE ${WORK}/movie.jex ${WORK}/movie.dat)
  file(WRITE ${WORK}/text.dat "not a movie\n")
  # The signature with its last byte, a zero, changed.
  file(READ ${WORK}/movie.jex head LIMIT 19 HEX)
  string(REGEX MATCHALL ".." head "${head}")
  file(WRITE ${WORK}/cut.dat "")
  foreach(byte ${head})
    math(EXPR byte "0x${byte}")
    string(ASCII ${byte} byte)
    file(APPEND ${WORK}/cut.dat "${byte}")
  endforeach()
  file(APPEND ${WORK}/cut.dat "x")
  # file | its type is the movie type
  set(cases
    movie.jex 1 # by its name
    movie.dat 1 # by its content
    text.dat 0
    cut.dat 0)  # all but the signature's last byte
  while(cases)
    list(POP_FRONT cases file expected)
    run_clean(info ${GIO} info -a standard::content-type ${WORK}/${file})
    string(REGEX MATCH "content-type: ([^\n]*)" ignored "${info}")
    set(type "${CMAKE_MATCH_1}")
    if(expected AND NOT type STREQUAL movie_type)
      message(FATAL_ERROR "${file} is typed ${type}, not ${movie_type}")
    elseif(NOT expected AND type STREQUAL movie_type)
      message(FATAL_ERROR "${file}, not a movie, is typed ${type}")
    endif()
  endwhile()
else()
  list(APPEND skipped "update-mime-database, gio (or jexdemo)")
endif()

# --- jexplay's menu entry and icon ----------------------------------------
if(EXISTS ${prefix}/bin/jexplay)
  set(entry ${prefix}/share/applications/jexplay.desktop)
  if(NOT EXISTS ${entry})
    message(FATAL_ERROR "jexplay's menu entry is not installed")
  endif()
  find_program(DESKTOP_VALIDATE desktop-file-validate)
  if(DESKTOP_VALIDATE)
    run_clean(out ${DESKTOP_VALIDATE} ${entry})
    if(NOT out STREQUAL "")
      message(FATAL_ERROR "desktop-file-validate ${entry}:\n${out}")
    endif()
  else()
    list(APPEND skipped desktop-file-validate)
  endif()
  file(STRINGS ${entry} exec REGEX "^Exec=")
  file(STRINGS ${entry} mime_types REGEX "^MimeType=")
  file(STRINGS ${entry} icon REGEX "^Icon=")
  string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" exec "${exec}")
  if(NOT EXISTS ${prefix}/bin/${exec})
    message(FATAL_ERROR "the menu entry starts ${exec}, which is not installed")
  endif()
  string(REGEX REPLACE "^MimeType=" "" mime_types "${mime_types}")
  string(REPLACE "\\;" ";" mime_types "${mime_types}")
  if(NOT "${movie_type}" IN_LIST mime_types)
    message(FATAL_ERROR "the menu entry does not open ${movie_type} (only ${mime_types})")
  endif()
  string(REGEX REPLACE "^Icon=" "" icon "${icon}")
  file(GLOB icons RELATIVE ${prefix}/share/icons/hicolor
       ${prefix}/share/icons/hicolor/*/apps/${icon}.png)
  if(NOT "48x48/apps/${icon}.png" IN_LIST icons)
    message(FATAL_ERROR "no 48 x 48 icon ${icon} (only: ${icons})")
  endif()
  # Every picture is a PNG file of its folder's size.
  foreach(picture ${icons})
    file(READ ${prefix}/share/icons/hicolor/${picture} png LIMIT 24 HEX)
    string(SUBSTRING "${png}" 32 8 width)
    string(SUBSTRING "${png}" 40 8 height)
    math(EXPR width "0x${width}")
    math(EXPR height "0x${height}")
    if(NOT png MATCHES "^89504e470d0a1a0a" OR NOT picture MATCHES "^${width}x${height}/")
      message(FATAL_ERROR "${picture} is not a ${width} x ${height} PNG picture")
    endif()
  endforeach()
  # The scalable picture, if any, is a well-formed SVG document.
  set(scalable ${prefix}/share/icons/hicolor/scalable/apps/${icon}.svg)
  if(EXISTS ${scalable} AND XMLLINT)
    run_clean(ignored ${XMLLINT} --noout ${scalable})
    file(READ ${scalable} svg_text)
    if(NOT svg_text MATCHES "<svg [^>]*viewBox=\"0 0 ([0-9.]+) ([0-9.]+)\""
       OR NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
      message(FATAL_ERROR "${scalable} is not a square SVG picture")
    endif()
  endif()
endif()

# --- Manual pages ----------------------------------------------------------
find_program(MAN man)
file(GLOB programs RELATIVE ${prefix}/bin ${prefix}/bin/*)
set(ENV{MANWIDTH} 80)
set(ENV{LC_ALL} C.UTF-8)  # man warns of a locale the machine lacks
foreach(program ${programs})
  set(page ${prefix}/share/man/man1/${program}.1)
  if(NOT program STREQUAL "MoviePlayer")
    if(NOT HELP2MAN)
      list(APPEND skipped help2man)
      continue()
    endif()
    run_clean(help ${prefix}/bin/${program} --help)
    if(NOT help MATCHES "^Usage: ${program} [^\n]+\n\n[^ \n][^\n]*\n")
      message(FATAL_ERROR "${program} --help does not start with a one-line usage, "
                          "a blank line and what it does:\n${help}")
    endif()
  endif()
  if(NOT EXISTS ${page})
    message(FATAL_ERROR "${program} has no manual page")
  endif()
  if(MAN)
    run_clean(text ${MAN} -l --warnings ${page})
    if(NOT text MATCHES "NAME\n +${program} +- ")
      message(FATAL_ERROR "the manual page of ${program} does not name it:\n${text}")
    endif()
  else()
    list(APPEND skipped man)
  endif()
endforeach()

if(skipped)
  list(REMOVE_DUPLICATES skipped)
  list(JOIN skipped "; " skipped)
  message("skipped: not installed here: ${skipped}")
endif()
