// A real WebKit page on the GTK backend: calls through the bridge, events into the page, and a
// foreign page that can call nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/gtk/gtk_test_app.h"
#include "support/http_server/test_http_server.h"

namespace murmurscope::shell::gtk {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;
using namespace murmurscope::shell::gtk;
namespace {

TEST(GtkBridge, PageCallsReachTheCommandsAndGetTheirAnswers) {
  auto app = TestApp::start();
  ASSERT_TRUE(app) << app.error();
  auto window = (*app)->open_window("main", false);
  ASSERT_TRUE(window) << window.error();
  WebKitWebView* view = (*window)->web_view();

  // run_js takes the body of an async function: the script may await, and what it returns comes
  // back as JSON. A script therefore has to return the value it is judged by.
  auto greeting =
      run_js(view, R"(return await window.__MURMURSCOPE_BRIDGE__.invoke("greet", {name: "Ada"});)");
  ASSERT_TRUE(greeting) << greeting.error();
  EXPECT_EQ(*greeting, "Hello, Ada! You've been greeted from C++!");

  // Rejections arrive as the native value, not as an Error.
  auto unknown = run_js(view, R"(
    try { await window.__MURMURSCOPE_BRIDGE__.invoke("no_such_command", {}); return "resolved"; }
    catch (error) { return error; })");
  // The script catches the rejection itself, so run_js succeeds and the error text is an ordinary
  // result. Had the call gone through, the result would be "resolved" and the comparison would
  // fail.
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(*unknown, "Command no_such_command not found");

  // Raw bytes travel as bytes: the argument reader sees a bytes payload.
  auto bytes = run_js(view, R"(
    try { await window.__MURMURSCOPE_BRIDGE__.invoke("greet", new Uint8Array([0, 1, 255])); return "resolved"; }
    catch (error) { return error; })");
  ASSERT_TRUE(bytes) << bytes.error();
  // A bytes payload has no keys, so greet cannot look up its name argument. The message shows that
  // the payload kind survived the trip instead of being turned into an object or text.
  EXPECT_EQ(*bytes,
            "invalid args `name` for command `greet`: command greet expected a value for key name "
            "but the IPC call "
            "used a bytes payload");

  auto os = run_js(view, "return window.__MURMURSCOPE_BRIDGE__.os;");
  ASSERT_TRUE(os) << os.error();
  EXPECT_EQ((*os)["platform"], "linux");
  EXPECT_EQ((*os)["family"], "unix");
  // The architecture depends on the machine that runs the test, so it just has to be a string with
  // something in it.
  EXPECT_FALSE((*os)["arch"].get<std::string>().empty());

  // A call without the load's secret is refused even from our own page.
  auto forged = run_js(view, R"(
    const answer = await window.webkit.messageHandlers.murmurscope.postMessage(
        JSON.stringify({secret: "0".repeat(64), cmd: "greet", payload: {name: "x"}}));
    return JSON.parse(answer);)");
  ASSERT_TRUE(forged) << forged.error();
  // The script bypasses invoke and posts to the message handler directly, so it sees the reply as
  // JSON text with ok and value. A refusal is an answer here, not a rejected promise.
  EXPECT_EQ(*forged,
            (nlohmann::json{{"ok", false}, {"value", "Command greet not allowed by ACL"}}));
}

TEST(GtkBridge, NativeEventsReachThePageInOrder) {
  auto app = TestApp::start();
  ASSERT_TRUE(app) << app.error();
  auto window = (*app)->open_window("main", false);
  ASSERT_TRUE(window) << window.error();
  WebKitWebView* view = (*window)->web_view();

  // The array hangs on window because a script's local variables are gone when the next run_js
  // reads the result.
  auto listening = run_js(view, R"(
    window.__received = [];
    const bridge = window.__MURMURSCOPE_BRIDGE__;
    bridge.listen("test-event", (event) => window.__received.push(event.payload));
    // Calls are answered in order, so once this answers the listener is registered.
    return await bridge.invoke("greet", {name: "ready"});)");
  ASSERT_TRUE(listening) << listening.error();

  constexpr int kEvents = 200;
  for (int i = 0; i < kEvents; ++i) {
    // The payload is the object {"n": i}, so every event carries its place in the sequence.
    ASSERT_TRUE((*app)->handle().emit("test-event", {{"n", i}}));
  }
  nlohmann::json received;
  // A failed read keeps the previous value, and a null received has size 0, so polling simply goes
  // on. The wait ends at 200 or more. Its own result is not checked, because the exact count
  // asserted next also catches duplicates and reports how many arrived.
  pump_until(
      [&] {
        auto got = run_js(view, "return window.__received;");
        if (got) received = *got;
        return received.size() >= static_cast<std::size_t>(kEvents);
      },
      15s);
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kEvents));
  // If events 7 and 8 changed places, index 7 would hold n = 8 and the failure would name event 7.
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(received[i]["n"], i) << "event " << i;

