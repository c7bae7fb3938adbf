add_library(murmurscope_warnings INTERFACE)
target_compile_options(murmurscope_warnings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
  $<$<BOOL:${MURMURSCOPE_WERROR}>:-Werror>)

if(MURMURSCOPE_FUZZ)
  # Every library gets the fuzzer's coverage; the targets link its main (tests/fuzz).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  # clang 16 implements what libstdc++ 12's <expected> checks for, but announces an older
  # concepts level; libstdc++ then hides std::expected.
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
  add_link_options(-fsanitize=address,undefined)
elseif(MURMURSCOPE_SANITIZE)
  # -fno-sanitize=vptr: WebKit is built without RTTI and calls libstdc++'s shared_ptr internals,
  # which our instrumented copies interpose; the vptr check then kills the program on WebKit's
  # own objects. Every other undefined-behaviour check stays fatal.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Line tables are all a sanitizer report needs (full debug information is a third more compile
  # time and most of an object), and programs that are not position independent carry no table
  # of run-time relocations for the sanitizers' metadata: a quarter of every test program.
  add_compile_options(-g1)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# The thread sanitizer cannot share a build with the address sanitizer; the tsan preset builds
# only the concurrency-heavy test targets (see its build preset).
if(MURMURSCOPE_TSAN)
  if(MURMURSCOPE_SANITIZE)
    message(FATAL_ERROR "MURMURSCOPE_TSAN and MURMURSCOPE_SANITIZE cannot be used together")
  endif()
  # -Wno-tsan: Asio issues std::atomic_thread_fence, which the sanitizer does not model; GCC
  # warns at every use (an error under -Werror). Reports it could cause would show in the run.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan -g1)
  add_link_options(-fsanitize=thread)
endif()
