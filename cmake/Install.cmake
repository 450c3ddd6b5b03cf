# Installing the plug-ins: `cmake --install build` puts every built plug-in format where hosts look.
#
#   per user (the default prefix, ~/.local):  VST3 in ~/.vst3, LV2 in ~/.lv2, standalone in ~/.local/bin
#   any other prefix (e.g. --prefix /usr/local): PREFIX/lib/vst3, PREFIX/lib/lv2, PREFIX/bin
#   and the licence in PREFIX/share/doc/kestrune (~/.local/share/doc/kestrune for one user)
#
# The choice is made when installing, so `cmake --install build --prefix /usr/local` gives the system
# folders without configuring again. DESTDIR is honoured. Include this file after every plug-in
# target is defined: a plug-in joins by adding its name to KESTRUNE_INSTALLED_PLUGINS, and only the
# formats that exist as targets (<name>_VST3, <name>_LV2, <name>_Standalone) are installed.

if(KESTRUNE_NAM_ONLY)
  return()
endif()

list(APPEND KESTRUNE_INSTALLED_PLUGINS Kestrune KestruneGuitar)
list(REMOVE_DUPLICATES KESTRUNE_INSTALLED_PLUGINS)

# The per-user prefix unless one was given when configuring.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH
      "Install prefix: ~/.local installs for one user (plug-ins in ~/.vst3 and ~/.lv2)" FORCE)
endif()

install(CODE [[
  if(DEFINED ENV{HOME} AND CMAKE_INSTALL_PREFIX STREQUAL "$ENV{HOME}/.local")
    set(KESTRUNE_VST3_DIR "$ENV{HOME}/.vst3")
    set(KESTRUNE_LV2_DIR "$ENV{HOME}/.lv2")
  else()
    set(KESTRUNE_VST3_DIR "${CMAKE_INSTALL_PREFIX}/lib/vst3")
    set(KESTRUNE_LV2_DIR "${CMAKE_INSTALL_PREFIX}/lib/lv2")
  endif()
  set(KESTRUNE_BIN_DIR "${CMAKE_INSTALL_PREFIX}/bin")
]])

foreach(plugin IN LISTS KESTRUNE_INSTALLED_PLUGINS)
  foreach(format VST3 LV2 Standalone)
    set(target ${plugin}_${format})
    if(NOT TARGET ${target})
      continue()
    endif()
    set(artefact "$<GENEX_EVAL:$<TARGET_PROPERTY:${target},JUCE_PLUGIN_ARTEFACT_FILE>>")
    if(format STREQUAL "Standalone")
      set(destination "\${KESTRUNE_BIN_DIR}")
      set(type PROGRAM)
    else()
      set(destination "\${KESTRUNE_${format}_DIR}")
      set(type DIRECTORY)
    endif()
    # A bundle is replaced as a whole, so no file of an older build stays inside it.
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
  endforeach()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/kestrune)
