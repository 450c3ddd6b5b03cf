# Debian's JUCE modules leave out their bundled codecs and image libraries; link the system ones.
pkg_check_modules(KESTRUNE_SYSLIBS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

add_library(kestrune_juce_system_libs INTERFACE)
target_link_libraries(kestrune_juce_system_libs INTERFACE PkgConfig::KESTRUNE_SYSLIBS)

# The XML parser the shared library reads outside bytes with (ui/XmlReader), linked statically where
# the system has its static library, so that the plug-ins need no extra library on a user's system.
# Its symbols stay inside each binary: a host with a pugixml of its own never meets ours.
find_package(pugixml CONFIG REQUIRED)
add_library(kestrune_pugixml INTERFACE)
if(TARGET pugixml::static AND NOT APPLE)
  # A flag among the libraries: it reaches the final link through the plug-ins' static code library,
  # where link options would not.
  target_link_libraries(kestrune_pugixml INTERFACE pugixml::static -Wl,--exclude-libs,libpugixml.a)
else()
  target_link_libraries(kestrune_pugixml INTERFACE pugixml::pugixml)
endif()

# Settings every JUCE target of ours shares.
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
