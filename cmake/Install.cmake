# Installing: `cmake --install build` puts every built plug-in format where hosts look, the tools
# beside the standalone applications, and a stand-in library where the plug-ins look for one.
#
#   for the installing user (the default):  VST3 in ~/.vst3, LV2 in ~/.lv2, the standalone
#       applications and the tools in ~/.local/bin, the licence in ~/.local/share/doc/kestrune,
#       the stand-in library in the user's music folder (~/Music/Kestrune, or XDG_MUSIC_DIR's)
#   under a prefix (--prefix /usr/local):  PREFIX/lib/vst3, PREFIX/lib/lv2, PREFIX/bin,
#       PREFIX/share/doc/kestrune, the stand-in library in PREFIX/share/Kestrune (found by the
#       plug-ins when PREFIX/share is one of XDG_DATA_DIRS, as /usr/local/share and /usr/share are)
#
# Everything is decided when installing, not when configuring: `~` is the HOME of whoever runs
# `cmake --install`, so a build configured as root and installed by a user lands in the user's
# folders, and `cmake --install build --prefix /usr/local` gives the system folders without
# configuring again. DESTDIR is honoured.
#
# The stand-in library is the demo library and the stand-in guitar bank, written by the built
# kestrune-demo (about 250 MB, half a minute). It is never written over a library that is there:
# a folder holding amps/ or cabs/ keeps them, a guitar/egfxset folder is kept. Configure with
# -DKESTRUNE_INSTALL_LIBRARY=OFF to install without it; it can be made later with
# `kestrune-demo library DIR` and `kestrune-demo guitar DIR`.
#
# Include this file after every plug-in target is defined: a plug-in joins by adding its name to
# KESTRUNE_INSTALLED_PLUGINS, and only the formats that exist as targets (<name>_VST3, <name>_LV2,
# <name>_Standalone) are installed.

if(KESTRUNE_NAM_ONLY)
  return()
endif()

list(APPEND KESTRUNE_INSTALLED_PLUGINS Kestrune KestruneGuitar)
list(REMOVE_DUPLICATES KESTRUNE_INSTALLED_PLUGINS)
set(KESTRUNE_INSTALLED_TOOLS kestrune-render kestrune-model kestrune-demo)

# The default prefix, $HOME/.local, is set in CMakeLists.txt before anything else can stop the
# first configuration.
option(KESTRUNE_INSTALL_LIBRARY "Install the stand-in library (demo captures and cabinets, the stand-in guitar bank)" ON)

# First of all install rules: resolve the prefix and choose every folder.
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "$HOME/.local")
    if("$ENV{HOME}" STREQUAL "" OR NOT IS_ABSOLUTE "$ENV{HOME}")
      message(FATAL_ERROR "Installing for one user needs HOME set to that user's home folder; "
                          "or install under a prefix: cmake --install <build folder> --prefix /usr/local")
    endif()
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local")
  endif()

  if(NOT "$ENV{HOME}" STREQUAL "" AND CMAKE_INSTALL_PREFIX STREQUAL "$ENV{HOME}/.local")
    set(KESTRUNE_VST3_DIR "$ENV{HOME}/.vst3")
    set(KESTRUNE_LV2_DIR "$ENV{HOME}/.lv2")

    # The music folder as the plug-ins find it: XDG_MUSIC_DIR of user-dirs.dirs (the last
    # assignment, $HOME expanded), else ~/Music.
    set(music "$ENV{HOME}/Music")
    set(config "$ENV{XDG_CONFIG_HOME}")
    if(NOT IS_ABSOLUTE "${config}")
      set(config "$ENV{HOME}/.config")
    endif()
    if(EXISTS "${config}/user-dirs.dirs")
      file(STRINGS "${config}/user-dirs.dirs" lines REGEX "^[ \t]*XDG_MUSIC_DIR[ \t]*=")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*XDG_MUSIC_DIR[ \t]*=[ \t]*\"?([^\"]*)\"?[ \t]*$" "\\1" value "${line}")
        if(value STREQUAL "$HOME")
          set(value "$ENV{HOME}")
        elseif(value MATCHES "^\\$HOME/")
          string(REGEX REPLACE "^\\$HOME/" "$ENV{HOME}/" value "${value}")
        endif()
        if(IS_ABSOLUTE "${value}")
          set(music "${value}")
        endif()
      endforeach()
    endif()
    set(KESTRUNE_LIBRARY_DIR "${music}/Kestrune")
  else()
    set(KESTRUNE_VST3_DIR "${CMAKE_INSTALL_PREFIX}/lib/vst3")
    set(KESTRUNE_LV2_DIR "${CMAKE_INSTALL_PREFIX}/lib/lv2")
    set(KESTRUNE_LIBRARY_DIR "${CMAKE_INSTALL_PREFIX}/share/Kestrune")
  endif()
  set(KESTRUNE_BIN_DIR "${CMAKE_INSTALL_PREFIX}/bin")
]])

