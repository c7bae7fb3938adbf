/*
 * Makes type names readable for the error that reports a missing state value.
 */
#include "shell/core/app/state_map.h"

#include <cstdlib>

#include <cxxabi.h>

namespace murmurscope::shell {

std::string type_name(const std::type_info& type) {
  int status = 0;
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // When demangling fails, the raw name from type_info is used, so the result still identifies the
  // type.
  std::string name = (status == 0 && readable != nullptr) ? readable : type.name();
  // __cxa_demangle() allocates its result with malloc(), and free() accepts the null of a failed
  // call.
  std::free(readable);
  return name;
}

MissingStateError::MissingStateError(const std::string& type_name)
    : std::logic_error("state of type `" + type_name +
                       "` was requested but never registered with manage()"),
      type_(type_name) {}

}  // namespace murmurscope::shell
