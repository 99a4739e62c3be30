# Build settings shared by every target of the project. Only target_* commands:
# nothing here changes global flags.

function(vardeno_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
    -Wimplicit-fallthrough)
  if(VARDENO_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  vardeno_set_sanitizers(${target})
endfunction()

function(vardeno_set_sanitizers target)
  if(VARDENO_SANITIZERS)
    target_compile_options(${target} PRIVATE -fsanitize=${VARDENO_SANITIZERS} -fno-omit-frame-pointer
                                             -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${VARDENO_SANITIZERS})
  endif()
endfunction()

# vardeno_add_library(<module> SOURCES ... [DEPS ...])
# A static library vardeno_<module> with alias vardeno::<module>; its public
# headers live in <module>/include/<module>/.
function(vardeno_add_library module)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(vardeno_${module} STATIC ${ARG_SOURCES})
  add_library(vardeno::${module} ALIAS vardeno_${module})
  target_include_directories(vardeno_${module} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(vardeno_${module} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  vardeno_set_warnings(vardeno_${module})
endfunction()

# vardeno_add_compile_check(<name> SOURCES ... DEPS ...)
# Sources that a build cannot link (a library is missing) but compiles all the same,
# with every warning, so that they keep building elsewhere.
function(vardeno_add_compile_check name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  vardeno_set_warnings(${name})
endfunction()

# vardeno_add_test(<name> SOURCES ... DEPS ... [LABELS ...] [ENVIRONMENT ...])
# One GoogleTest executable, registered with CTest test by test (as one test when
# cross-built).
function(vardeno_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  vardeno_set_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    # One CTest test per executable: listing the tests would start the emulator
    # (wine) at build time, and every start costs seconds.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${properties} FIXTURES_REQUIRED emulator)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()

# vardeno_add_fuzzer(<name> SOURCES ... DEPS ...): a libFuzzer target, built only
# with clang when VARDENO_BUILD_FUZZERS is on.
function(vardeno_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VARDENO_BUILD_FUZZERS OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()

# vardeno_add_bench(<name> SOURCES ... DEPS ...)
function(vardeno_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  vardeno_set_warnings(${name})
endfunction()
