# Writes the version header every program prints --version from: the project version, and what
# git describe says when the source is a git checkout. Run at every build (cmake -P) with
# SOURCE_DIR, VERSION and OUTPUT; the header is rewritten only when its text changes, so an
# unchanged version recompiles nothing.
set(describe "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --always --dirty
                  OUTPUT_VARIABLE describe ERROR_QUIET RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    set(describe "")
  endif()
endif()
if(describe)
  set(VEXTRAL_VERSION_STRING "${VERSION} (git ${describe})")
else()
  set(VEXTRAL_VERSION_STRING "${VERSION}")
endif()
set(VEXTRAL_VERSION ${VERSION})
set(VEXTRAL_GIT_DESCRIBE ${describe})
configure_file(${CMAKE_CURRENT_LIST_DIR}/vextral_version.h.in ${OUTPUT} @ONLY)
