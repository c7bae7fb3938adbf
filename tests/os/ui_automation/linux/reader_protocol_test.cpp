/*
 * Tests the line format spoken between the accessibility reader and the program that asks it. The
 * first test writes requests and answers with the line functions, strips the line end and parses
 * them back to equal values. The second feeds the parsers malformed lines and expects an error
 * from each. Answers about edit controls have two levels: whether the line could be parsed, and
 * whether it carries controls or a search error.
 */
#include "os/ui_automation/linux/reader_protocol.h"

#include <gtest/gtest.h>

namespace murmurscope::os::ui_automation::reader {
namespace {

using processes::TopLevelWindow;

// The parsers take a line without its end, so this checks that the writer added a newline and
// removes just that one.
std::string without_end(std::string line) {
  EXPECT_TRUE(line.ends_with('\n'));
  line.pop_back();
  return line;
}

TEST(ReaderProtocol, EveryLineReadsBackAsItWasWritten) {
  // The last title holds quotes, a newline and a non-ASCII dash. The newline must be escaped, or
  // one request would become two lines.
  const Request requests[] = {
      {Request::Op::Programs, 0, "", 0, std::chrono::milliseconds(2500)},
      {Request::Op::Windows, 4242, "", 0, std::chrono::milliseconds(0)},
      {Request::Op::Edits, 7, "Meet \xE2\x80\x94 \"quoted\"\nline", kListedWindowMark | 3,
       std::chrono::milliseconds(10)},
  };
  for (const auto& request : requests) {
    auto read = parse_request(without_end(request_line(request)));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, request);
  }

  auto bus = parse_hello(without_end(hello_line(std::nullopt)));
  ASSERT_TRUE(bus);
  EXPECT_EQ(*bus, std::nullopt);
  auto no_bus = parse_hello(without_end(hello_line("no session bus runs")));
  ASSERT_TRUE(no_bus);
  EXPECT_EQ(*no_bus, "no session bus runs");
  // 4294967295 is the largest 32-bit number and must survive; the next test has 4294967296 refused
  // as a request's pid.
  auto pids = parse_programs(without_end(programs_line({1, 4294967295u})));
  ASSERT_TRUE(pids);
  EXPECT_EQ(*pids, (std::vector<processes::Pid>{1, 4294967295u}));
  std::vector<TopLevelWindow> windows{{kListedWindowMark | 1, 9, true, "A"}, {2, 9, false, ""}};
  auto listed = parse_windows(without_end(windows_line(windows)));
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, windows);

  // An unfetchable control keeps its place; an empty value reads as none.
  std::vector<std::optional<EditControl>> edits{EditControl{"Address bar", "https://x.test"},
                                                std::nullopt, EditControl{"", std::nullopt}};
  auto read = parse_edits(without_end(edits_line(edits)));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, edits);
  read = parse_edits(R"({"edits":[{"name":"n","value":""}]})");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, (std::vector<std::optional<EditControl>>{EditControl{"n", std::nullopt}}));
  for (auto kind : {EditSearchError::Kind::Element, EditSearchError::Kind::Search,
                    EditSearchError::Kind::NotExposed}) {
    auto failed =
        parse_edits(without_end(edits_line(std::unexpected(EditSearchError{kind, "why"}))));
    // The line itself parses, so the outer result holds a value, and the inner one holds the error
    // that was sent.
    ASSERT_TRUE(failed && !*failed);
    EXPECT_EQ(failed->error(), (EditSearchError{kind, "why"}));
  }
}

TEST(ReaderProtocol, ALineThatIsNotWhatItShouldBeIsAnError) {
  // Besides broken JSON, these cover missing fields, an unknown operation, a budget given as text,
  // and pids just outside the 32-bit range at both ends: -1 and 4294967296.
  const char* requests[] = {
      "",
      "[]",
      "{",
      R"({"op":"edits","budget_ms":1,"pid":1})",
      R"({"op":"windows","budget_ms":1})",
      R"({"op":"windows","budget_ms":1,"pid":-1})",
      R"({"op":"windows","budget_ms":1,"pid":4294967296})",
      R"({"op":"shutdown","budget_ms":1,"pid":1})",
      R"({"op":"programs"})",
      R"({"op":"programs","budget_ms":"1"})",
  };
  for (const char* line : requests) EXPECT_FALSE(parse_request(line)) << line;
  // The last line holds the byte 0xFF, which is never valid in UTF-8. A control without a value
  // field is refused too, although an explicit null is the way to say there is none.
  const char* answers[] = {
      "",
      "null",
      R"({"edits":{}})",
      R"({"edits":[1]})",
      R"({"edits":[{"name":"n"}]})",
      R"({"edits":[{"name":1,"value":null}]})",
      R"({"error":{"kind":"other","text":"t"}})",
      R"({"error":{"kind":"search"}})",
      "{\"edits\":[{\"name\":\"\xff\",\"value\":null}]}",
  };
  for (const char* line : answers) EXPECT_FALSE(parse_edits(line)) << line;
  EXPECT_FALSE(parse_hello(R"({"reason":"x"})"));
  EXPECT_FALSE(parse_programs(R"({"pids":[1,-2]})"));
  // The window object has three of the four fields that a TopLevelWindow is built from.
  EXPECT_FALSE(parse_windows(R"({"windows":[{"handle":1,"pid":2,"title":"t"}]})"));
}

}  // namespace
}  // namespace murmurscope::os::ui_automation::reader