  // Unlistened: later events are not delivered.
  auto unlistened = run_js(view, R"(
    const bridge = window.__MURMURSCOPE_BRIDGE__;
    window.__late = [];
    const id = bridge.listen("late-event", (event) => window.__late.push(event.payload));
    await bridge.invoke("greet", {name: "ready"});
    bridge.unlisten("late-event", id);
    await bridge.invoke("greet", {name: "ready"});
    return id;)");
  ASSERT_TRUE(unlistened) << unlistened.error();
  // The script's second greet was answered after unlisten, so the listener is already gone when
  // this event is sent.
  ASSERT_TRUE((*app)->handle().emit("late-event", 1));
  // An event that should not come gives no condition to wait for, so the loop runs for a fixed
  // time instead. The -1 below keeps a failed script from passing as zero events.
  pump_for(300ms);
  EXPECT_EQ(run_js(view, "return window.__late.length;").value_or(-1), 0);
}

TEST(GtkBridge, AForeignPageGetsNoBridgeAndCanCallNothing) {
  // Declared before the app, so it is destroyed after it and outlives the page that loads from it.
  test_support::TestHttpServer server;
  server.route(
      "GET", "/page",
      test_support::ScriptedResponse{
          200, {{"Content-Type", "text/html"}}, "<!doctype html><title>elsewhere</title>"});
  auto app = TestApp::start();
  ASSERT_TRUE(app) << app.error();
  auto window = (*app)->open_window("main", false);
  ASSERT_TRUE(window) << window.error();
  WebKitWebView* view = (*window)->web_view();

  // The foreign page is loaded into the window that just held our own page, so the bridge must not
  // carry over from one page to the next.
  webkit_web_view_load_uri(view, server.url("/page").c_str());
  // Both conditions are needed: the address can already be the new one while the page is still
  // loading, and an idle view may still show the old page.
  ASSERT_TRUE(pump_until(
      [&] {
        const char* uri = webkit_web_view_get_uri(view);
        return uri != nullptr && std::string(uri) == server.url("/page") &&
               !webkit_web_view_is_loading(view);
      },
      15s));

  // typeof gives the string "undefined" for a missing property, which can be returned and compared
  // like other results.
  auto bridge = run_js(view, "return typeof window.__MURMURSCOPE_BRIDGE__;");
  ASSERT_TRUE(bridge) << bridge.error();
  EXPECT_EQ(*bridge, "undefined");

  // The message handler itself is reachable from any page; the native side refuses the call.
  auto call = run_js(view, R"(
    const answer = await window.webkit.messageHandlers.murmurscope.postMessage(
        JSON.stringify({secret: "", cmd: "greet", payload: {name: "x"}}));
    return JSON.parse(answer);)");
  ASSERT_TRUE(call) << call.error();
  // The refusal reads the same as for a wrong secret on our own page in the first test.
  EXPECT_EQ(*call, (nlohmann::json{{"ok", false}, {"value", "Command greet not allowed by ACL"}}));

  // Back on our own page, the bridge is there again with a fresh secret.
  webkit_web_view_load_uri(view, "app://localhost/index.html");
  ASSERT_TRUE(TestApp::wait_loaded(**window));
  ASSERT_TRUE(pump_until(
      [&] {
        const char* uri = webkit_web_view_get_uri(view);
        return uri != nullptr && std::string(uri).starts_with("app://") &&
               !webkit_web_view_is_loading(view);
      },
      15s));
  // An answer here shows that the refusal belonged to the foreign page and did not stick to the
  // window.
  auto again = run_js(
      view, R"(return await window.__MURMURSCOPE_BRIDGE__.invoke("greet", {name: "home"});)");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "Hello, home! You've been greeted from C++!");
}

}  // namespace
}  // namespace murmurscope::test_support
