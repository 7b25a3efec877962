# Helpers shared by every folder: compiler set-up, warnings, test executables,
# benchmarks, fuzz targets and the plug-in deliverables.

macro(quill_setup_toolchain)
  find_program(QUILL_CCACHE ccache)
  if(QUILL_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${QUILL_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${QUILL_CCACHE}")
  endif()
  if(QUILL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  elseif(QUILL_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  elseif(QUILL_SANITIZE STREQUAL "fuzzer")
    # The fuzzing tree: everything compiled by clang with the fuzzer's
    # coverage hooks, ASan and UBSan; only the fuzz targets link libFuzzer.
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "QUILL_SANITIZE=fuzzer needs clang (-DCMAKE_CXX_COMPILER=clang++-14)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined
                        -Wno-unknown-warning-option -Wno-unknown-attributes)
    add_link_options(-fsanitize=address,undefined)
  elseif(NOT QUILL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUILL_SANITIZE must be empty, address, thread or fuzzer")
  endif()
endmacro()

function(quill_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # g++ 12 at -O3 reports overlapping copies inside libstdc++'s string
  # concatenation that cannot happen (a known false positive of its
  # -Wrestrict); the other build types keep the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
  endif()
endfunction()

# quill_add_test_folder(<folder> [LIBS ...])
# One GoogleTest executable per folder, test_<folder>, from tests/<folder>/*.cpp.
# Suites whose name contains "Threaded" are labelled "threaded" and run again
# under ThreadSanitizer by scripts/test.
function(quill_add_test_folder folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp")
  if(NOT sources)
    return()
  endif()
  set(target test_${folder})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE quill_test_support ${ARG_LIBS}
                        GTest::gtest GTest::gmock)
  quill_target_warnings(${target})
  gtest_discover_tests(${target}
    TEST_FILTER "-*Threaded*"
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  gtest_discover_tests(${target}
    TEST_FILTER "*Threaded*"
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS threaded)
endfunction()

# quill_add_wfx_plugin(<name> SOURCES ... EXPORTS sym ... [LIBS ...])
# A host plug-in: a shared library named <name>.wfx whose dynamic symbol table
# holds exactly the listed host-interface functions (version script + hidden
# visibility).
function(quill_add_wfx_plugin name)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXPORTS;LIBS" ${ARGN})
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}.exports")
  set(body "{\n  global:\n")
  foreach(sym IN LISTS ARG_EXPORTS)
    string(APPEND body "    ${sym};\n")
  endforeach()
  string(APPEND body "  local:\n    *;\n};\n")
  file(WRITE "${script}" "${body}")
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".wfx"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${script}")
  target_link_options(${name} PRIVATE "-Wl,--version-script=${script}"
                      "-Wl,--no-undefined" "-Wl,-z,defs")
  if(ARG_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endif()
  quill_target_warnings(${name})
endfunction()

# quill_add_benchmark(<source>): bench/<name>.cpp becomes bench_<name>.
function(quill_add_benchmark source)
  get_filename_component(stem "${source}" NAME_WE)
  set(target bench_${stem})
  add_executable(${target} "${source}")
  target_link_libraries(${target} PRIVATE quill benchmark::benchmark)
  quill_target_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY QUILL_BENCHMARKS ${target})
endfunction()

# quill_add_fuzzer(<source> [LIBS ...]): fuzz/<name>.cpp becomes fuzz_<name>,
# a libFuzzer target (LLVMFuzzerTestOneInput) linking the library and LIBS.
# Made only in the fuzzing tree (QUILL_SANITIZE=fuzzer); the target
# "fuzzers" builds them all.
function(quill_add_fuzzer source)
  if(NOT QUILL_SANITIZE STREQUAL "fuzzer")
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  get_filename_component(stem "${source}" NAME_WE)
  set(target fuzz_${stem})
  add_executable(${target} "${source}")
  target_link_libraries(${target} PRIVATE quill ${ARG_LIBS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  quill_target_warnings(${target})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${target})
endfunction()
