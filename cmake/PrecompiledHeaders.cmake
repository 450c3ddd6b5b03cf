# Precompiled headers: the framework's module headers, GoogleTest's, Eigen's and the JSON library's
# are parsed once per build configuration instead of once per source.
#
# A header set is compiled by a carrier target and reused by every target built with the same code
# generation flags: the compiler refuses a precompiled header made with other flags and then reads
# the headers as usual, so a mismatch costs time, never correctness. Libraries are compiled as
# position-independent code and tests as position-independent executables, hence one carrier each.
# Sources with flags of their own (the wide kernels) skip the precompiled headers.
#
#   kestrune_precompiled_library   the framework-using libraries of the effect, the guitar, the kit
#                                  and the tools (not the non-drawing library, which must build
#                                  without the drawing modules' declarations in sight)
#   kestrune_precompiled_test      tests linking the compiled framework
#   kestrune_precompiled_nam_test  the model runtime's tests (no framework)
#
# Include after the model runtime, and after the framework unless KESTRUNE_NAM_ONLY.

set(_kestrune_carrier_source "${CMAKE_CURRENT_LIST_DIR}/PrecompiledHeaders.cpp")
set(_kestrune_runtime_headers "$<$<COMPILE_LANGUAGE:CXX>:<Eigen/Dense$<ANGLE-R>>"
                              "$<$<COMPILE_LANGUAGE:CXX>:<nlohmann/json.hpp$<ANGLE-R>>")
set(_kestrune_framework_headers "$<$<COMPILE_LANGUAGE:CXX>:<juce_audio_utils/juce_audio_utils.h$<ANGLE-R>>"
                                "$<$<COMPILE_LANGUAGE:CXX>:<juce_dsp/juce_dsp.h$<ANGLE-R>>")
set(_kestrune_test_headers "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>")

# _kestrune_carrier(<name> <PIC|PIE> <libraries...>)
function(_kestrune_carrier name code)
  add_library(${name} OBJECT ${_kestrune_carrier_source})
  target_link_libraries(${name} PRIVATE ${ARGN})
  if(code STREQUAL "PIE")
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE -fPIE)
    # With the tests' own optimisation level: without optimisation, the compiler refuses a header
    # precompiled with it.
    target_link_libraries(${name} PRIVATE kestrune_test_code)
  else()
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

if(KESTRUNE_BUILD_TESTS)
  # Only for tests linking the model runtime, whose Eigen settings it is made with.
  _kestrune_carrier(kestrune_precompiled_nam_test PIE GTest::gtest nam)
  target_precompile_headers(kestrune_precompiled_nam_test PRIVATE ${_kestrune_test_headers} ${_kestrune_runtime_headers})
endif()

if(NOT KESTRUNE_NAM_ONLY)
  _kestrune_carrier(kestrune_precompiled_library PIC kestrune_juce_headers)
  target_precompile_headers(kestrune_precompiled_library PRIVATE ${_kestrune_framework_headers})
  if(KESTRUNE_BUILD_TESTS)
    _kestrune_carrier(kestrune_precompiled_test PIE kestrune_juce GTest::gtest)
    target_precompile_headers(kestrune_precompiled_test PRIVATE ${_kestrune_test_headers} ${_kestrune_framework_headers})
  endif()
endif()
