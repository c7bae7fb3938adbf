/*
 * Copies the message before freeing the error that owns it, so the text outlives the GError.
 */
#include "shell/linux/gerror_text.h"

namespace murmurscope::shell::linux {

std::string take_gerror_text(GError* error) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace murmurscope::shell::linux
