# The framework's modules, each unit compiled once per build configuration.
#
# A module's units are compiled where the settings they read are known, and only there:
#
#   kestrune_juce_common  the units that read no setting of the binary they go into (core, events,
#                         data structures, graphics, audio basics and formats, DSP, the extra GUI):
#                         every binary gets these same objects
#   kestrune_juce         what console programs, tests and benches link: the common objects, plus
#                         the audio processors and utilities built to host plug-ins (kestrune-render
#                         hosts the plug-ins), the GUI basics and the audio devices
#   kestrune_juce_plugin  the audio processors and utilities as both plug-ins build them (their
#                         plug-in formats, no hosting)
#   each plug-in          the GUI basics and the audio devices, which read the plug-in's own name
#                         (the accessible application name, the JACK client name):
#                         kestrune_plugin_framework(<plug-in>)
#
# The module targets (juce::juce_core, ...) keep their include paths, settings and system libraries
# for whatever links them, but no longer carry their units: linking one compiles nothing.
#
# Code shared by both kinds of binary (the effect, the shared library) compiles against
# kestrune_juce_headers: the modules' include paths and the configuration both kinds agree on.
# Everything linked into one binary must see the same configuration macros: the JUCE_* settings of
# kestrune_juce_settings go to every framework compile, plug-in or not. The few macros that only
# console programs set (standalone application, plug-in hosting) change no declaration the shared
# code uses, and reach console programs only.

# The module groups and their units come from cmake/JuceInternals.cmake, which takes the units off
# the module targets.

# Settings every framework target of ours shares.
add_library(kestrune_juce_settings INTERFACE)
target_compile_definitions(kestrune_juce_settings INTERFACE
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
target_link_libraries(kestrune_juce_settings INTERFACE kestrune_juce_system_libs)

# _kestrune_framework_units(<target> <modules...>)
#   Compiles the modules' units into the target, with the modules' usage requirements.
function(_kestrune_framework_units target)
  kestrune_juce_module_units(units ${ARGN})
  target_sources(${target} PRIVATE ${units})
  target_link_libraries(${target} PRIVATE
    juce::juce_audio_utils
    juce::juce_dsp
    kestrune_juce_settings
    juce::juce_recommended_config_flags)
  kestrune_framework_sanitizer_exceptions(${target})
endfunction()

# Hidden, as a plug-in's own symbols must be: two plug-ins in one host process must not bind to
# each other's framework.
add_library(kestrune_juce_common OBJECT)
_kestrune_framework_units(kestrune_juce_common ${KESTRUNE_JUCE_COMMON_MODULES})
set_target_properties(kestrune_juce_common PROPERTIES
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

add_library(kestrune_juce STATIC $<TARGET_OBJECTS:kestrune_juce_common>)
_kestrune_framework_units(kestrune_juce ${KESTRUNE_JUCE_KIND_MODULES} ${KESTRUNE_JUCE_NAMED_MODULES})
target_link_libraries(kestrune_juce PUBLIC kestrune_juce_settings juce::juce_recommended_config_flags)
target_compile_definitions(kestrune_juce PUBLIC
  JUCE_STANDALONE_APPLICATION=1
  JUCE_PLUGINHOST_VST3=1
  JUCE_PLUGINHOST_LV2=1
  JUCE_PLUGINHOST_AU=0
  JUCE_PLUGINHOST_LADSPA=0)
add_library(kestrune_juce_headers INTERFACE)
target_include_directories(kestrune_juce_headers INTERFACE
  $<TARGET_PROPERTY:kestrune_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrune_juce_headers INTERFACE
  "$<FILTER:$<TARGET_PROPERTY:kestrune_juce,COMPILE_DEFINITIONS>,EXCLUDE,^(JUCE_STANDALONE_APPLICATION|JUCE_PLUGINHOST_)>")
target_link_libraries(kestrune_juce_headers INTERFACE kestrune_juce_settings juce::juce_recommended_config_flags)

# Console programs get the headers' usage requirements through the library itself; its module
# dependencies stay private (link-only), so no consumer compiles a module again.
target_link_libraries(kestrune_juce INTERFACE kestrune_juce_headers)

# The plug-in settings these units read are the ones both plug-ins share: which formats are built
# (every plug-in builds KESTRUNE_PLUGIN_FORMATS), shared plug-in code, no ARA.
add_library(kestrune_juce_plugin OBJECT)
_kestrune_framework_units(kestrune_juce_plugin ${KESTRUNE_JUCE_KIND_MODULES})
set_target_properties(kestrune_juce_plugin PROPERTIES
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
set(_kestrune_plugin_kinds AAX AU AUv3 LV2 Standalone Unity VST VST3)
foreach(kind IN LISTS _kestrune_plugin_kinds)
  target_compile_definitions(kestrune_juce_plugin PRIVATE
    JucePlugin_Build_${kind}=$<IN_LIST:${kind},${KESTRUNE_PLUGIN_FORMATS}>)
endforeach()
target_compile_definitions(kestrune_juce_plugin PRIVATE
  JUCE_SHARED_CODE=1
  JUCE_STANDALONE_APPLICATION=JucePlugin_Build_Standalone
  JucePlugin_Enable_ARA=0)

# kestrune_plugin_framework(<plug-in>)
#   The framework for a plug-in's shared code target (from juce_add_plugin, built for
#   KESTRUNE_PLUGIN_FORMATS): the common and plug-in objects, and its own GUI basics and audio
#   devices.
function(kestrune_plugin_framework plugin)
  kestrune_juce_plugin_kind(${plugin} formats ara)
  if(NOT formats STREQUAL KESTRUNE_PLUGIN_FORMATS OR ara)
    message(FATAL_ERROR "${plugin}: the plug-ins share the framework's plug-in units, built for the "
                        "formats ${KESTRUNE_PLUGIN_FORMATS} without ARA")
  endif()
  _kestrune_framework_units(${plugin} ${KESTRUNE_JUCE_NAMED_MODULES})
  target_sources(${plugin} PRIVATE $<TARGET_OBJECTS:kestrune_juce_common> $<TARGET_OBJECTS:kestrune_juce_plugin>)
  foreach(format IN LISTS formats)
    kestrune_framework_sanitizer_exceptions(${plugin}_${format})
  endforeach()
endfunction()
