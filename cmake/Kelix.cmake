# Build helpers shared by every folder.
#
# kelix_library(<name> [DEPS <targets>...] [EXCLUDE <file names>...])
#   A static, position-independent library of every *.cpp in the calling folder
#   (not its tests/, not the EXCLUDE files). Shared code is linked into each module this way, so every
#   module has its own copy of the globals.
#   Tests in tests/ are added automatically:
#     tests/*_test.cpp      -> <name>_tests       (ctest label "unit")
#     tests/*_peertest.cpp  -> <name>_peertests   (label "peer": real servers on 127.0.0.1)
#     tests/*_e2etest.cpp   -> <name>_e2etests    (label "e2e")
#   tests/extra.cmake, when present, is included after them (test plug-in modules,
#   fixtures, extra link libraries via kelix_test_link()).
#
# kelix_module(<name> SOURCES <files>... [LINK <targets>...])
#   A deliverable or test plug-in: a shared module without the "lib" prefix,
#   hidden visibility, -Bsymbolic, exporting only what KELIX_EXPORT marks.
#
# kelix_plugin_module(<name> SOURCES <files>... [LINK <targets>...] [OUTPUT_DIRECTORY <dir>])
#   A Kelix plug-in module: a kelix_module carrying the plug-in runtime
#   (framework/pluginside) and exporting its entries ("DllInitialise",
#   "DllUninitialise", "DllGetObjectList", "DllFabricateObject",
#   "DllSetPluginList", "DllCanUnloadNow", "DllMain": exactly these seven). The sources define
#   KelixPlugin::ThisModule(). It is written into the plug-in folder of the
#   installation (KELIX_PLUGIN_FOLDER) unless OUTPUT_DIRECTORY names another.

function(kelix_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  kelix_add_tests(${name})
endfunction()

# Listing a test program's tests runs it once before its tests; a sanitizer build on a
# loaded machine takes far longer than GoogleTest's 5 s default to answer.
set(KELIX_TEST_DISCOVERY_TIMEOUT 300)

# One test program of a library, its tests discovered into ctest with a label
# and, when lock is not empty, that ctest resource lock.
function(kelix_test_program exe lib label lock)
  add_executable(${exe} ${ARGN})
  target_link_libraries(${exe} PRIVATE ${lib} GTest::gtest GTest::gmock kelix_gtest_main Threads::Threads)
  target_compile_definitions(${exe} PRIVATE
    KELIX_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
    KELIX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
    KELIX_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
  set(properties LABELS ${label} TIMEOUT 1500)
  if(lock)
    list(APPEND properties RESOURCE_LOCK ${lock})
  endif()
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${properties})
endfunction()

# A library's sources and tests built again with AddressSanitizer and
# UndefinedBehaviorSanitizer (ctest label "sanitizer", names "asan.*"): any read or
# write outside a buffer, or undefined behaviour, fails the test.
function(kelix_asan_tests exe)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${exe} ${ARG_SOURCES})
  target_compile_options(${exe} PRIVATE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1)
  target_link_options(${exe} PRIVATE -fsanitize=address,undefined)
  target_link_libraries(${exe} PRIVATE ${ARG_LINK} GTest::gtest kelix_gtest_main Threads::Threads)
  target_compile_definitions(${exe} PRIVATE
    KELIX_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
    KELIX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
    KELIX_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${exe}
    TEST_PREFIX "asan."
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS sanitizer TIMEOUT 1500
      ENVIRONMENT "ASAN_OPTIONS=halt_on_error=1:abort_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
endfunction()

function(kelix_add_test_exe lib suffix pattern label)
  file(GLOB tsources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${pattern})
  if(tsources)
    kelix_test_program(${lib}_${suffix} ${lib} ${label} "" ${tsources})
  endif()
endfunction()

# Tests against the media-server stand-in (testing/peers/fake_media_server.h):
# <lib>_porttests from the given files in tests/. Each stand-in listens on
# free ports of its own, so these run side by side like any other test.
function(kelix_port_tests lib label)
  set(files)
  foreach(name IN LISTS ARGN)
    list(APPEND files ${CMAKE_CURRENT_SOURCE_DIR}/tests/${name})
  endforeach()
  kelix_test_program(${lib}_porttests ${lib} ${label} "" ${files})
endfunction()

function(kelix_add_tests lib)
  kelix_add_test_exe(${lib} tests "*_test.cpp" unit)
  kelix_add_test_exe(${lib} peertests "*_peertest.cpp" peer)
  kelix_add_test_exe(${lib} e2etests "*_e2etest.cpp" e2e)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/extra.cmake)
    include(${CMAKE_CURRENT_SOURCE_DIR}/tests/extra.cmake)
  endif()
endfunction()

# Links extra libraries into every test executable of a library that exists.
function(kelix_test_link lib)
  foreach(suffix tests peertests e2etests porttests)
    if(TARGET ${lib}_${suffix})
      target_link_libraries(${lib}_${suffix} PRIVATE ${ARGN})
    endif()
  endforeach()
endfunction()

function(kelix_module name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY" "SOURCES;LINK" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  # Bind calls inside the module to the module's own code, keep the symbols of
  # the static framework libraries out of the dynamic table, and refuse
  # unresolved symbols at link time rather than at load time.
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--exclude-libs,ALL -Wl,--no-undefined)
endfunction()

set(KELIX_PLUGIN_FOLDER ${CMAKE_BINARY_DIR}/install/kelix.plugins CACHE PATH
  "Folder the Kelix plug-in modules are written to")

# The folders of the test plug-in modules. testing/plugins builds the modules
# after the folders whose tests load them, so the paths are known from the start.
set(KELIX_TEST_PLUGINS_DIR ${CMAKE_BINARY_DIR}/testing/plugins/test.plugins)
set(KELIX_TEST_DEMUXERS_DIR ${CMAKE_BINARY_DIR}/testing/plugins/demuxers.plugins)
set(KELIX_TEST_LAVF_DIR ${CMAKE_BINARY_DIR}/testing/plugins/lavf_demuxer/lavf.plugins)
set(KELIX_TEST_H264_DECODER_DIR
  ${CMAKE_BINARY_DIR}/testing/plugins/h264_decoder/h264decoder.plugins)
# The exporter copy that scans the export test plug-ins.
set(KELIX_EXPORT_TEST_HOST_DIR ${CMAKE_BINARY_DIR}/export_test_host)

function(kelix_plugin_module name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY" "SOURCES;LINK" ${ARGN})
  set(folder ${KELIX_PLUGIN_FOLDER})
  if(ARG_OUTPUT_DIRECTORY)
    set(folder ${ARG_OUTPUT_DIRECTORY})
  endif()
  kelix_module(${name} OUTPUT_DIRECTORY ${folder}
    SOURCES ${ARG_SOURCES} $<TARGET_OBJECTS:framework_pluginside_entries>
    LINK ${ARG_LINK} framework_pluginside)
endfunction()

# Test programs build with light optimisation and line tables only: they are
# most of the objects, their time is spent in the code under test, and full
# debug information at -O2 more than doubles their compile time. Sanitizer
# programs keep their own -O1. Called once, after every folder is added.
function(kelix_lighten_test_programs)
  set(directories ${CMAKE_SOURCE_DIR})
  while(directories)
    list(POP_FRONT directories directory)
    get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${children})
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE" AND target MATCHES "(tests|_regression|_check)$")
        target_compile_options(${target} PRIVATE -O1 -g1)
      endif()
    endforeach()
  endwhile()
endfunction()
