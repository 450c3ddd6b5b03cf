# Our patches of the framework's plug-in client (JUCE 7.0.5 as installed by Debian).
#
# The system's juce_audio_plugin_client module is mirrored into the build folder (files the patches
# change and the compiled units as copies, the rest as links), every patch in cmake/patches/ is
# applied to the copies, and each plug-in format target of the framework is pointed at the mirror's
# sources instead of the system's. Nothing outside the build folder changes, and the rest of the
# framework is used as installed.
#
# Patches:
#   juce-vst3-chunk-bounds.patch  The VST3 wrapper trusts the private-data size stored at the end
#                                 of a state chunk and parses memory outside the chunk when it is
#                                 damaged (bit flips in a saved project crash the host on load).
#                                 The size is now used only when it fits inside the chunk, the
#                                 trailer is compared as bytes, and the private data (a tiny ASCII
#                                 tree) is ignored when it is anything else.
#
# Include after find_package(JUCE).

set(KESTRUNE_PATCHED_JUCE_DIR "${CMAKE_BINARY_DIR}/patched-juce")
set(_kestrune_client_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_kestrune_client_copy "${KESTRUNE_PATCHED_JUCE_DIR}/juce_audio_plugin_client")
file(GLOB _kestrune_juce_patches "${CMAKE_CURRENT_LIST_DIR}/patches/*.patch")
list(SORT _kestrune_juce_patches)

# Redo the copy whenever a patch or the system module changes (a stamp records what was applied).
set(_kestrune_patch_stamp "")
foreach(_patch IN LISTS _kestrune_juce_patches)
  file(SHA256 "${_patch}" _hash)
  string(APPEND _kestrune_patch_stamp "${_patch} ${_hash}\n")
endforeach()
file(SHA256 "${_kestrune_client_source}/VST3/juce_VST3_Wrapper.cpp" _hash)
string(APPEND _kestrune_patch_stamp "system ${_hash}\n")

set(_stamp_file "${KESTRUNE_PATCHED_JUCE_DIR}/applied.stamp")
set(_previous_stamp "")
if(EXISTS "${_stamp_file}")
  file(READ "${_stamp_file}" _previous_stamp)
endif()

if(NOT _previous_stamp STREQUAL _kestrune_patch_stamp)
  find_program(KESTRUNE_PATCH_PROGRAM patch REQUIRED)
  file(REMOVE_RECURSE "${KESTRUNE_PATCHED_JUCE_DIR}")
  file(MAKE_DIRECTORY "${_kestrune_client_copy}")

  # The files the patches change ("+++ b/<path>" lines).
  set(_patched_files "")
  foreach(_patch IN LISTS _kestrune_juce_patches)
    file(STRINGS "${_patch}" _lines REGEX "^\\+\\+\\+ b/")
    foreach(_line IN LISTS _lines)
      string(REGEX REPLACE "^\\+\\+\\+ b/([^\t\r]*).*$" "\\1" _path "${_line}")
      list(APPEND _patched_files "${_path}")
    endforeach()
  endforeach()

  # Patched files and the module's top-level sources (the compiled units) are real copies, with
  # fresh times so that a changed set of patches recompiles them. Every other file is a link to
  # the system's: a header reached both through the copy and through the system path is then one
  # file to the compiler, and its include guard holds.
  file(GLOB_RECURSE _module_files RELATIVE "${_kestrune_client_source}" "${_kestrune_client_source}/*")
  foreach(_file IN LISTS _module_files)
    get_filename_component(_dir "${_kestrune_client_copy}/${_file}" DIRECTORY)
    file(MAKE_DIRECTORY "${_dir}")
    list(FIND _patched_files "${_file}" _patched)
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
      message(FATAL_ERROR "Could not apply ${_patch} to ${_kestrune_client_source}:\n${_output}")
    endif()
  endforeach()
  file(WRITE "${_stamp_file}" "${_kestrune_patch_stamp}")
  message(STATUS "Framework plug-in client patched in ${_kestrune_client_copy}")
endif()

# Every format target (and the module target itself) lists the module's sources: swap the system
# paths for the patched copy's.
foreach(_target IN ITEMS juce_audio_plugin_client juce_audio_plugin_client_VST3 juce_audio_plugin_client_LV2
                         juce_audio_plugin_client_Standalone juce_audio_plugin_client_AU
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
