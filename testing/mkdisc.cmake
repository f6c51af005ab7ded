# The synthetic disc: a library for tests that build images in-process, and the mkdisc tool.
add_library(synth_disc STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mkdisc/synth_disc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mkdisc/menu_fixtures.cpp
  ${PROJECT_SOURCE_DIR}/src/runtime/digest.cpp)
target_include_directories(synth_disc PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)

add_executable(mkdisc ${CMAKE_CURRENT_LIST_DIR}/mkdisc/mkdisc.cpp)
target_link_libraries(mkdisc PRIVATE synth_disc)
set_target_properties(mkdisc PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testing)

# The synthetic DOL's digest for whatever is compiled against it (the test game module):
#   #include "synth_dol_digest.h"   ->   GRIDFALL_SYNTH_DOL_DIGEST "<16 hex digits>"
# Add the directory ${PROJECT_BINARY_DIR}/testing/generated to the includes and depend on
# the target synth_dol_digest.
set(GRIDFALL_SYNTH_DOL_DIGEST_HEADER ${PROJECT_BINARY_DIR}/testing/generated/synth_dol_digest.h)
add_custom_command(
  OUTPUT ${GRIDFALL_SYNTH_DOL_DIGEST_HEADER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/testing/generated
  COMMAND ${CMAKE_COMMAND} -DMKDISC=$<TARGET_FILE:mkdisc> -DOUT=${GRIDFALL_SYNTH_DOL_DIGEST_HEADER}
          -P ${CMAKE_CURRENT_LIST_DIR}/mkdisc/write_digest_header.cmake
  DEPENDS mkdisc ${CMAKE_CURRENT_LIST_DIR}/mkdisc/write_digest_header.cmake
  VERBATIM)
add_custom_target(synth_dol_digest DEPENDS ${GRIDFALL_SYNTH_DOL_DIGEST_HEADER})