# _kestrune_install_built(<target> <artefact> <destination> <PROGRAM|DIRECTORY>)
#   Installs a built file or bundle; a bundle is replaced as a whole, so no file of an older build
#   stays inside it.
function(_kestrune_install_built target artefact destination type)
  install(CODE "
    if(NOT EXISTS \"${artefact}\")
      message(FATAL_ERROR \"${target} is not built (${artefact}); build it first: cmake --build <build folder>\")
    endif()
    get_filename_component(name \"${artefact}\" NAME)
    if(\"${type}\" STREQUAL \"DIRECTORY\")
      file(REMOVE_RECURSE \"\$ENV{DESTDIR}${destination}/\${name}\")
    endif()
    file(INSTALL DESTINATION \"${destination}\" TYPE ${type} FILES \"${artefact}\" USE_SOURCE_PERMISSIONS)
  ")
endfunction()

foreach(plugin IN LISTS KESTRUNE_INSTALLED_PLUGINS)
  foreach(format VST3 LV2 Standalone)
    set(target ${plugin}_${format})
    if(NOT TARGET ${target})
      continue()
    endif()
    set(artefact "$<GENEX_EVAL:$<TARGET_PROPERTY:${target},JUCE_PLUGIN_ARTEFACT_FILE>>")
    if(format STREQUAL "Standalone")
      _kestrune_install_built(${target} "${artefact}" "\${KESTRUNE_BIN_DIR}" PROGRAM)
    else()
      _kestrune_install_built(${target} "${artefact}" "\${KESTRUNE_${format}_DIR}" DIRECTORY)
    endif()
  endforeach()
endforeach()

foreach(tool IN LISTS KESTRUNE_INSTALLED_TOOLS)
  _kestrune_install_built(${tool} "$<TARGET_FILE:${tool}>" "\${KESTRUNE_BIN_DIR}" PROGRAM)
endforeach()

install(CODE "file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/doc/kestrune\" TYPE FILE FILES \"${PROJECT_SOURCE_DIR}/LICENSE\")")

if(KESTRUNE_INSTALL_LIBRARY)
  install(CODE "set(KESTRUNE_DEMO_TOOL \"$<TARGET_FILE:kestrune-demo>\")")
  install(CODE [[
    # What the plug-ins would already find there is the user's own and is left as it is; otherwise
    # kestrune-demo writes the part (`command`: "library" or "guitar").
    function(kestrune_write_stand_in what command)
      if(ARGN)
        message(STATUS "Kept the ${what} in ${library}")
        return()
      endif()
      message(STATUS "Writing the stand-in ${what} into ${library}")
      execute_process(COMMAND "${KESTRUNE_DEMO_TOOL}" ${command} "${library}" RESULT_VARIABLE result
                      OUTPUT_VARIABLE output ERROR_VARIABLE output)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR "Could not write the stand-in ${what} into ${library}:\n${output}")
      endif()
    endfunction()

    set(library "$ENV{DESTDIR}${KESTRUNE_LIBRARY_DIR}")
    set(kept_library "")
    if(IS_DIRECTORY "${library}/amps" OR IS_DIRECTORY "${library}/cabs")
      set(kept_library kept)
    endif()
    set(kept_bank "")
    if(IS_DIRECTORY "${library}/guitar/egfxset")
      set(kept_bank kept)
    endif()
    kestrune_write_stand_in("library" library ${kept_library})
    kestrune_write_stand_in("guitar sample bank" guitar ${kept_bank})
  ]])
endif()

# Last of all install rules. CMake ends an install by writing the list of installed files,
# install_manifest.txt, into the build folder; a user installing a build that another user (root)
# configured may not write there, and the install would fail after every file had landed. Then
# the list is left out, with a word, and the folder keeps its permissions.
install(CODE "set(KESTRUNE_BUILD_DIR \"${CMAKE_BINARY_DIR}\")")
install(CODE [[
  execute_process(COMMAND test -w "${KESTRUNE_BUILD_DIR}" RESULT_VARIABLE not_writable)
  if(NOT not_writable EQUAL 0)
    function(file)
      if(ARGV0 STREQUAL "WRITE" AND ARGV1 MATCHES "/install_manifest[^/]*\\.txt$")
        message(STATUS "Installed; the list of installed files (install_manifest.txt) is not written: "
                       "${KESTRUNE_BUILD_DIR} is not yours to write in")
        return()
      endif()
      _file(${ARGV})
    endfunction()
  endif()
]])
