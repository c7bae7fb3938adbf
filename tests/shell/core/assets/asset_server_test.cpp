/*
 * Checks how requests for the embedded interface turn into responses. A request path is normalized
 * first, then looked up through a series of fallbacks, and the file found is unpacked and given a
 * MIME type by its extension. HTML pages also receive the settings and the policy header when the
 * server was given page values. The tests build small file tables of their own, except one that
 * reads the real embedded interface.
 */
#include "shell/core/assets/asset_server.h"

#include <string>

#include <gtest/gtest.h>

#include "shell/core/assets/brotli_fixture.h"
#include "shell/core/assets/interface_assets.h"

namespace murmurscope::shell {
namespace {

using test_support::TableBuilder;

std::string text(const AssetResponse& response) {
  return {response.body.begin(), response.body.end()};
}

// The server is built from files_, and files_ from builder_. Members are initialized in the order
// of their declaration, so the three fields below must keep theirs. The raw entry skips the
// builder's compression, which makes it a file that is listed but cannot be unpacked.
class AssetServerTest : public ::testing::Test {
 protected:
  AssetServerTest()
      : files_(builder_.file("/index.html", "INDEX")
                   .file("/about.html", "ABOUT")
                   .file("/docs/index.html", "DOCS")
                   .file("/docs/intro.html", "INTRO")
                   .file("/assets/app-1a2b3c4d.js", "APP")
                   .file("/assets/app-1a2b3c4d.js.map", "MAP")
                   .file("/assets/a b.css", "SPACED")
                   .file("/icon.svg", "ICON")
                   .raw("/assets/broken.js", test_support::bytes_of("not brotli"))
                   .build()),
        server_(files_) {}

  TableBuilder builder_;
  EmbeddedFiles files_;
  AssetServer server_;
};

// The lookup goes on until something matches: "/docs/intro" finds "/docs/intro.html", "/docs"
// finds "/docs/index.html", and "/auth" finds nothing and gets the main page. The MIME type
// follows the file that was served, so the missing script "/assets/missing.js" comes back as
// text/html with status 200.
TEST_F(AssetServerTest, FallsBackFromExactPathToHtmlToFolderIndexToTheMainPage) {
  struct Case {
    std::string_view request;
    std::string_view body;
    std::string_view mime;
  };
  for (const Case& c : {
           Case{"/index.html", "INDEX", "text/html"},
           Case{"/", "INDEX", "text/html"},
           Case{"", "INDEX", "text/html"},
           Case{"/about", "ABOUT", "text/html"},
           Case{"/about.html", "ABOUT", "text/html"},
           Case{"/docs", "DOCS", "text/html"},
           Case{"/docs/", "DOCS", "text/html"},
           Case{"/docs/intro", "INTRO", "text/html"},
           Case{"/auth", "INDEX", "text/html"},
           Case{"/api-unresponsive", "INDEX", "text/html"},
           Case{"/recording/42/", "INDEX", "text/html"},
           Case{"/assets/app-1a2b3c4d.js", "APP", "text/javascript"},
           Case{"/assets/app-1a2b3c4d.js.map", "MAP", "application/json"},
           Case{"/assets/missing.js", "INDEX", "text/html"},
           Case{"/icon.svg?v=3", "ICON", "image/svg+xml"},
           Case{"/about#team", "ABOUT", "text/html"},
           Case{"/about?x=/../../etc#y", "ABOUT", "text/html"},
           Case{"/assets/a%20b.css", "SPACED", "text/css"},
           Case{"//assets///app-1a2b3c4d.js", "APP", "text/javascript"},
           Case{"/./docs/./intro", "INTRO", "text/html"},
       }) {
    SCOPED_TRACE(c.request);
    const AssetResponse response = server_.serve(c.request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(text(response), c.body);
    EXPECT_EQ(response.mime, c.mime);
  }
}

// A ".." at the root stays at the root, and escapes are decoded before the dots are resolved, so
// "/%2e%2e/about" ends at the same page as "/../about".
TEST_F(AssetServerTest, DotDotNeverLeavesTheRoot) {
  for (const std::string_view request :
       {"/../about", "/../../../about", "/docs/../about", "/%2e%2e/about",
        "/docs/%2E%2E/%2e%2e/about", "/assets/../../about.html"}) {
    SCOPED_TRACE(request);
    const AssetResponse response = server_.serve(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(text(response), "ABOUT");
  }
  // The first two ".." remove b and a, the other two have nothing left to remove, and the rest is
  // appended below the root.
  EXPECT_EQ(normalize_request_path("/a/b/../../../../etc/passwd"), "/etc/passwd");
  EXPECT_EQ(normalize_request_path("/../.."), "/");
  // A normalized path has a leading slash and no trailing one, whichever form came in.
  EXPECT_EQ(normalize_request_path("docs/intro/"), "/docs/intro");
}

TEST_F(AssetServerTest, RefusesNulBackslashAndBrokenEscapes) {
  // The first entry gives its length, 12, because a string_view made from the literal alone would
  // end at the NUL and test plain "/about".
  for (const std::string_view request :
       {std::string_view("/about\0.html", 12), std::string_view("/about%00.html"),
        std::string_view("/docs\\intro"), std::string_view("/docs%5cintro"),
        std::string_view("/..%5C..%5Cabout"), std::string_view("/about%"),
        std::string_view("/about%2"), std::string_view("/about%zz")}) {
    SCOPED_TRACE(std::string(request));
    const AssetResponse response = server_.serve(request);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.mime, "text/plain");
    // The normalizer refuses the same inputs by returning no value, so the 400 is tied to the path
    // and not to a failed lookup.
    EXPECT_FALSE(normalize_request_path(request).has_value());
  }
  // After the query, anything goes: it is not part of the path.
  EXPECT_EQ(server_.serve("/about?q=%00\\").status, 200);
}

// The fallback is for paths that are not in the table. A listed file that cannot be unpacked gives
// 500, so the damage is not hidden behind a page with status 200.
TEST_F(AssetServerTest, ADamagedFileIsAnErrorNotTheMainPage) {
  const AssetResponse response = server_.serve("/assets/broken.js");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.mime, "text/plain");
}

// Without "/index.html" the last fallback has nothing to serve, and this is where a 404 arises.
TEST(AssetServer, WithoutAMainPageUnknownPathsAreNotFound) {
  TableBuilder builder;
  const EmbeddedFiles files = builder.file("/app.js", "APP").build();
  const AssetServer server(files);
  EXPECT_EQ(server.serve("/app.js").status, 200);
  const AssetResponse missing = server.serve("/auth");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(text(missing), "Not Found");
}

TEST(AssetServer, ServesTheEmbeddedMainPageForClientRoutes) {
  const EmbeddedFiles files = embedded_interface_files();
  const AssetServer server(files);
  const AssetResponse index = server.serve("/index.html");
  ASSERT_EQ(index.status, 200);
  EXPECT_EQ(index.mime, "text/html");
  // Compared with the table's own content instead of a fixed text, so the interface can change
  // without breaking this test.
  EXPECT_EQ(index.body, files.get("/index.html").value());
  const AssetResponse route = server.serve("/auth?page=main");
  EXPECT_EQ(route.status, 200);
  EXPECT_EQ(route.body, index.body);
}

TEST(MimeTypes, ByExtension) {
  struct Case {
    std::string_view path;
    std::string_view mime;
  };
  for (const Case& c : {
           // The type depends on what follows the last dot of the last path segment, in any letter
           // case: "x.js.map" counts as map, while the dot in "/folder.js/file" belongs to a
           // folder and gives no type. An unknown or empty extension falls back to
           // application/octet-stream.
           Case{"/index.html", "text/html"},
           Case{"/old.htm", "text/html"},
           Case{"/PAGE.HTML", "text/html"},
           Case{"/assets/x.js", "text/javascript"},
           Case{"/assets/x.mjs", "text/javascript"},
           Case{"/assets/x.css", "text/css"},
           Case{"/assets/x.png", "image/png"},
           Case{"/icon.svg", "image/svg+xml"},
           Case{"/data.json", "application/json"},
           Case{"/assets/x.js.map", "application/json"},
           Case{"/assets/font.woff2", "font/woff2"},
           Case{"/favicon.ico", "image/x-icon"},
           Case{"/assets/x.wasm", "application/octet-stream"},
           Case{"/LICENSE", "application/octet-stream"},
           Case{"/folder.js/file", "application/octet-stream"},
           Case{"/trailing.", "application/octet-stream"},
       }) {
    EXPECT_EQ(mime_type_for(c.path), c.mime) << c.path;
  }
}

}  // namespace
}  // namespace murmurscope::shell

