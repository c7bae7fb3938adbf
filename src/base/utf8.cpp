/*
 * Decodes, checks, repairs and writes UTF-8. lead_byte gives a sequence's length and the limits of
 * its second byte, and scan applies them. decode_utf8 and to_valid_utf8 both rest on scan, so
 * refusal and replacement agree on what is well formed.
 */
#include "base/utf8.h"

namespace murmurscope::base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The range the second byte of a sequence must fall in; it alone rules out overlong forms,
// surrogates and values above U+10FFFF.
struct LeadByte {
  std::size_t length = 0;  // 0: not a lead byte
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
};

// Bytes 0x80–0xC1 and 0xF5–0xFF fall through to length 0; 0xC0 and 0xC1 could only start overlong
// forms.
LeadByte lead_byte(unsigned char lead) {
  if (lead < 0x80) return {1};
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  // Must come before the 0xE1–0xEF range, which contains 0xED and would let surrogates through.
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

// Bytes of the well-formed prefix of a sequence at `at`, and whether it is complete.
struct Scan {
  std::size_t taken = 0;
  bool complete = false;
};

// `at` must lie inside the text, since byte(0) is read unchecked; both callers test it first.
// "\xF0\x80" stops with one byte taken, as 0x80 is below the minimum of 0x90 after 0xF0.
Scan scan(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  LeadByte lead = lead_byte(byte(0));
  if (lead.length == 0) return {0, false};
  std::size_t taken = 1;
  for (; taken < lead.length; ++taken) {
    if (at + taken >= text.size()) return {taken, false};
    unsigned char next = byte(taken);
    unsigned char min = taken == 1 ? lead.second_min : 0x80;
    unsigned char max = taken == 1 ? lead.second_max : 0xBF;
    if (next < min || next > max) return {taken, false};
  }
  return {taken, true};
}

}  // namespace

std::optional<Utf8CodePoint> decode_utf8(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  Scan found = scan(text, at);
  if (!found.complete) return std::nullopt;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  // Handled apart because the mask below would cut off a bit: 0x41 would become 0x01.
  if (found.taken == 1) return Utf8CodePoint{byte(0), 1};
  // The shift leaves the lead byte's value bits: 0x1F, 0x0F or 0x07 for two, three or four bytes.
  // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
  char32_t value = byte(0) & (0x7F >> found.taken);
  for (std::size_t k = 1; k < found.taken; ++k) value = (value << 6) | (byte(k) & 0x3F);
  return Utf8CodePoint{value, found.taken};
}

bool is_valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto decoded = decode_utf8(text, at);
    if (!decoded) return false;
    at += decoded->length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    Scan found = scan(text, at);
    if (found.complete) {
      out.append(text.substr(at, found.taken));
      at += found.taken;
    } else {
      out += kReplacement;
      // A byte that can start nothing has 0 taken; stepping over it by one keeps the loop moving.
      at += found.taken == 0 ? 1 : found.taken;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point >= 0xD800 && code_point <= 0xDFFF) {
    // Tested before the three-byte branch, which would otherwise encode surrogates.
    out += kReplacement;
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out += kReplacement;
  }
}

}  // namespace murmurscope::base
