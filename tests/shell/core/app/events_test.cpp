// Events: native listeners inside emit, page listeners through "plugin:event|…", order and
// targets.
#include <thread>

#include <gtest/gtest.h>

#include "shell/headless/headless_app_fixture.h"

namespace murmurscope::shell {
namespace {

using nlohmann::json;
using test_support::HeadlessApp;

// Grants the four event commands to the pages "main" and "search". Page calls to the event plugin
// pass through the authority, so a test that listens or emits from a page must start with these
// tables.
ResolvedTables event_grants() {
  ResolvedTables tables;
  for (const char* command : {"listen", "unlisten", "emit", "emit_to"}) {
    test_support::grant(tables, std::string("plugin:event|") + command, {"main", "search"});
  }
  return tables;
}

TEST(Events, NativeListenersRunInOrderInsideEmitOnTheEmittingThread) {
  HeadlessApp fixture;
  auto app = fixture.start(fixture.builder());
  std::vector<std::string> calls;
  std::thread::id listener_thread;
  auto first = app.listen("deep-link://new-url", [&](const Event& event) {
    calls.push_back("first " + event.payload);
    listener_thread = std::this_thread::get_id();
  });
  ASSERT_TRUE(first);
  ASSERT_TRUE(app.listen("deep-link://new-url",
                         [&](const Event& event) { calls.push_back("second " + event.payload); }));
  ASSERT_TRUE(app.listen("other", [&](const Event&) { calls.push_back("other"); }));

  // Emitting from a second thread separates the emitting thread from the test's own. The join
  // orders the listeners' writes before the reads below, which is why the vector and the thread id
  // need no lock.
  std::thread emitter([&] {
    ASSERT_TRUE(app.emit("deep-link://new-url", json::array({"murmurscope://x/token?token=a"})));
  });
  emitter.join();
  // Already there when emit returned, without running the main loop.
  EXPECT_EQ(calls, (std::vector<std::string>{"first [\"murmurscope://x/token?token=a\"]",
                                             "second [\"murmurscope://x/token?token=a\"]"}));
  EXPECT_NE(listener_thread, std::this_thread::get_id());

  // Removing by id takes away just the first listener, although both share the event name. An emit
  // without a payload then reaches the second one as the JSON text null.
  app.unlisten(*first);
  calls.clear();
  ASSERT_TRUE(
      app.emit_to("main", "deep-link://new-url"));  // native listeners hear targeted events too
  EXPECT_EQ(calls, (std::vector<std::string>{"second null"}));
}

TEST(Events, AListenerMayUnlistenAndEmitFromInsideEmit) {
  HeadlessApp fixture;
  auto app = fixture.start(fixture.builder());
  std::vector<std::string> calls;
  // Declared before the first listener and captured by reference, because that listener must
  // remove one that is registered after it and has no id yet.
  EventId second = 0;
  ASSERT_TRUE(app.listen("a", [&](const Event&) {
    calls.push_back("a1");
    app.unlisten(second);
    (void)app.emit("b");
  }));
  second = *app.listen("a", [&](const Event&) { calls.push_back("a2"); });
  ASSERT_TRUE(app.listen("b", [&](const Event&) { calls.push_back("b"); }));
  // The first listener records a1, removes the second before its turn and emits b, which runs
  // nested inside the outer emit. The result is a1, b and no a2. A non-recursive lock held during
  // the callbacks would deadlock here.
  ASSERT_TRUE(app.emit("a"));
  EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b"}));
}

TEST(Events, EventNamesAreChecked) {
  HeadlessApp fixture;
  auto app = fixture.start(fixture.builder());
  // The names cover empty text, a space, a dot, a letter outside ASCII and a line break. The
  // accented letter shows that "alphanumeric" means ASCII only. Listening is held to the same rule
  // as emitting.
  for (const char* name : {"", "a b", "a.b", "é", "a\n"}) {
    auto emitted = app.emit(name);
    ASSERT_FALSE(emitted) << name;
    EXPECT_EQ(emitted.error().display(),
              "only alphanumeric, '-', '/', ':', '_' permitted for event names");
    EXPECT_FALSE(app.listen(name, [](const Event&) {}));
  }
  EXPECT_TRUE(app.emit("Tray-icon_left:click/1"));
}

TEST(Events, PagesListenThroughTheEventPluginAndGetEventsInEmitOrder) {
  HeadlessApp fixture;
  auto app = fixture.start(fixture.builder(), HeadlessApp::context(event_grants()));
  auto& main = fixture.open_page(app, "main");
  auto& search = fixture.open_page(app, "search");
  auto main_id = main.listen("tray-icon-left-click");
  auto search_id = search.listen("tray-icon-left-click");
  ASSERT_TRUE(main_id && search_id);
  // The ids differ between pages too, so an id alone tells whose listener is meant; the unlisten
  // checks further down rely on that.
  EXPECT_NE(*main_id, *search_id);

  ASSERT_TRUE(app.emit("tray-icon-left-click"));
  ASSERT_TRUE(app.emit("tray-icon-left-click", 2));
  ASSERT_TRUE(app.emit_to("search", "tray-icon-left-click", 3));
  ASSERT_TRUE(app.emit("not-listened"));
  // Page delivery goes through the backend's loop, unlike the native listeners, which have run
  // when emit returns. Without this call the pages' event lists could still be incomplete.
  fixture.backend->run_until_idle();
  // An entry holds the event name, the payload as JSON text and the ids it was delivered to. The
  // third emit was aimed at "search", so "main" sees two events and "search" three, and the event
  // nobody listens for appears in neither list.
  EXPECT_EQ(main.events(), (std::vector<PageEvent>{{"tray-icon-left-click", "null", {*main_id}},
                                                   {"tray-icon-left-click", "2", {*main_id}}}));
  EXPECT_EQ(search.events(), (std::vector<PageEvent>{{"tray-icon-left-click", "null", {*search_id}},
                                                     {"tray-icon-left-click", "2", {*search_id}},
                                                     {"tray-icon-left-click", "3", {*search_id}}}));

  // A page's emit reaches native listeners and other pages; emit_to only its target.
  std::vector<std::string> native;
  ASSERT_TRUE(app.listen("hello", [&](const Event& event) { native.push_back(event.payload); }));
  auto search_hello = search.listen("hello");
  EXPECT_TRUE(
      main.call("plugin:event|emit", json{{"event", "hello"}, {"payload", {{"x", 1}}}})->ok);
  // This one carries no payload and targets "main". The native listener still hears it, as null,
  // while "search" keeps only the earlier broadcast.
  EXPECT_TRUE(main.call("plugin:event|emit_to", json{{"target", "main"}, {"event", "hello"}})->ok);
  fixture.backend->run_until_idle();
  EXPECT_EQ(native, (std::vector<std::string>{R"({"x":1})", "null"}));
  EXPECT_EQ(search.events_named("hello"),
            (std::vector<PageEvent>{{"hello", R"({"x":1})", {*search_hello}}}));

  // Unlisten removes only the page's own listener.
  EXPECT_TRUE(main.call("plugin:event|unlisten",
                        json{{"event", "tray-icon-left-click"}, {"eventId", *search_id}})
                  ->ok);
  EXPECT_TRUE(search
                  .call("plugin:event|unlisten",
                        json{{"event", "tray-icon-left-click"}, {"eventId", *search_id}})
                  ->ok);
  // By now "main" has tried to remove the other page's id, which was answered as a success, and
  // "search" has removed its own. The emit therefore takes "main" from two events to three and
  // leaves "search" at three.
  ASSERT_TRUE(app.emit("tray-icon-left-click", 4));
  fixture.backend->run_until_idle();
  EXPECT_EQ(main.events().size(), 3u);
  EXPECT_EQ(search.events_named("tray-icon-left-click").size(), 3u);

  // Argument errors use the shared reader's texts.
  EXPECT_EQ(*main.call("plugin:event|listen", json::object()),
            (Reply{false,
                   test_support::json_text(
                       "invalid args `event` for command `listen`: command listen missing required "
                       "key event")}));
  // The page gets the same text as a native caller, encoded as a JSON string because replies carry
  // JSON.
  EXPECT_EQ(*main.call("plugin:event|emit", json{{"event", "bad name"}}),
            (Reply{false, test_support::json_text(
                              "only alphanumeric, '-', '/', ':', '_' permitted for event names")}));

  // A reload drops the old document's listeners.
  main.navigate("app://localhost/index.html");
  // The three earlier events are gone as well, so an empty list shows both that the record
  // restarts with the new document and that this emit was not delivered to it.
  ASSERT_TRUE(app.emit("tray-icon-left-click", 5));
  fixture.backend->run_until_idle();
  EXPECT_TRUE(main.events().empty());
}

}  // namespace
}  // namespace murmurscope::shell
