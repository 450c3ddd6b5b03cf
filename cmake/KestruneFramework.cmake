# The framework's modules, each unit compiled once per build configuration, into one static library
# that every binary links: the console programs, the tests and benches, and both plug-ins.
#
# One compile serves them all because every framework compile of the build, ours and the plug-ins'
# format wrappers alike, sees the one configuration of kestrune_juce_settings:
#
#   - Plug-in hosting (VST3 and LV2) is on everywhere. kestrune-render hosts the plug-ins, and the
#     hosting shares its units with the audio processor itself; in a plug-in it is linked but never
#     run, and the VST3 wrapper then uses the hosting's copy of the VST3 SDK instead of its own.
#   - The units read nothing of a plug-in's own settings that differs between the binaries
#     (cmake/JuceInternals.cmake lists what they read), but for the binary's name: where a window's
#     accessible name is compiled in (macOS, Windows), each plug-in compiles the module that reads
#     it itself, and the JACK client's name (read only with JACK support on, which it is not) is
#     asked of the running application, whose standalone answers with the plug-in's name. On Linux
#     nothing is compiled twice.
#
# The module targets (juce::juce_core, ...) keep their include paths, settings and system libraries
# for whatever links them, but no longer carry their units (JuceInternals.cmake): linking one
# compiles nothing. Code of ours that includes the framework compiles against kestrune_juce_headers.

# The one configuration of every framework compile.
add_library(kestrune_juce_settings INTERFACE)
target_compile_definitions(kestrune_juce_settings INTERFACE
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
  JUCE_PLUGINHOST_VST3=1
  JUCE_PLUGINHOST_LV2=1
  JUCE_PLUGINHOST_AU=0
  JUCE_PLUGINHOST_LADSPA=0)
target_link_libraries(kestrune_juce_settings INTERFACE kestrune_juce_system_libs)

# The modules' headers with that configuration.
add_library(kestrune_juce_headers INTERFACE)
target_link_libraries(kestrune_juce_headers INTERFACE
  juce::juce_audio_utils
  juce::juce_dsp
  kestrune_juce_settings
  juce::juce_recommended_config_flags)

# _kestrune_framework_units(<target> <modules...>)
#   Compiles the modules' units into the target.
function(_kestrune_framework_units target)
  kestrune_juce_module_units(units ${ARGN})
  target_sources(${target} PRIVATE ${units})
  target_link_libraries(${target} PRIVATE kestrune_juce_headers)
  kestrune_framework_sanitizer_exceptions(${target})
endfunction()

# Hidden, as a plug-in's own symbols must be: two plug-ins in one host process must not bind to
# each other's framework.
add_library(kestrune_juce STATIC)
_kestrune_framework_units(kestrune_juce ${KESTRUNE_JUCE_MODULES})
set_target_properties(kestrune_juce PROPERTIES
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_compile_definitions(kestrune_juce PRIVATE "${KESTRUNE_JUCE_JACK_CLIENT_NAME}")
target_link_libraries(kestrune_juce INTERFACE kestrune_juce_headers)

# kestrune_plugin_framework(<plug-in>)
#   The framework for a plug-in's shared code target (from juce_add_plugin): the library above
#   (juce_add_plugin hands the configuration on to the plug-in's format wrappers).
function(kestrune_plugin_framework plugin)
  kestrune_juce_plugin_kind(${plugin} formats ara)
  if(ara)
    message(FATAL_ERROR "${plugin}: the framework is compiled once for every binary, without ARA")
  endif()
  target_link_libraries(${plugin} PRIVATE kestrune_juce)
  if(KESTRUNE_JUCE_NAMED_MODULES)
    _kestrune_framework_units(${plugin} ${KESTRUNE_JUCE_NAMED_MODULES})
  endif()
  # The shared code target and the format wrappers compile only the framework's sources.
  kestrune_framework_sanitizer_exceptions(${plugin})
  foreach(format IN LISTS formats)
    kestrune_framework_sanitizer_exceptions(${plugin}_${format})
  endforeach()
endfunction()
