# Windows resources of a program: the project's icon, a version resource
# (version, description, licence) and a manifest (per-monitor DPI
# awareness, UTF-8 as the active code page, common controls version 6).
#
#   jex_windows_resources(TARGET DESCRIPTION COMMENTS [LICENCE text])
#
# DESCRIPTION is the short name Windows shows for the program, COMMENTS
# the fuller description; LICENCE defaults to the project's own. Does
# nothing on other systems or for a target that does not exist.
set(JEX_WINDOWS_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/windows)
if(WIN32)
  enable_language(RC)
endif()

function(jex_windows_resources target description comments)
  if(NOT WIN32 OR NOT TARGET ${target})
    return()
  endif()
  set(licence "Copyright (c) 2026 The JEX engine developers. BSD 2-Clause licence (LICENSE).")
  if(ARGC GREATER 3)
    set(licence "${ARGV3}")
  endif()
  set(name ${target})
  set(icon ${JEX_WINDOWS_RESOURCE_DIR}/jex.ico)
  set(version4 "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  string(REPLACE "." "," version_commas "${version4}")
  set(out ${CMAKE_BINARY_DIR}/windows_resources/${target})
  set(manifest ${out}/${target}.manifest)
  configure_file(${JEX_WINDOWS_RESOURCE_DIR}/program.manifest.in ${manifest} @ONLY)
  configure_file(${JEX_WINDOWS_RESOURCE_DIR}/program.rc.in ${out}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${out}/${target}.rc)
  set_property(SOURCE ${out}/${target}.rc TARGET_DIRECTORY ${target} APPEND PROPERTY
    OBJECT_DEPENDS ${icon} ${manifest})
endfunction()
