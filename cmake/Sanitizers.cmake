# KESTRUNE_SANITIZE: "" (none), "address" (AddressSanitizer with UndefinedBehaviorSanitizer) or "thread".
set(KESTRUNE_SANITIZE "" CACHE STRING "Sanitizers: empty, address or thread")

if(KESTRUNE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(KESTRUNE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KESTRUNE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KESTRUNE_SANITIZE must be empty, address or thread")
endif()

# kestrune_framework_sanitizer_exceptions(<targets...>)
#   Targets that compile only the framework's own sources (the compiled modules, the plug-ins'
#   shared code and format wrappers). The framework passes null pointers with zero sizes to memcpy
#   (juce_MemoryBlock.cpp), undefined by the letter of the C library but harmless; that one check is
#   off for the framework's units only, and stays on for every source of ours.
function(kestrune_framework_sanitizer_exceptions)
  if(KESTRUNE_SANITIZE STREQUAL "address")
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -fno-sanitize=nonnull-attribute)
    endforeach()
  endif()
endfunction()