namespace murmurscope::shell {
namespace {

TEST(AssetServerPages, EveryHtmlPageCarriesTheSettingsAndThePolicy) {
  TableBuilder builder;
  // The pages cover the different insertion points: a head in upper case with an attribute and a
  // charset tag, and a page with no head at all. The script contains the text of a head tag, to
  // show that the file type decides and not the content.
  const EmbeddedFiles files =
      builder
          .file("/index.html",
                "<!doctype html><html><HEAD data-x=\"1\">\n  <meta charset=\"UTF-8\" />"
                "<script>inline()</script></head><body></body></html>")
          .file("/update-manager.html", "<p>no head</p>")
          .file("/assets/app.js", "<head>not a page</head>")
          .build();
  // The settings contain each character that needs escaping inside a quoted attribute. For
  // example, & becomes &amp; and the apostrophe becomes &#39;, while the JSON backslashes stay as
  // they are.
  const PageValues values{R"({"apiBase":"https://x/?a=1&b=\"<2>\"'"})", "script-src 'self'"};
  const AssetServer server(files, values);

  const AssetResponse index = server.serve("/index.html");
  const std::string meta_settings =
      R"(<meta name="murmurscope-settings" content="{&quot;apiBase&quot;:&quot;https://x/?a=1&amp;b=\&quot;&lt;2&gt;\&quot;&#39;&quot;}">)";
  // After the character set (which must stay in the first bytes), before every script.
  EXPECT_EQ(text(index), "<!doctype html><html><HEAD data-x=\"1\">\n  <meta charset=\"UTF-8\" />" +
                             meta_settings +
                             "<script>inline()</script></head><body></body></html>");
  EXPECT_EQ(index.headers, (std::vector<std::pair<std::string, std::string>>{
                               {"Content-Security-Policy", "script-src 'self'"}}));
  // A client route falls back to the main page, which is a page like any other.
  EXPECT_EQ(text(server.serve("/auth")), text(index));
  // With no head to insert into, the settings tag goes in front of the whole content.
  EXPECT_EQ(text(server.serve("/update-manager.html")), meta_settings + "<p>no head</p>");
  const AssetResponse script = server.serve("/assets/app.js");
  EXPECT_EQ(text(script), "<head>not a page</head>");
  EXPECT_TRUE(script.headers.empty());

  // Made without page values, the server adds neither tag nor header, and the page goes out as it
  // was stored.
  const AssetServer without(files);
  EXPECT_EQ(text(without.serve("/update-manager.html")), "<p>no head</p>");
  EXPECT_TRUE(without.serve("/index.html").headers.empty());
}

}  // namespace
}  // namespace murmurscope::shell
