# The plug-ins' standalone applications use our own application class (plugin/standalone/StandaloneApp.cpp): it
# refuses to start without a display instead of crashing, answers --help and --version, and moves
# a settings file the framework could not read safely aside instead of hanging on it. It
# lives in plugin/standalone/ because every file directly in plugin/ is compiled into each plug-in layer consumer.
# Include after every plug-in target is defined; each <name>_Standalone target there is set up.

if(KESTRUNE_NAM_ONLY)
  return()
endif()

foreach(plugin IN ITEMS Kestrune KestruneGuitar)
  if(NOT TARGET ${plugin}_Standalone)
    continue()
  endif()
  target_sources(${plugin}_Standalone PRIVATE ${PROJECT_SOURCE_DIR}/plugin/standalone/StandaloneApp.cpp)
  target_compile_definitions(${plugin}_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
  if(UNIX AND NOT APPLE)
    find_package(X11 REQUIRED)
    target_link_libraries(${plugin}_Standalone PRIVATE X11::X11)
  endif()
endforeach()
