# KESTRUNE_SANITIZE: "" (none), "address" (AddressSanitizer with UndefinedBehaviorSanitizer) or "thread".
set(KESTRUNE_SANITIZE "" CACHE STRING "Sanitizers: empty, address or thread")

# Sanitized builds are for finding faults, not for speed, and line tables are all a report needs.
# AddressSanitizer's build runs every test: -O1 keeps its instrumented code quick to compile and
# still fast enough. ThreadSanitizer's runs a few short cases that hand objects between threads:
# unoptimised, it compiles in a fifth less time and sees every access as written.
if(KESTRUNE_SANITIZE STREQUAL "address")
  add_compile_options(-O1 -g1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(KESTRUNE_SANITIZE STREQUAL "thread")
  add_compile_options(-O0 -g1 -fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KESTRUNE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KESTRUNE_SANITIZE must be empty, address or thread")
endif()

# kestrune_framework_sanitizer_exceptions(<targets...>)
#   Targets that compile only the framework's own sources (the compiled modules, the plug-ins'
#   shared code and format wrappers). AddressSanitizer watches them as it watches ours: what our
#   bytes make the framework read or write out of bounds is found there. UndefinedBehaviorSanitizer
#   checks our sources only: its checks triple the time the framework's units take to compile, and
#   what they would find (null pointers with zero sizes passed to memcpy in juce_MemoryBlock.cpp,
#   for one) is the framework's, not ours. Their reports need no line tables either. What our bytes
#   can make the framework do wrong is read or write beyond a buffer, not use a local variable
#   after its block: the use-after-scope checks, a third of the units' compile time, are left out.
function(kestrune_framework_sanitizer_exceptions)
  if(KESTRUNE_SANITIZE STREQUAL "address")
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -fno-sanitize=undefined -fno-sanitize-address-use-after-scope -g0)
    endforeach()
  endif()
endfunction()

# kestrune_sanitized_at_speed(<targets...>)
#   The code renders spend their time in: the model runtime and the demo generator's synthesis and
#   file writing. At -O1, with every short-lived vector and Eigen temporary poisoned and unpoisoned
#   as it enters and leaves its scope, AddressSanitizer makes them about 30 times slower than a
#   release build, and the end-to-end tests would spend most of the sanitized stage there. These
#   targets are compiled at -O2 without the use-after-scope checks, which makes them 3 to 5 times
#   faster; the bounds, use-after-free, double-free and leak checks and UndefinedBehaviorSanitizer
#   stay on for them as for the rest.
function(kestrune_sanitized_at_speed)
  if(KESTRUNE_SANITIZE STREQUAL "address")
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -O2 -fno-sanitize-address-use-after-scope)
    endforeach()
  endif()
endfunction()

# kestrune_sanitized_fully(<sources...>)
#   Sources of a target made `kestrune_sanitized_at_speed` that renders do not spend their time in:
#   those that read documents from outside (a model's JSON and its configuration). They keep every
#   check, use-after-scope included, at the optimisation the rest of the sanitized build has.
function(kestrune_sanitized_fully)
  if(KESTRUNE_SANITIZE STREQUAL "address")
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -O1 -fsanitize-address-use-after-scope)
  endif()
endfunction()
