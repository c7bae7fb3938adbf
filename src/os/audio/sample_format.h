// Sample formats an audio device can deliver. A plain value.
#pragma once

#include <cstddef>
#include <string_view>

namespace murmurscope::os::audio {

enum class SampleFormat {
  I8,
  I16,
  I24,
  I32,
  I64,
  U8,
  U16,
  U32,
  U64,
  F32,
  F64,
  DsdU8,
  DsdU16,
  DsdU32
};

// "I16", "F64", "DsdU8": the short names error texts use.
std::string_view short_name(SampleFormat format);
// Bytes per sample (DSD formats: per sample word).
std::size_t sample_bytes(SampleFormat format);

}  // namespace murmurscope::os::audio
