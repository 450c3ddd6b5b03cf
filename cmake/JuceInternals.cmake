# Every tie of the build to the framework's internals, for the framework versions it knows.
#
# The rest of the build uses the framework's documented CMake API (juce_add_plugin, the juce::
# module targets, JUCE_PLUGIN_ARTEFACT_FILE). What it needs beyond that lives here, and only here:
#
#   - which modules make up the framework we compile, and which of a binary's own settings their
#     units read (KestruneFramework.cmake compiles them once for every binary);
#   - each module's list of compiled units, and taking them off the module targets;
#   - the properties juce_add_plugin leaves on a plug-in's shared code target;
#   - the system libraries Debian's modules need in place of the codecs they leave out;
#   - our patches of the framework's plug-in client, each for the versions that have its fault.
#
# Known versions (each configured, built and tested with both plug-ins):
#
#   7.0.5            Debian 12's juce-modules-source (the default here)
#   8.0.9 - 8.0.12   the JUCE project's releases, installed to a prefix with the framework's own
#                    CMake and found through CMAKE_PREFIX_PATH
#
# Any other version stops the configuration: these ties are what changes between releases, so a
# new one is added here once the plug-ins and the tests pass against it.
#
# Patches (cmake/patches/<folder>/, applied to a copy of the plug-in client in the build folder):
#
#   vst3-chunk-bounds  (7.0.5, 8.0.9 - 8.0.12) The VST3 wrapper trusts the private-data size stored
#                      at the end of a state chunk and parses memory outside the chunk when it is
#                      damaged (bit flips in a saved project crash the host on load). The size is
#                      now used only when it fits inside the chunk, the trailer is compared as
#                      bytes, and the private data (a tiny ASCII tree) is ignored when it is
#                      anything else. The wrapper moved to the client's top-level unit in 8.0, so
#                      the same change has one patch per layout.
#   lv2-scale-points   (7.0.5) The LV2 writer publishes a stepped parameter's range and default in
#                      the parameter's own units but its scale points in 0..1, and the wrapper reads
#                      what a host sends in the parameter's own units: a host's choice control then
#                      selects another choice than the one it shows. The scale points are now in
#                      the parameter's own units. The 8.0 writer maps them into the range itself.
#
# Include right after find_package(JUCE).

set(_kestrune_juce_version "${JUCE_VERSION}")

# Per version: the folder of its patches, the patches, the modules beside the usual ones, and
# whether the system's codecs stand in for the bundled ones.
if(_kestrune_juce_version VERSION_EQUAL 7.0.5)
  set(_kestrune_juce_patches 7.0.5/vst3-chunk-bounds.patch 7.0.5/lv2-scale-points.patch)
  set(_kestrune_juce_extra_modules)
  set(_kestrune_juce_without_codecs ON)
elseif(_kestrune_juce_version VERSION_GREATER_EQUAL 8.0.9 AND _kestrune_juce_version VERSION_LESS_EQUAL 8.0.12)
  set(_kestrune_juce_patches 8.0/vst3-chunk-bounds.patch)
  # 8.0.11 moved the processors' headless half (plug-in hosting among it) into a module of its own.
  set(_kestrune_juce_extra_modules)
  if(_kestrune_juce_version VERSION_GREATER_EQUAL 8.0.11)
    set(_kestrune_juce_extra_modules juce_audio_processors_headless)
  endif()
  set(_kestrune_juce_without_codecs OFF)
else()
  message(FATAL_ERROR
    "JUCE ${_kestrune_juce_version} (found in ${JUCE_DIR}) is not a version this build knows. Known: 7.0.5 "
    "(Debian 12's juce-modules-source) and 8.0.9 to 8.0.12 (the JUCE project's releases, installed to a "
    "prefix and given with -DCMAKE_PREFIX_PATH=<prefix>). The build reaches into the framework's internals "
    "(cmake/JuceInternals.cmake); a new version is added there once both plug-ins and the tests pass with it.")
endif()
message(STATUS "JUCE ${_kestrune_juce_version} from ${JUCE_MODULES_DIR}")

