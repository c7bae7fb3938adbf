# murmurscope_module(<name> SOURCES <files…> [DEPS <targets…>])
# A static library named murmurscope_<name>; the include root is src/, so headers
# are included as "base/bounded_channel.h", "platform/stt/stt_mode.h", ...
function(murmurscope_module name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_library(murmurscope_${name} STATIC ${arg_SOURCES})
  target_include_directories(murmurscope_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(murmurscope_${name} PUBLIC ${arg_DEPS} PRIVATE murmurscope_warnings)
endfunction()

# murmurscope_test(<name> SOURCES <files…> [DEPS <targets…>] [LABELS <labels…>] [ENV <VAR=value…>]
#                  [COMMA_LOCALE])
# One GoogleTest executable; every TEST becomes a ctest case. COMMA_LOCALE: the whole program
# runs once more, as the ctest case <name>.InACommaLocale, under de_DE.UTF-8 (for the writers and
# readers of numbers, which must not follow the process's locale).
function(murmurscope_test name)
  cmake_parse_arguments(arg "COMMA_LOCALE" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  add_executable(test_${name} ${arg_SOURCES})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${arg_DEPS} GTest::gtest GTest::gmock GTest::gtest_main murmurscope_warnings)
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${arg_TIMEOUT})
  if(arg_LABELS)
    list(APPEND props LABELS "${arg_LABELS}")
  endif()
  if(arg_ENV)
    # gtest_discover_tests keeps only the first entry of a list-valued ENVIRONMENT, so the
    # variables are set by a launcher around the test program instead.
    set_property(TARGET test_${name} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${arg_ENV})
  endif()
  # Listing a sanitizer build's tests can take long on a busy machine.
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 600 PROPERTIES ${props})
  if(arg_COMMA_LOCALE)
    target_link_libraries(test_${name} PRIVATE murmurscope_tests_support_comma_locale)
    add_test(NAME ${name}.InACommaLocale COMMAND test_${name})
    set_tests_properties(${name}.InACommaLocale PROPERTIES ${props}
                         ENVIRONMENT MURMURSCOPE_TEST_LOCALE=de_DE.UTF-8)
  endif()
endfunction()

# murmurscope_bench(<name> SOURCES <files…> [DEPS <targets…>])
function(murmurscope_bench name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${arg_SOURCES})
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(bench_${name} PRIVATE ${arg_DEPS} benchmark::benchmark murmurscope_warnings)
endfunction()
