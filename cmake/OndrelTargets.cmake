# Helpers that keep each folder's CMakeLists.txt to one line: every folder is one
# library made of the .cpp files it holds, and every test folder one executable.

# ondrel_component_library(name [DEPS lib...]): a static library of the component,
# built from the folder's .cpp files, with hidden symbols (only the module exports
# leave libondrel.so). A folder without sources yet gives an interface library.
function(ondrel_component_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# ondrel_test_folder(name [DEPS lib...]): one GoogleTest executable from the folder's
# *_test.cpp files (and any helper .cpp beside them), registered with CTest.
function(ondrel_test_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ondrel_test_support GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120
                       ENVIRONMENT "ONDREL_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
