# How the project's own targets are declared and linked.
#
# The project's libraries (the model runtime, the effect, the shared library, the factory rig
# table) are object libraries: each source compiles once per build configuration, and every
# object, so every static registration of a model architecture, reaches each binary that links the
# library. Object files only reach the targets that name the library directly, so a binary links
# through kestrune_link, which names every library the chosen ones need.

# kestrune_library(<name> SOURCES <files...> [USES <libraries...>] [FRAMEWORK [OWN_HEADERS]])
#   An object library of the project. USES names the project libraries its code calls; FRAMEWORK
#   marks code that includes the framework's modules (compiled against their headers only; console
#   programs get the compiled modules from kestrune_juce, plug-ins from kestrune_plugin_framework).
#   Framework code reads every module's declarations from the precompiled headers, unless
#   OWN_HEADERS: then each source sees only the modules it includes.
function(kestrune_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "FRAMEWORK;OWN_HEADERS" "" "SOURCES;USES")
  add_library(${name} OBJECT ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  # Linked into plug-ins too: nothing of ours is exported from a plug-in binary.
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(arg_USES)
    target_link_libraries(${name} PUBLIC ${arg_USES})
  endif()
  if(arg_FRAMEWORK)
    target_link_libraries(${name} PUBLIC kestrune_juce_headers)
    if(NOT arg_OWN_HEADERS)
      target_precompile_headers(${name} REUSE_FROM kestrune_precompiled_library)
    endif()
  endif()
  _kestrune_closure(closure framework ${arg_USES})
  list(PREPEND closure ${name})
  if(arg_FRAMEWORK)
    set(framework ON)
  endif()
  set_target_properties(${name} PROPERTIES KESTRUNE_CLOSURE "${closure}" KESTRUNE_FRAMEWORK "${framework}")
endfunction()

# _kestrune_closure(<out_closure> <out_framework> <libraries...>)
#   Every library the given ones need, themselves included, and whether any of them uses the
#   framework. A target that is not a kestrune_library (the model runtime `nam`) stands for itself.
function(_kestrune_closure out_closure out_framework)
  set(closure)
  set(framework OFF)
  foreach(library IN LISTS ARGN)
    get_target_property(library_closure ${library} KESTRUNE_CLOSURE)
    get_target_property(library_framework ${library} KESTRUNE_FRAMEWORK)
    if(NOT library_closure)
      set(library_closure ${library})
      set(library_framework OFF)
    endif()
    list(APPEND closure ${library_closure})
    if(library_framework)
      set(framework ON)
    endif()
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set(${out_closure} ${closure} PARENT_SCOPE)
  set(${out_framework} ${framework} PARENT_SCOPE)
endfunction()

# kestrune_link(<target> [PLUGIN] <libraries...>)
#   Links project libraries (kestrune_library targets, or the model runtime `nam`) with every
#   library they need. A console program, test or bench also gets the compiled framework when any
#   of them uses it; a plug-in target (PLUGIN) gets its framework from kestrune_plugin_framework.
function(kestrune_link target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PLUGIN" "" "")
  _kestrune_closure(libraries framework ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${libraries})
  if(framework AND NOT arg_PLUGIN)
    target_link_libraries(${target} PRIVATE kestrune_juce)
  endif()
endfunction()

# A test's own code is not what it measures: the libraries, tools and plug-ins it tests keep the
# build's flags, and the test is compiled without optimisation (a third of the time -O3 takes in a
# release build, less than half the time of the sanitized builds' -O1).
add_library(kestrune_test_code INTERFACE)
target_compile_options(kestrune_test_code INTERFACE -O0)

# kestrune_add_test(<name>
#     SOURCES <files...>        the test sources
#     [USES <libraries...>]     project libraries, linked through kestrune_link
#     [LINKS <targets...>]      anything else the executable links
#     [DEFINITIONS <defs...>]   compile definitions (paths of the tools the tests run, ...)
#     [DEPENDS <targets...>]    targets built before the tests run (tools, plug-ins)
#     LABEL <label>             the ctest label (the source folder: nam, io, plugin, kit, amp, host, demo)
#     [THREADED <filter>]       GoogleTest filter of the cases that run audio on other threads;
#                               their label is "<label>-tsan" (the ThreadSanitizer stage runs
#                               `ctest -L tsan`), and the target tsan_tests builds the
#                               executable ("*": every case)
#     [OWN_MAIN]                the sources define main(); otherwise GoogleTest's main is linked
#     [WHOLE]                   one ctest test for the whole executable (cases sharing costly set-up)
#     [XVFB]                    one ctest test for the whole executable, run under its own Xvfb
#                               server (the editors' and the kit's tests)
#     [ENVIRONMENT <NAME=value...>]  the environment every case runs with (its own HOME, ...)
#     [FIXTURES_REQUIRED <fixtures...>]  ctest fixtures every case needs (set-up run before them)
#     [ONE_AT_A_TIME <regex>]   the cases whose names match never run at once (they share one
#                               resource, such as the build folder they install from); ctest runs
#                               other cases meanwhile
#     [TIMEOUT <seconds>])      the whole test's timeout, or else the case discovery's
function(kestrune_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_MAIN;WHOLE;XVFB" "LABEL;THREADED;TIMEOUT;ONE_AT_A_TIME"
    "SOURCES;USES;LINKS;DEFINITIONS;DEPENDS;ENVIRONMENT;FIXTURES_REQUIRED")
  add_executable(${name} ${arg_SOURCES})
  # One unit per executable: its sources instantiate the same templates of the framework, GoogleTest
  # and our headers, which then compile once instead of once per source. A test file's own helpers
  # are therefore named so that they cannot meet another file's.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  # A file's fixtures in its anonymous namespace are then, to the compiler, declared in an included
  # file, which it would warn about for every test of theirs.
  target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  if(arg_USES)
    kestrune_link(${name} ${arg_USES})
  endif()
  target_link_libraries(${name} PRIVATE test_support GTest::gtest ${arg_LINKS})
  # The precompiled headers (cmake/PrecompiledHeaders.cmake) fit tests built with the usual flags;
  # the framework's pedantic warnings change what the compiler predefines, so tests built with them
  # read the headers themselves.
  _kestrune_closure(libraries framework ${arg_USES})
  if(NOT "juce::juce_recommended_warning_flags" IN_LIST arg_LINKS)
    if(framework)
      target_precompile_headers(${name} REUSE_FROM kestrune_precompiled_test)
    elseif(nam IN_LIST libraries)
      target_precompile_headers(${name} REUSE_FROM kestrune_precompiled_nam_test)
    endif()
  endif()
  if(NOT arg_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  # Last, so that its optimisation level follows the one the framework's flags bring.
  target_link_libraries(${name} PRIVATE kestrune_test_code)
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 60)
  endif()

  # Discovered cases take one label (a list does not survive discovery): threaded cases are
  # labelled "<label>-tsan", which both `ctest -L <label>` and `ctest -L tsan` select.
  set(threaded_label ${arg_LABEL}-tsan)

  set(whole_properties LABELS ${arg_LABEL} TIMEOUT ${arg_TIMEOUT})
  if(arg_ENVIRONMENT)
    list(APPEND whole_properties ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  if(arg_FIXTURES_REQUIRED)
    list(APPEND whole_properties FIXTURES_REQUIRED "${arg_FIXTURES_REQUIRED}")
  endif()

  if(arg_XVFB)
    find_program(XVFB_RUN xvfb-run REQUIRED)
    add_test(NAME ${name} COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES ${whole_properties})
  elseif(arg_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${whole_properties})
  else()
    # Each discovery names its own list of cases, for the properties below.
    set(case_lists)
    if(arg_THREADED STREQUAL "*")
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${arg_TIMEOUT} TEST_LIST ${name}_threaded_cases
        PROPERTIES LABELS ${threaded_label})
      list(APPEND case_lists ${name}_threaded_cases)
    elseif(arg_THREADED)
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${arg_TIMEOUT} TEST_FILTER "${arg_THREADED}"
        TEST_LIST ${name}_threaded_cases PROPERTIES LABELS ${threaded_label})
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${arg_TIMEOUT} TEST_FILTER "-${arg_THREADED}"
        TEST_LIST ${name}_cases PROPERTIES LABELS ${arg_LABEL})
      list(APPEND case_lists ${name}_threaded_cases ${name}_cases)
    else()
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${arg_TIMEOUT} TEST_LIST ${name}_cases
        PROPERTIES LABELS ${arg_LABEL})
      list(APPEND case_lists ${name}_cases)
    endif()

    # Discovered cases get list-valued properties from a file ctest reads after the discovered
    # cases (the discovery's PROPERTIES would split a list into separate arguments).
    if(arg_ENVIRONMENT OR arg_FIXTURES_REQUIRED OR arg_ONE_AT_A_TIME)
      set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
      set(content "")
      foreach(case_list IN LISTS case_lists)
        foreach(property IN ITEMS ENVIRONMENT FIXTURES_REQUIRED)
          if(arg_${property})
            string(APPEND content "if(${case_list})\n  set_tests_properties(\${${case_list}} PROPERTIES ${property} [==[${arg_${property}}]==])\nendif()\n")
          endif()
        endforeach()
        if(arg_ONE_AT_A_TIME)
          string(APPEND content "set(one_at_a_time \${${case_list}})\nlist(FILTER one_at_a_time INCLUDE REGEX [==[${arg_ONE_AT_A_TIME}]==])\n"
            "if(one_at_a_time)\n  set_tests_properties(\${one_at_a_time} PROPERTIES RESOURCE_LOCK ${name}_one_at_a_time)\nendif()\n")
        endif()
      endforeach()
      file(WRITE "${script}" "${content}")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
    endif()
  endif()
  if(arg_THREADED)
    add_dependencies(tsan_tests ${name})
  endif()
endfunction()

# kestrune_wide_kernels(<sources...>)
#   Inner loops built for wider instruction sets: of the given sources, files ending in _avx2.cpp or
#   _avx512.cpp. The code calls them only after asking the processor, so the rest of the build stays
#   baseline x86-64.
function(kestrune_wide_kernels)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
    return()
  endif()
  foreach(source IN LISTS ARGN)
    # Other code-generation flags than the precompiled headers were made with.
    if(source MATCHES "_avx(2|512)\\.cpp$")
      set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    if(source MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma;-ffp-contract=fast")
    elseif(source MATCHES "_avx512\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx2;-mfma;-ffp-contract=fast")
    endif()
  endforeach()
endfunction()