# The modules we compile. Their units are compiled once, with one configuration, for every binary
# (KestruneFramework.cmake); of a binary's own settings (JucePlugin_*) they read only these, in the
# versions above:
#   JucePlugin_Name              the accessible name of a window on macOS and Windows
#                                (juce_gui_basics), and the JACK client's name (juce_audio_devices,
#                                with JUCE_JACK on, which it is not here, unless
#                                JUCE_JACK_CLIENT_NAME is given)
#   JucePlugin_Enable_ARA        ARA support, in the headers too (the plug-ins have none)
#   JucePlugin_Build_AU          a debug assertion on parameter version hints
#   JucePlugin_Build_AAX, _Unity, _Standalone, JucePlugin_Enable_IAA
#                                formats we do not build, and the splash screen (turned off)
set(KESTRUNE_JUCE_MODULES juce_core juce_events juce_data_structures juce_graphics juce_audio_basics
                          juce_audio_formats juce_dsp juce_gui_basics juce_gui_extra juce_audio_devices
                          ${_kestrune_juce_extra_modules} juce_audio_processors juce_audio_utils)
# The module that reads the plug-in's name where that name is compiled into what a user meets: the
# accessible name of the plug-in's window, on the platforms with a native accessibility layer.
set(KESTRUNE_JUCE_NAMED_MODULES)
if(APPLE OR WIN32)
  set(KESTRUNE_JUCE_NAMED_MODULES juce_gui_basics)
endif()
# The JACK client's name, should JACK support be turned on (JUCE_JACK): asked of the running
# application instead of compiled in, and a plug-in's standalone application answers with the
# plug-in's name.
set(KESTRUNE_JUCE_JACK_CLIENT_NAME
    "JUCE_JACK_CLIENT_NAME=(juce::JUCEApplicationBase::getInstance() != nullptr ? juce::JUCEApplicationBase::getInstance()->getApplicationName() : juce::String (\"JUCEJack\")).toRawUTF8()")

# The module targets carry their units as interface sources, which would compile them again in
# every target linking them; ours are compiled once, by KestruneFramework.cmake.
foreach(_module IN LISTS KESTRUNE_JUCE_MODULES)
  if(NOT TARGET ${_module})
    message(FATAL_ERROR "JUCE ${_kestrune_juce_version} has no module target ${_module}")
  endif()
  set_target_properties(${_module} PROPERTIES INTERFACE_SOURCES "")
endforeach()

# kestrune_juce_module_units(<out> <modules...>)
#   The compiled units of the modules.
function(kestrune_juce_module_units out)
  set(units)
  foreach(module IN LISTS ARGN)
    get_target_property(module_units ${module} INTERFACE_JUCE_MODULE_SOURCES)
    list(APPEND units ${module_units})
  endforeach()
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# kestrune_juce_plugin_kind(<plug-in> <out_formats> <out_ara>)
#   The formats juce_add_plugin built the plug-in's shared code for, and whether it is an ARA effect.
function(kestrune_juce_plugin_kind plugin out_formats out_ara)
  get_target_property(formats ${plugin} JUCE_FORMATS)
  get_target_property(ara ${plugin} JUCE_IS_ARA_EFFECT)
  set(${out_formats} ${formats} PARENT_SCOPE)
  set(${out_ara} ${ara} PARENT_SCOPE)
endfunction()

# Debian's modules leave out their bundled codecs and image libraries; the system ones stand in.
add_library(kestrune_juce_system_libs INTERFACE)
if(_kestrune_juce_without_codecs)
  pkg_check_modules(KESTRUNE_SYSLIBS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)
  target_link_libraries(kestrune_juce_system_libs INTERFACE PkgConfig::KESTRUNE_SYSLIBS)
endif()

# The patched plug-in client: the installed juce_audio_plugin_client module is mirrored into the
# build folder (files the patches change and the compiled units as copies, the rest as links), the
# version's patches are applied to the copies, and each plug-in format target of the framework is
# pointed at the mirror's sources instead of the installed ones. Nothing outside the build folder
# changes, and the rest of the framework is used as installed.
set(KESTRUNE_PATCHED_JUCE_DIR "${CMAKE_BINARY_DIR}/patched-juce")
set(_kestrune_client_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_kestrune_client_copy "${KESTRUNE_PATCHED_JUCE_DIR}/juce_audio_plugin_client")
list(TRANSFORM _kestrune_juce_patches PREPEND "${CMAKE_CURRENT_LIST_DIR}/patches/")

