// The recording widget's notes in the real program: an image copied in another program and
// pasted with Ctrl+V goes up as the service's direct upload asks. The web engine hands the page
// nothing for a copied image, so this is the shell's clipboard read end to end.
#include <fstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "base/base64.h"
#include "e2e/support/e2e_test.h"

// Last: Xlib's macros must not reach the headers above.
#include <X11/Xlib.h>

namespace murmurscope::e2e {
namespace {

using nlohmann::json;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;

// A 2 x 2 PNG (red, green / blue, white).
constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEklEQVR4nGP4z8DAAMIM/4EAAB/"
    "uBfsL2WiLAAAAAElFTkSu"
    "QmCC";

std::string md5_base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  return base::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

bool owns_clipboard_image(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  bool owned = XGetSelectionOwner(x, XInternAtom(x, "CLIPBOARD", False)) != 0;
  XCloseDisplay(x);
  return owned;
}

ScriptedResponse answer(const json& body) { return ScriptedResponse::json(200, body.dump()); }

TEST_F(E2eTest, AnImagePastedIntoTheNotesIsUploadedWithTheHeadersTheServiceHandedOut) {
  const std::string base = service_->base_url();
  const json artifact = {{"id", "a1"},
                         {"kind", "document"},
                         {"status", "completed"},
                         {"title", "Notes"},
                         {"metadata", {{"summary", {{"content", "# Plan"}}}}}};
  service_->route("GET", "/api/v1/chat_threads",
                  answer(json::array({{{"id", "t1"},
                                       {"status", "completed"},
                                       {"metadata", {{"kind", "notes"}}},
                                       {"artifacts", json::array({artifact})}}})));
  service_->route("GET", "/api/v1/artifacts/a1", answer(artifact));
  service_->route("PATCH", "/api/v1/artifacts/a1", answer(artifact));
  // The upload's headers are the service's: its own checksum header and one it adds.
  service_->route(
      "POST", "/api/v1/artifacts/a1/images/direct_uploads", [base](const RecordedRequest& request) {
        json asked = json::parse(request.body, nullptr, false);
        json headers = {{"Content-Type", "image/png"},
                        {"Content-MD5", asked.is_object() ? asked.value("checksum", "") : ""},
                        {"x-amz-meta-origin", "notes"}};
        return answer(
            {{"url", base + "/store/image-1"}, {"headers", headers}, {"blob_signed_id", "blob-1"}});
      });
  service_->route("POST", "/api/v1/artifacts/a1/images",
                  answer({{"optimized_url", base + "/store/image-1.png"}}));
  ScriptedResponse served;
  served.headers = {{"Content-Type", "image/png"}};
  const auto png = *base::base64_decode(kPng);
  served.body.assign(png.begin(), png.end());
  service_->route("GET", "/store/image-1.png", served);

  sign_in_and_onboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(click("search", "li.search-item", "New capture", 60s));
  ASSERT_TRUE(element("main", ".recording-notes .ProseMirror", "Plan", 60s));

  // Another program holds a copied image on the clipboard.
  const auto png_file = folder_->path() / "copied.png";
  {
    std::ofstream out(png_file, std::ios::binary);
    out << served.body;
  }
  auto owner = Program::start({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-t",
                               "image/png", "-i", png_file.string()},
                              {{"DISPLAY", xvfb_->display()}}, folder_->path() / "xclip.log");
  ASSERT_TRUE(owner) << owner.error();
  ASSERT_TRUE(eventually("the clipboard holds the image",
                         [&] { return owns_clipboard_image(xvfb_->display()); }));

  // The keys go where the window manager puts the focus: the notes must hold it first.
  ASSERT_TRUE(click("main", ".recording-notes .ProseMirror", "Plan"));
  ASSERT_TRUE(element("main", ".recording-notes .ProseMirror-focused:focus", "Plan"));
  input_->chord({"Control_L", "v"});

  ASSERT_TRUE(eventually("the page asks for the upload", [&] {
    return !requests("POST", "/api/v1/artifacts/a1/images/direct_uploads").empty();
  }));
  ASSERT_TRUE(eventually("the image is uploaded and registered", [&] {
    return !requests("PUT", "/store/image-1").empty() &&
           !requests("POST", "/api/v1/artifacts/a1/images").empty();
  }));
  const auto asked = requests("POST", "/api/v1/artifacts/a1/images/direct_uploads");
  ASSERT_EQ(asked.size(), 1u);
  const json direct = json::parse(asked[0].body, nullptr, false);
  const auto put = requests("PUT", "/store/image-1").front();
  EXPECT_TRUE(put.body.starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_EQ(direct.value("content_type", ""), "image/png");
  EXPECT_EQ(direct.value("byte_size", 0u), put.body.size());
  EXPECT_EQ(direct.value("checksum", ""), md5_base64(put.body));
  EXPECT_EQ(put.header("Content-MD5"), direct.value("checksum", ""));
  EXPECT_EQ(put.header("Content-Type"), "image/png");
  EXPECT_EQ(put.header("x-amz-meta-origin"), "notes");
  const json finalized =
      json::parse(requests("POST", "/api/v1/artifacts/a1/images").front().body, nullptr, false);
  EXPECT_EQ(finalized.value("signed_blob_id", ""), "blob-1");
  // The placeholder becomes the image as served.
  EXPECT_TRUE(element("main", ".recording-notes img.note-image"));
  owner->reset();
}

}  // namespace
}  // namespace murmurscope::e2e
