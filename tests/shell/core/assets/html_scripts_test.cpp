#include "html_scripts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace murmurscope::tools {
namespace {

std::vector<std::string> scripts_of(std::string_view html) {
  std::vector<std::string> out;
  for (const std::string_view script : inline_scripts(html)) out.emplace_back(script);
  return out;
}

TEST(InlineScripts, FindsOnlyScriptsWithoutSrc) {
  struct Case {
    std::string_view html;
    std::vector<std::string> scripts;
  };
  const std::vector<Case> cases = {
      {"<script>a()</script>", {"a()"}},
      {"<SCRIPT>b()</Script >", {"b()"}},
      {"<script type=\"module\">\n  c();\n</script>", {"\n  c();\n"}},
      {"<script type=\"module\" crossorigin src=\"/assets/x.js\"></script>", {}},
      {"<script SRC=/x.js></script><script>d()</script>", {"d()"}},
      {"<script data-note='src=\"no\" > still attr'>e()</script>", {"e()"}},
      {"<script data-src=\"/x\">f()</script>", {"f()"}},
      {"<!-- <script>hidden()</script> --><script>g()</script>", {"g()"}},
      {"<scripts>not</scripts><noscript>no</noscript>", {}},
      {"<script>if (a < b) h('</div>')</script>", {"if (a < b) h('</div>')"}},
      {"<script></script>", {""}},
      {"<script>one()</script><p>x</p><script>two()</script>", {"one()", "two()"}},
      {"<script>unterminated()", {}},
      {"<script", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scripts_of(c.html), c.scripts) << c.html;
  }
}

}  // namespace
}  // namespace murmurscope::tools
