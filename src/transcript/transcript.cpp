/*
 * Keeps a recording's turns in start order while newer versions of a segment replace older ones. A
 * turn given to the store first removes the entries it supersedes and finds its place; only then
 * is its text cleaned and tested, and it is inserted if it counts as speech. Cleaning and testing
 * share one set of compiled PCRE2 patterns. The conversion at the end empties the store into an
 * upload body.
 */
#include "transcript/transcript.h"

#include <charconv>
#include <limits>
#include <optional>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "base/text.h"

namespace murmurscope::transcript {
namespace {

using platform::stt::TextOutput;

// Hosts of outside web sites whose names recognisers are known to emit over silence.
constexpr std::string_view kDroppedWebPhrases = "amara\\.org|www\\.mooji\\.org";

// Owns one compiled pattern, so it cannot be copied: two owners would free the same code. A
// pattern that fails to compile leaves code_ null and matches nothing.
class Pattern {
 public:
  explicit Pattern(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_UCP makes \s and \w follow Unicode; PCRE2_DOLLAR_ENDONLY lets $ match only at the very
    // end, not before a final newline.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
  }
  ~Pattern() { pcre2_code_free(code_); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Byte range of the first match at or after `from`, if any.
  std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view text,
                                                          std::size_t from = 0) const {
    if (!code_) return std::nullopt;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_, nullptr);
    // A search from 0 checks the whole text as UTF-8, so later searches in the same text can skip
    // the check. Start at 0 for each new text. Invalid text gives a negative result, which counts
    // as no match.
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                         from == 0 ? 0 : PCRE2_NO_UTF_CHECK, data, nullptr);
    std::optional<std::pair<std::size_t, std::size_t>> range;
    if (rc > 0) {
      PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
      range = std::make_pair(static_cast<std::size_t>(ovector[0]),
                             static_cast<std::size_t>(ovector[1]));
    }
    pcre2_match_data_free(data);
    return range;
  }
  bool matches(std::string_view text) const { return find(text).has_value(); }

 private:
  pcre2_code* code_ = nullptr;
};

struct Patterns {
  Pattern white_space_run{"\\s+"};
  Pattern word_character{"[\\w\\d]"};
  Pattern lone_you{"(?i)^you[.,!]?$"};
  Pattern thank_you{"(?i)^[\\s-]*thank you[.,!]?$"};
  Pattern bracketed{"(?i)^\\s*\\[.+\\]\\s*$"};
  Pattern parenthesised{"(?i)^\\s*\\(.+\\)\\s*$"};
  Pattern web_phrase{std::string("(?i)") + std::string(kDroppedWebPhrases)};
};

// Compiled once, on first use. Matching leaves the patterns unchanged and each search has its own
// match data, so threads can share them.
const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

// Reads an optional sign and decimal digits: "+5" gives 5, while "", "-", "12a" and a number out
// of range give 0.
std::int64_t parse_part(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  // Read the magnitude as unsigned so that the most negative value still fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return 0;
    // The minimum is returned directly: its magnitude is one above the maximum, so no positive
    // int64_t exists to negate.
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  }
  return magnitude > kMax ? 0 : static_cast<std::int64_t>(magnitude);
}

// `what` must not be empty, or find would return the same position for ever.
void erase_all(std::string& text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
}

}  // namespace

// "3.2" gives {3, 2} and "3" gives {3, 0}. "1.2.3" gives {1, 0}, since "2.3" is not a whole
// number.
std::pair<std::int64_t, std::int64_t> parse_segment(std::string_view segment) {
  std::size_t dot = segment.find('.');
  if (dot == std::string_view::npos) return {parse_part(segment), 0};
  return {parse_part(segment.substr(0, dot)), parse_part(segment.substr(dot + 1))};
}

std::string clean_transcript_text(std::string_view text) {
  std::string without_notes(text);
  erase_all(without_notes, "\u266A");
  erase_all(without_notes, "\u266B");
  std::string_view trimmed = base::trim_white_space(without_notes);

  std::string folded;
  folded.reserve(trimmed.size());
  std::size_t position = 0;
  // Copies the text before each run, then one blank. In "a \n b" the run covers bytes 1 to 4, so
  // "a" and a blank are copied here and "b" after the loop.
  while (position <= trimmed.size()) {
    auto run = patterns().white_space_run.find(trimmed, position);
    if (!run) break;
    folded.append(trimmed.substr(position, run->first - position));
    folded.push_back(' ');
    position = run->second;
    if (run->second == run->first) break;  // cannot happen with "\s+"; guards the loop
  }
  if (position <= trimmed.size()) folded.append(trimmed.substr(position));
  return std::string(base::trim_white_space(folded));
}

// Expects cleaned text. "you." is dropped but "you know" stays, as that pattern must cover the
// whole text; a web phrase counts anywhere in it.
bool is_dropped_text(std::string_view cleaned) {
  const Patterns& p = patterns();
  return cleaned.empty() || !p.word_character.matches(cleaned) || p.lone_you.matches(cleaned) ||
         p.thank_you.matches(cleaned) || p.bracketed.matches(cleaned) ||
         p.parenthesised.matches(cleaned) || p.web_phrase.matches(cleaned);
}

void Transcript::add(TextOutput turn) {
  auto [major, minor] = parse_segment(turn.segment);
  std::size_t insert_at = 0;
  std::optional<TextOutput> replaced;
  // Scans from the back, where a new turn usually belongs. With starts 1000 and 3000, a turn at
  // 2000 passes the second entry and stops at the first, so insert_at is 1. Erased entries lie at
  // or behind that place, so the index stays valid.
  for (std::size_t i = entries_.size(); i-- > 0;) {
    TextOutput& entry = entries_[i];
    bool same_source = entry.source == turn.source;
    bool superseded = same_source && entry.segment == turn.segment;
    // A first part also replaces the later parts of its segment: "4.1" removes "4.2" and "4.3" of
    // the same source, but not "4" or "5.2".
    if (!superseded && same_source && minor == 1) {
      auto [entry_major, entry_minor] = parse_segment(entry.segment);
      superseded = entry_major == major && entry_minor >= 2;
    }
    if (superseded) {
      replaced = std::move(entry);  // the one nearest the front wins, as the scan goes forward
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // An equal start does not pass this test, so turns that start together keep their arrival
    // order.
    if (turn.start < entry.start) continue;
    insert_at = i + 1;
    break;
  }

  turn.text = clean_transcript_text(turn.text);
  if (is_dropped_text(turn.text)) return;
  // A speaker already known for the replaced entry wins over the one the new turn brings.
  if (replaced && replaced->speaker) turn.speaker = replaced->speaker;
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(insert_at), std::move(turn));
}

TranscriptUpload Transcript::into_transcript_upload() {
  TranscriptUpload upload;
  upload.capture_id = capture_id_;
  std::vector<TextOutput> entries = std::move(entries_);
  entries_.clear();
  upload.sentences.reserve(entries.size());
  for (TextOutput& entry : entries)
    upload.sentences.push_back(sentence_from_turn(std::move(entry)));
  return upload;
}

}  // namespace murmurscope::transcript
