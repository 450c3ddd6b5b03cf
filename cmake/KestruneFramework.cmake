# The framework's modules, compiled once per build configuration.
#
# kestrune_juce is a static library of every module our console programs, tests and benches use;
# they link it and compile no module themselves. The plug-ins cannot: the framework's plug-in CMake
# compiles the modules into each plug-in with its own plug-in macros. Code shared by both (the
# effect, the shared library) therefore compiles against kestrune_juce_headers: the modules'
# include paths and the configuration both kinds of binary agree on, without module sources.
#
# Everything linked into one binary must see the same configuration macros: the JUCE_* settings of
# kestrune_juce_settings go to every framework compile, plug-in or not. The few macros that only
# console programs set (standalone application, plug-in hosting for kestrune-render) change no
# declaration the shared code uses, and reach console programs only.

add_library(kestrune_juce STATIC)
kestrune_framework_sanitizer_exceptions(kestrune_juce)
target_link_libraries(kestrune_juce
  PRIVATE
    juce::juce_audio_utils
    juce::juce_dsp
  PUBLIC
    kestrune_juce_settings
    juce::juce_recommended_config_flags)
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
