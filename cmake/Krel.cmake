# Helpers shared by every folder's CMakeLists.

# krel_wanted(folder out): whether KREL_ONLY selects this folder.
function(krel_wanted folder out)
  if(KREL_ONLY STREQUAL "")
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(f IN LISTS KREL_ONLY)
    if(folder STREQUAL f)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# krel_add_tests(LABEL <label> LIBS <libs...> [ENV <VAR=value...>])
# Every *_test.cpp in the calling folder becomes one GoogleTest program, so a broken
# test file only breaks itself. Test programs live in <build>/tests, not in the
# installation tree. Tests get KREL_DIR of the build tree and KREL_TEST_DATA of
# their own source folder.
# Every test runs with the KSAssert checks enabled and fatal (tests/support/
# AssertsFatal.cpp applies the setting in the test program; children inherit it).
function(krel_add_tests)
  cmake_parse_arguments(T "" "LABEL" "LIBS;ENV" ${ARGN})
  # Compiled once per build, linked into every test program as an object (not from an
  # archive, which would drop it: nothing refers to it).
  if(NOT TARGET krel_asserts_fatal)
    add_library(krel_asserts_fatal OBJECT ${CMAKE_SOURCE_DIR}/tests/support/AssertsFatal.cpp)
    target_link_libraries(krel_asserts_fatal PRIVATE krel_base)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    string(REPLACE "/" "_" prefix "${T_LABEL}")
    set(target ${prefix}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE krel_asserts_fatal ${T_LIBS} krel_base GTest::gtest GTest::gmock
                          GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # Tests run under env(1) so that their whole environment list reaches them: a list
    # in the ENVIRONMENT property is split apart by test discovery.
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
      "/usr/bin/env;KREL_DIR=${KREL_TREE};KREL_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR};KREL_BUILD=${CMAKE_BINARY_DIR};KREL_ASSERT_ENABLE=1;KREL_ASSERT_ABORT_ON_FAILURE=1;${T_ENV}")
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 30
      PROPERTIES LABELS ${T_LABEL} TIMEOUT 300)
  endforeach()
endfunction()

# krel_install_program(target): installs a program into KREL_DIR/bin.
function(krel_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION bin LIBRARY DESTINATION lib ARCHIVE DESTINATION lib)
endfunction()

# krel_keep_modules_in_programs(): links the object of base/SanitizerKeepModules.c into every
# executable defined under the top-level folder so far (the AddressSanitizer builds only).
function(krel_keep_modules_in_programs)
  if(NOT TARGET krel_keep_modules)
    return()
  endif()
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_link_libraries(${t} PRIVATE krel_keep_modules)
      endif()
    endforeach()
  endwhile()
endfunction()
