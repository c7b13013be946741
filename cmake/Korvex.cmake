# Project-wide flags and the helpers every folder's CMakeLists uses.

add_compile_options(-Wall -Wextra -Wpedantic)

# lld links the many test programs in a fraction of GNU ld's time; GNU ld stays
# the fallback where lld is not installed.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld KORVEX_HAVE_LLD)
if(KORVEX_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(KORVEX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(KORVEX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KORVEX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORVEX_SANITIZE must be empty, address or thread")
endif()

# Adds every immediate subfolder of DIR that has a CMakeLists.txt, so a new
# folder joins the build without touching a shared file.
function(korvex_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# korvex_test(NAME LABELS a;b SOURCES ... LIBS ... [TIMEOUT s] [ENV K=V ...] [NO_MAIN])
# One ctest entry per test binary; every test has a timeout and finds the
# resources through KORVEX_DATA_DIR.
function(korvex_test name)
  cmake_parse_arguments(T "NO_MAIN" "TIMEOUT" "LABELS;SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  # A test's own code needs no -O2: -Og compiles it in about 70% of the time and still
  # inlines enough for the suite's timings; the libraries under test keep the build's flags.
  target_compile_options(${name} PRIVATE $<$<AND:$<CONFIG:RelWithDebInfo>,$<COMPILE_LANGUAGE:CXX>>:-Og>)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_property(GLOBAL APPEND PROPERTY KORVEX_TESTS ${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "KORVEX_DATA_DIR=${KORVEX_DATA_DIR};KORVEX_BIN_DIR=${CMAKE_BINARY_DIR}/bin;${T_ENV}")
endfunction()

# korvex_bench(NAME SOURCES ... LIBS ...): built, never run by the test suite.
function(korvex_bench name)
  if(NOT KORVEX_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# A test built on its own (scripts/build's KORVEX_BUILD_TESTS) gets what a whole
# build would give it: the resources it reads through KORVEX_DATA_DIR, and the
# programs it runs signed and split as they are after a whole build. Runs once
# the tree is configured; the signing targets it names are made at the same point.
function(korvex_complete_test_dependencies)
  get_property(tests GLOBAL PROPERTY KORVEX_TESTS)
  get_property(signed GLOBAL PROPERTY KORVEX_SIGNED_PROGRAMS)
  get_property(split GLOBAL PROPERTY KORVEX_SPLIT_PROGRAMS)
  foreach(test IN LISTS tests)
    if(TARGET korvex_resources)
      add_dependencies(${test} korvex_resources)
    endif()
    get_target_property(programs ${test} MANUALLY_ADDED_DEPENDENCIES)
    foreach(program IN LISTS programs)
      if(program IN_LIST signed)
        add_dependencies(${test} korvex_sign_${program})
      elseif(program IN_LIST split)
        add_dependencies(${test} korvex_split_${program})
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korvex_complete_test_dependencies)

# Targets compiled as a few combined translation units: their files are small and
# each one instantiated the same nlohmann::json templates and parsed the same
# headers again, which cost several times the files' own code. A name that a file
# keeps to itself (anonymous namespace, static) must be unique within its target.
# GCC's subobject-linkage warning is meant for headers; in a combined unit it also
# fires for a .cpp file's own types, so it is off there.
set(KORVEX_UNITY_TARGETS
  korvex_foundation foundation_tests
  korvex_app_foundation app_foundation_tests
  korvex_engine engine_tests
  korvex_api api_tests
  korvex_appkit appkit_tests
  korvex_kelvosdk kelvosdk_tests
  korvex_composition
  korvex_ui_account ui_account_tests ui_signin_tests
  korvex_ui_dashboard ui_dashboard_tests
  korvex_ui_feedback ui_feedback_tests ui_feedback_screen_tests
  korvex_ui_kit ui_kit_tests
  korvex_ui_locations ui_locations_tests
  korvex_ui_notifications ui_notifications_tests
  korvex_ui_panels ui_panels_tests
  korvex_ui_preferences ui_preferences_tests ui_preferences_screens_tests
  korvex_ui_shell ui_shell_tests
  korvex_ui_support ui_support_tests)
# Files that stay units of their own, relative to the source root: each names at file
# scope, for its own use, what a neighbour names differently (a using-declaration of
# the same name from another namespace).
set(KORVEX_UNITY_SKIP
  app/ui/kit/tests/AlertTest.cpp)
option(KORVEX_UNITY_BUILD "Compile the targets of KORVEX_UNITY_TARGETS as combined units" ON)
function(korvex_enable_unity_builds)
  if(NOT KORVEX_UNITY_BUILD)
    return()
  endif()
  foreach(target IN LISTS KORVEX_UNITY_TARGETS)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
      target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
      get_target_property(sources ${target} SOURCES)
      foreach(source IN LISTS sources)
        cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE relative)
        if(relative IN_LIST KORVEX_UNITY_SKIP)
          set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korvex_enable_unity_builds)
