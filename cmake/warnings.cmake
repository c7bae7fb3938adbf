add_library(murmurscope_warnings INTERFACE)
target_compile_options(murmurscope_warnings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
  $<$<BOOL:${MURMURSCOPE_WERROR}>:-Werror>)

if(MURMURSCOPE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The thread sanitizer cannot share a build with the address sanitizer; the tsan preset builds
# only the concurrency-heavy test targets (see its build preset).
if(MURMURSCOPE_TSAN)
  if(MURMURSCOPE_SANITIZE)
    message(FATAL_ERROR "MURMURSCOPE_TSAN and MURMURSCOPE_SANITIZE cannot be used together")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
