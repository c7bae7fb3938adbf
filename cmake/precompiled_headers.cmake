# Precompiled headers for every C++ target of the tree, with MURMURSCOPE_PCH=ON. Off by
# default: in the sanitizer build they cost more CPU time than they save (docs/DEVELOPING.md,
# Build times).
#
# A GCC precompiled header is only used by a unit compiled with the same sanitizer flags and
# the same definitions of every macro the header looks at (FMT_SHARED, the Asio switches,
# GTEST_HAS_PTHREAD, _REENTRANT from -pthread). So there is one small header target per set of
# libraries a target is compiled against, and each target reuses the one whose usage
# requirements it has: the standard library, fmt and nlohmann-json for all; Asio (the parts
# runtime/runtime.h pulls in) where Asio is linked; GoogleTest and GoogleMock for tests. Our
# own headers stay out, so touching one never rebuilds a precompiled header.
#
# CMake adds -Winvalid-pch to the users: a header that does not fit is a warning, an error
# under MURMURSCOPE_WERROR, never a silent slow build.

set(murmurscope_pch_std
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <expected> <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <optional>
  <span> <string> <string_view> <thread> <utility> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
set(murmurscope_pch_asio
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/executor_work_guard.hpp> <boost/asio/io_context.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/use_awaitable.hpp> <boost/asio/use_future.hpp>)
set(murmurscope_pch_test <gtest/gtest.h> <gmock/gmock.h>)

# Every target reachable from `target` through the libraries whose compile requirements it
# gets (LINK_ONLY entries of static libraries carry none).
function(_murmurscope_pch_closure target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      set(current ${aliased})
    endif()
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    set(links "")
    if(current STREQUAL target)
      get_target_property(links ${current} LINK_LIBRARIES)
    endif()
    get_target_property(interface_links ${current} INTERFACE_LINK_LIBRARIES)
    foreach(dep IN LISTS links interface_links)
      if(dep AND NOT dep MATCHES "^\\$<" AND NOT dep MATCHES "-NOTFOUND$")
        list(APPEND queue ${dep})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The header target for one flavour, made on first use.
function(_murmurscope_pch_target flavour out)
  set(pch murmurscope_pch_${flavour})
  if(NOT TARGET ${pch})
    set(anchor ${CMAKE_BINARY_DIR}/pch/${flavour}.cpp)
    file(CONFIGURE OUTPUT ${anchor} CONTENT "// Compiles the precompiled header ${pch}.\n")
    add_library(${pch} OBJECT ${anchor})
    target_link_libraries(${pch} PRIVATE fmt::fmt nlohmann_json::nlohmann_json murmurscope_warnings)
    set(headers ${murmurscope_pch_std})
    if(flavour MATCHES "asio")
      target_link_libraries(${pch} PRIVATE murmurscope_asio)
      list(APPEND headers ${murmurscope_pch_asio})
    endif()
    if(flavour MATCHES "test")
      target_link_libraries(${pch} PRIVATE GTest::gtest GTest::gmock)
      list(APPEND headers ${murmurscope_pch_test})
    endif()
    if(flavour MATCHES "reentrant")
      target_compile_options(${pch} PRIVATE -pthread)
    endif()
    target_precompile_headers(${pch} PRIVATE ${headers})
  endif()
  set(${out} ${pch} PARENT_SCOPE)
endfunction()

function(_murmurscope_pch_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _murmurscope_pch_targets_in(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once every target exists.
function(murmurscope_precompiled_headers)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  _murmurscope_pch_targets_in(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR target MATCHES "^murmurscope_pch_")
      continue()
    endif()
    _murmurscope_pch_closure(${target} closure)
    # Units without fmt and nlohmann-json are the few small tools; they compile as they are.
    if(NOT fmt::fmt IN_LIST closure OR NOT nlohmann_json::nlohmann_json IN_LIST closure)
      continue()
    endif()
    set(flavour std)
    if(murmurscope_asio IN_LIST closure)
      string(APPEND flavour _asio)
    endif()
    if(GTest::gtest IN_LIST closure)
      string(APPEND flavour _test)
    endif()
    foreach(dep IN LISTS closure)
      get_target_property(options ${dep} INTERFACE_COMPILE_OPTIONS)
      get_target_property(definitions ${dep} INTERFACE_COMPILE_DEFINITIONS)
      if("${options};${definitions}" MATCHES "(^|;)(-pthread|-D_REENTRANT|_REENTRANT)(;|$)")
        string(APPEND flavour _reentrant)
        break()
      endif()
    endforeach()
    _murmurscope_pch_target(${flavour} pch)
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endforeach()
endfunction()
