# Writes the build's revision and release date into one small C file, run at every
# build (cmake -P) so that a new commit shows in "-version" without reconfiguring.
# The file is rewritten only when its text changes: an unchanged checkout recompiles
# nothing, a new revision recompiles this one file and relinks.
#
# In: SOURCE_DIR, OUTPUT, and optionally REVISION and RELEASE_DATE (set by whoever
# builds from a tree without git metadata, e.g. a distribution's source tarball).
if(NOT REVISION OR NOT RELEASE_DATE)
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
    if(NOT REVISION)
      execute_process(COMMAND "${GIT_EXECUTABLE}" describe --always --dirty --abbrev=12
                      WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE REVISION
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        set(REVISION "")
      endif()
    endif()
    if(NOT RELEASE_DATE)
      execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%cs
                      WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE RELEASE_DATE
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        set(RELEASE_DATE "")
      endif()
    endif()
  endif()
endif()
if(NOT REVISION)
  set(REVISION "unknown (not built from a git checkout)")
endif()
if(NOT RELEASE_DATE)
  # A source tarball keeps its files' times: the top CMakeLists.txt's date is the
  # release's as closely as anything in the tree knows it.
  file(TIMESTAMP "${SOURCE_DIR}/CMakeLists.txt" RELEASE_DATE "%Y-%m-%d" UTC)
endif()
string(REPLACE "\\" "\\\\" REVISION "${REVISION}")
string(REPLACE "\"" "\\\"" REVISION "${REVISION}")
string(REPLACE "\\" "\\\\" RELEASE_DATE "${RELEASE_DATE}")
string(REPLACE "\"" "\\\"" RELEASE_DATE "${RELEASE_DATE}")
set(text "/* Written by cmake/KrelBuildIdentity.cmake at build time. */
const char* const KvBuildRevision = \"${REVISION}\";
const char* const KvReleaseDate = \"${RELEASE_DATE}\";
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
