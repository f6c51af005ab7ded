# gridfall_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#               [ENV <VAR=value...>] [TIMEOUT <seconds>] [SANITIZE] [NO_MAIN] [DISPLAY])
# One GoogleTest executable, registered as one CTest test. SANITIZE tests are also built
# and run in the sanitizer tree; everything else is left out of that tree. The fuzz tree
# has no tests. DISPLAY tests
# run under a private Xvfb display (testing/run_with_display.sh).
function(gridfall_test)
  cmake_parse_arguments(T "SANITIZE;NO_MAIN;DISPLAY" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if((GRIDFALL_SANITIZE AND NOT T_SANITIZE) OR GRIDFALL_FUZZ)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT T_NO_MAIN)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  if(T_DISPLAY)
    add_test(NAME ${T_NAME}
      COMMAND ${PROJECT_SOURCE_DIR}/testing/run_with_display.sh $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  set(labels ${T_LABELS})
  if(T_SANITIZE)
    list(APPEND labels sanitize)
  endif()
  if(T_DISPLAY)
    list(APPEND labels display)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env "GRIDFALL_BUILD_DIR=${PROJECT_BINARY_DIR};GRIDFALL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(GRIDFALL_SANITIZE)
    # LeakSanitizer on, with the third-party suppressions (see tools/lsan.supp); a test's
    # own ENV comes after and wins.
    list(APPEND env "ASAN_OPTIONS=detect_leaks=1"
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/lsan.supp:print_suppressions=0"
      "UBSAN_OPTIONS=print_stacktrace=1")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env};${T_ENV}")
  if(labels)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}")
  endif()
endfunction()

# gridfall_bench(NAME <name> SOURCES <files...> [LIBS <targets...>])
function(gridfall_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(GRIDFALL_SANITIZE OR GRIDFALL_FUZZ OR NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark_main Threads::Threads)
  target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
endfunction()

# gridfall_area(<name> [SOURCES <files...>] [EXCLUDE <files...>] [DEPS <targets...>]
#               [LIBS <plain libraries...>])
# Every .cpp in the calling directory (or only SOURCES; never EXCLUDE, both named relative to
# the directory) becomes one OBJECT library; <name> is an INTERFACE target that carries those
# objects to whatever links it, transitively, so static registrations (host functions) are
# never dropped by the linker.
function(gridfall_area NAME)
  cmake_parse_arguments(A "" "" "SOURCES;EXCLUDE;DEPS;LIBS" ${ARGN})
  if(A_SOURCES)
    list(TRANSFORM A_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE srcs)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  if(A_EXCLUDE)
    list(TRANSFORM A_EXCLUDE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    list(REMOVE_ITEM srcs ${A_EXCLUDE})
  endif()
  if(NOT srcs)
    add_library(${NAME} INTERFACE)
    target_link_libraries(${NAME} INTERFACE ${A_DEPS} ${A_LIBS})
    return()
  endif()
  add_library(${NAME}_objects OBJECT ${srcs})
  target_include_directories(${NAME}_objects PUBLIC ${PROJECT_SOURCE_DIR}/src)
  foreach(dep IN LISTS A_DEPS)
    # Usage requirements only; the objects themselves travel through ${NAME}.
    target_include_directories(${NAME}_objects PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${NAME}_objects PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
  add_library(${NAME} INTERFACE)
  target_sources(${NAME} INTERFACE $<TARGET_OBJECTS:${NAME}_objects>)
  target_include_directories(${NAME} INTERFACE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${NAME} INTERFACE ${A_DEPS} ${A_LIBS})
endfunction()
