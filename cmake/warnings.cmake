add_library(murmurscope_warnings INTERFACE)
target_compile_options(murmurscope_warnings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
  $<$<BOOL:${MURMURSCOPE_WERROR}>:-Werror>)

if(MURMURSCOPE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
