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

function(kelix_add_test_exe lib suffix pattern label)
  file(GLOB tsources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${pattern})
  if(NOT tsources)
    return()
  endif()
  set(exe ${lib}_${suffix})
  add_executable(${exe} ${tsources})
  target_link_libraries(${exe} PRIVATE ${lib} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${exe} PRIVATE
    KELIX_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
    KELIX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
    KELIX_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${label} TIMEOUT 600)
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
  foreach(suffix tests peertests e2etests)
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
