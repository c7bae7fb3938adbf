# The end-to-end harness (a private desktop, the program's start and sign-in, its peers), one
# library for test_e2e and the whole-program benchmark, so a build compiles it once. Included by
# both: a build with the benchmarks and without the tests defines it where the benchmark is.
if(TARGET murmurscope_tests_e2e_support)
  return()
endif()

pkg_check_modules(E2E_X11 REQUIRED IMPORTED_TARGET GLOBAL x11 xtst cairo)
pkg_check_modules(E2E_GIO REQUIRED IMPORTED_TARGET GLOBAL gio-2.0)

file(GLOB murmurscope_e2e_support_sources CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/tests/e2e/support/*.cpp)
murmurscope_module(tests_e2e_support
  SOURCES ${murmurscope_e2e_support_sources}
  DEPS murmurscope_tests_support_http_server murmurscope_tests_support_realtime_server
       murmurscope_tests_support_test_tls murmurscope_tests_support_pulse
       murmurscope_tests_support_xvfb murmurscope_tests_support_atspi
       PkgConfig::E2E_X11 PkgConfig::E2E_GIO nlohmann_json::nlohmann_json fmt::fmt GTest::gtest)
target_include_directories(murmurscope_tests_e2e_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(murmurscope_tests_e2e_support PRIVATE
  MURMURSCOPE_PROGRAM="$<TARGET_FILE:murmurscope>"
  MURMURSCOPE_E2E_ARTIFACTS="${CMAKE_BINARY_DIR}/tests/e2e/e2e-artifacts")