# The files the patches change ("+++ b/<path>" lines).
set(_kestrune_patched_files "")
foreach(_patch IN LISTS _kestrune_juce_patches)
  file(STRINGS "${_patch}" _lines REGEX "^\\+\\+\\+ b/")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^\\+\\+\\+ b/([^\t\r]*).*$" "\\1" _path "${_line}")
    list(APPEND _kestrune_patched_files "${_path}")
  endforeach()
endforeach()

# Redo the copy whenever a patch, the framework or the files it patches change (a stamp records
# what was applied).
set(_kestrune_patch_stamp "framework ${_kestrune_client_source} ${_kestrune_juce_version}\n")
foreach(_patch IN LISTS _kestrune_juce_patches)
  file(SHA256 "${_patch}" _hash)
  string(APPEND _kestrune_patch_stamp "${_patch} ${_hash}\n")
endforeach()
foreach(_file IN LISTS _kestrune_patched_files)
  if(NOT EXISTS "${_kestrune_client_source}/${_file}")
    message(FATAL_ERROR "JUCE ${_kestrune_juce_version} has no ${_kestrune_client_source}/${_file} to patch")
  endif()
  file(SHA256 "${_kestrune_client_source}/${_file}" _hash)
  string(APPEND _kestrune_patch_stamp "${_file} ${_hash}\n")
endforeach()

set(_stamp_file "${KESTRUNE_PATCHED_JUCE_DIR}/applied.stamp")
set(_previous_stamp "")
if(EXISTS "${_stamp_file}")
  file(READ "${_stamp_file}" _previous_stamp)
endif()

if(NOT _previous_stamp STREQUAL _kestrune_patch_stamp)
  find_program(KESTRUNE_PATCH_PROGRAM patch REQUIRED)
  file(REMOVE_RECURSE "${KESTRUNE_PATCHED_JUCE_DIR}")
  file(MAKE_DIRECTORY "${_kestrune_client_copy}")

  # Patched files and the module's top-level sources (the compiled units) are real copies, with
  # fresh times so that a changed set of patches recompiles them. Every other file is a link to
  # the installed one: a header reached both through the copy and through the installed path is
  # then one file to the compiler, and its include guard holds.
  file(GLOB_RECURSE _module_files RELATIVE "${_kestrune_client_source}" "${_kestrune_client_source}/*")
  foreach(_file IN LISTS _module_files)
    get_filename_component(_dir "${_kestrune_client_copy}/${_file}" DIRECTORY)
    file(MAKE_DIRECTORY "${_dir}")
    list(FIND _kestrune_patched_files "${_file}" _patched)
    if(_patched GREATER -1 OR NOT _file MATCHES "/")
      file(COPY_FILE "${_kestrune_client_source}/${_file}" "${_kestrune_client_copy}/${_file}")
      file(TOUCH "${_kestrune_client_copy}/${_file}")
    else()
      file(CREATE_LINK "${_kestrune_client_source}/${_file}" "${_kestrune_client_copy}/${_file}" SYMBOLIC)
    endif()
  endforeach()

  foreach(_patch IN LISTS _kestrune_juce_patches)
    execute_process(
      COMMAND "${KESTRUNE_PATCH_PROGRAM}" --batch --forward --binary -p1 -d "${_kestrune_client_copy}" -i "${_patch}"
      RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "Could not apply ${_patch} to ${_kestrune_client_source} (JUCE ${_kestrune_juce_version}):\n${_output}")
    endif()
  endforeach()
  file(WRITE "${_stamp_file}" "${_kestrune_patch_stamp}")
  message(STATUS "Framework plug-in client patched in ${_kestrune_client_copy}")
endif()

# Every format target (and the module target itself) lists the module's sources: swap the
# installed paths for the patched copy's.
foreach(_target IN ITEMS juce_audio_plugin_client juce_audio_plugin_client_VST3 juce_audio_plugin_client_LV2 juce_audio_plugin_client_Standalone juce_audio_plugin_client_AU
                         juce_audio_plugin_client_AUv3 juce_audio_plugin_client_VST juce_audio_plugin_client_AAX
                         juce_audio_plugin_client_Unity)
  if(TARGET ${_target})
    get_target_property(_sources ${_target} INTERFACE_SOURCES)
    if(_sources)
      list(TRANSFORM _sources REPLACE "^${_kestrune_client_source}/" "${_kestrune_client_copy}/")
      set_target_properties(${_target} PROPERTIES INTERFACE_SOURCES "${_sources}")
    endif()
  endif()
endforeach()
