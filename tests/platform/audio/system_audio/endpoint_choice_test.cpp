/*
 * Checks which output endpoint is chosen for loopback capture, given what plays where. Each table
 * row scripts a fresh simulated world of endpoints, audio sessions and processes, runs the choice
 * on it, and compares the endpoint, the reason and sometimes the name, or the error text where the
 * choice must fail. The last test looks up executable names in the table of meeting apps that the
 * ranking draws its display names from.
 */
#include "platform/audio/system_audio/endpoint_choice.h"

#include <functional>

#include <gtest/gtest.h>

#include "os/audio/sim/sim_audio_system.h"
#include "os/processes/sim/sim_process_table.h"
#include "platform/audio/system_audio/meeting_apps.h"

namespace murmurscope::platform::audio::system_audio {
namespace {

using os::audio::Role;
using os::audio::SessionState;
using os::audio::SimAudioSystem;
using os::audio::SimFault;
using os::audio::SimOp;
using os::audio::SimRenderSpec;
using os::audio::SimSession;
using os::processes::SimProcessTable;

// Registered in the process table and also passed to the choice, so that a session with this pid
// can be told apart as our own.
constexpr std::uint32_t kOwnPid = 4242;

// Speakers (console default), Headset and Monitor; a browser, a meeting app and a player.
struct World {
  World() : processes(kOwnPid) {
    sim.add_render(SimRenderSpec{"speakers", "Speakers"});
    sim.add_render(SimRenderSpec{"headset", "Headset"});
    sim.add_render(SimRenderSpec{"monitor", "Monitor"});
    // No communications default is set here; the row that needs one sets it itself.
    sim.set_default_render("speakers", Role::Console);
    sim.set_default_render("speakers", Role::Multimedia);
    // The last argument is the parent's pid. The rows about children and grandchildren build their
    // chains on 100 and 200.
    processes.add_process(100, "chrome.exe", 1);
    processes.add_process(200, "zoom.exe", 1);
    processes.add_process(201, "zoom.exe", 1);
    processes.add_process(300, "player", 1);
    processes.add_process(kOwnPid, "murmurscope", 1);
  }
  void play(const std::string& endpoint, std::uint32_t pid,
            SessionState state = SessionState::Active) {
    sim.add_session(endpoint, SimSession{pid, state});
  }
  // Builds a new enumerator for each call, after the row's script has run. An enumerator that
  // cannot be created is turned into the same error type as a failed choice, so callers check one
  // result only.
  std::expected<LoopbackEndpoint, EndpointChoiceError> choose() {
    auto enumerator = sim.create_enumerator();
    if (!enumerator) return std::unexpected(EndpointChoiceError{false, enumerator.error()});
    return choose_loopback_endpoint(**enumerator, processes, kOwnPid);
  }
  SimAudioSystem sim;
  SimProcessTable processes;
};

// An empty name means that the row does not check the endpoint's name.
struct Expected {
  std::string id;
  LoopbackReason reason;
  std::string name = {};
};

// Takes the display name, such as "Zoom", not the file name "zoom.exe"; the pid is that of the
// process that owns the session, which may be a child of the app.
LoopbackReason known(std::string app, std::uint32_t pid) {
  return {LoopbackReason::Kind::KnownApp, std::move(app), pid};
}
LoopbackReason other(std::uint32_t pid) { return {LoopbackReason::Kind::OtherProcess, {}, pid}; }
// A default-constructed reason stands for the default output, chosen because nothing else had
// priority.
const LoopbackReason kDefault{};

TEST(EndpointChoice, Ranking) {
  struct Case {
    const char* label;
    std::function<void(World&)> script;
    Expected expected;
  };
  const Case cases[] = {
      {"nothing plays anywhere", [](World&) {}, {"speakers", kDefault, "Speakers"}},
      {"a meeting app on the headset beats a browser on the speakers",
       [](World& w) {
         // The speakers are both the console default and in use by a browser, and still lose to
         // the meeting app.
         w.play("speakers", 100);
         w.play("headset", 200);
       },
       {"headset", known("Zoom", 200), "Headset"}},
      {"a browser beats any other process",
       [](World& w) {
         w.play("speakers", 300);
         w.play("monitor", 100);
       },
       {"monitor", known("Google Chrome", 100)}},
      {"any other process beats the default output",
       [](World& w) { w.play("headset", 300); },
       {"headset", other(300)}},
      {"the app on two endpoints: the communications default wins",
       [](World& w) {
         // The headset is listed before the monitor and would lose a plain tie, as the row without
         // defaults shows. Its win here comes from the communications role.
         w.sim.set_default_render("headset", Role::Communications);
         w.play("headset", 200);
         w.play("monitor", 201);
       },
       {"headset", known("Zoom", 200)}},
      {"the app on two endpoints: the console default comes next",
       [](World& w) {
         // The speakers are listed first, so again only their role as console default can make
         // them win the tie.
         w.play("speakers", 200);
         w.play("monitor", 201);
       },
       {"speakers", known("Zoom", 200)}},
      {"the app on two endpoints, neither a default: the later one wins",
       [](World& w) {
         w.play("headset", 200);
         w.play("monitor", 201);
       },
       {"monitor", known("Zoom", 201)}},
      {"our own process and the system sounds never count",
       [](World& w) {
         // Pid 0 is the session of the system sounds. Either session, if counted, would move the
         // choice to the headset.
         w.play("headset", kOwnPid);
         w.play("headset", 0);
       },
       {"speakers", kDefault}},
      {"inactive and expired sessions are ignored",
       [](World& w) {
         w.play("headset", 200, SessionState::Inactive);
         w.play("monitor", 201, SessionState::Expired);
       },
       {"speakers", kDefault}},
      {"sessions whose state or pid cannot be read are skipped",
       [](World& w) {
         // One session lacks its pid, the other its state. Each sits on its own endpoint, so
         // counting either one would change the result.
         w.sim.add_session("headset", SimSession{std::nullopt, SessionState::Active});
         w.sim.add_session("monitor", SimSession{200, std::nullopt});
       },
       {"speakers", kDefault}},
      {"a child of the browser counts as the browser, with its own pid",
       [](World& w) {
         // The name of 500 is not in the table, but its parent 100 is Chrome. The reason keeps pid
         // 500.
         w.processes.add_process(500, "chrome_crashpad", 100);
         w.play("headset", 500);
       },
       {"headset", known("Google Chrome", 500)}},
      {"a grandchild of the meeting app still counts",
       [](World& w) {
         // 502 leads to 501 and then to 200: the app is found two steps up.
         w.processes.add_process(501, "helper", 200);
         w.processes.add_process(502, "renderer", 501);
         w.play("headset", 502);
       },
       {"headset", known("Zoom", 502)}},
      {"a great-grandchild does not",
       [](World& w) {
         w.processes.add_process(501, "helper", 200);
         w.processes.add_process(502, "renderer", 501);
         // From 503 the app is three steps up, beyond the reach of the search, so the session
         // ranks as any other process.
         w.processes.add_process(503, "audio", 502);
         w.play("headset", 503);
       },
       {"headset", other(503)}},
      {"a process whose name cannot be read is judged by its parent",
       [](World& w) {
         w.processes.add_process(504, std::nullopt, 100);
         w.play("headset", 504);
       },
       {"headset", known("Google Chrome", 504)}},
      {"a process that has exited counts as any other",
       [](World& w) { w.play("headset", 9999); },
       {"headset", other(9999)}},
      {"names match without regard to ASCII case",
       [](World& w) {
         w.processes.add_process(600, "ZOOM.EXE", 1);
         w.play("headset", 600);
       },
       {"headset", known("Zoom", 600)}},
      {"within an endpoint a strictly better session wins, else the first stays",
       [](World& w) {
         // The player is replaced by the browser, and the browser by Zoom 200. Zoom 201 only
         // equals it and does not replace it, unlike a tie between endpoints, where the later one
         // wins.
         w.play("headset", 300);
         w.play("headset", 100);
         w.play("headset", 200);
         w.play("headset", 201);
       },
       {"headset", known("Zoom", 200)}},
      {"an endpoint whose sessions cannot be listed has no priority but can be the default",
       [](World& w) {
         w.play("speakers", 200);
         // Zoom plays on the speakers, but its session cannot be seen. They are still chosen,
         // though with the default as the reason instead of Zoom.
         w.sim.inject(SimOp::Sessions, SimFault().on("speakers"));
       },
       {"speakers", kDefault}},
      {"an unreadable friendly name",
       [](World& w) {
         // Adding an id that exists already replaces its description, here with one that has no
         // readable name.
         w.sim.add_render(SimRenderSpec{"monitor", std::nullopt});
         w.play("monitor", 200);
       },
       {"monitor", known("Zoom", 200), std::string(kUnknownOutputDevice)}},
      {"no console default among the active ones: the first listed",
       [](World& w) {
         // The speakers keep the default role but are no longer active, which leaves the headset
         // as the first in the list.
         w.sim.add_render(SimRenderSpec{"speakers", "Speakers", {}, false, false});
       },
       {"headset", kDefault}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A world for each row keeps sessions and injected faults from leaking into the next.
    World world;
    c.script(world);
    auto chosen = world.choose();
    ASSERT_TRUE(chosen) << chosen.error().display();
    EXPECT_EQ(chosen->id, c.expected.id);
    EXPECT_EQ(chosen->reason, c.expected.reason);
    EXPECT_EQ(chosen->reason.display(), c.expected.reason.display());
    if (!c.expected.name.empty()) {
      EXPECT_EQ(chosen->name, c.expected.name);
    }
    ASSERT_TRUE(chosen->endpoint);
    // The local enumerator is out of scope by now, so this also checks that the returned endpoint
    // can be used after it.
    EXPECT_EQ(chosen->endpoint->id(), c.expected.id);
  }
}

TEST(EndpointChoice, Failures) {
  struct Case {
    const char* label;
    std::function<void(World&)> script;
    std::string display;
  };
  const Case cases[] = {
      {"the console default cannot be read",
       [](World& w) {
         w.sim.inject(SimOp::DefaultRender, SimFault().on("console").with_text("no default"));
       },
       "no default"},
      {"no output device at all",
       [](World& w) {
         // With every output gone there is no default to read either, and that error is the one
         // reported.
         for (const char* id : {"speakers", "headset", "monitor"}) w.sim.remove_render(id);
       },
       "Element not found."},
      {"a default but no active endpoint",
       [](World& w) {
         // Here the default can be read, but the list of active endpoints is empty, which gives a
         // different message from the row above.
         w.sim.remove_render("headset");
         w.sim.remove_render("monitor");
         w.sim.add_render(SimRenderSpec{"speakers", "Speakers", {}, false, false});
       },
       "Unable to find device with name: no active output device"},
      {"the endpoints cannot be enumerated",
       [](World& w) {
         w.sim.inject(SimOp::ActiveRenderEndpoints, SimFault().with_text("enum failed"));
       },
       "enum failed"},
      {"one endpoint's id cannot be read",
       [](World& w) {
         // An unreadable id fails the whole choice, whereas an unreadable name or session list is
         // tolerated.
         w.sim.inject(SimOp::EndpointId, SimFault().on("monitor").with_text("bad id"));
       },
       "bad id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    World world;
    c.script(world);
    auto chosen = world.choose();
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().display(), c.display);
  }
}

TEST(EndpointChoice, AMissingCommunicationsDefaultIsNoFailure) {
  World world;
  // Only the communications role fails to read. It serves to break ties, so the choice goes on and
  // finds Zoom on the headset.
  world.sim.inject(SimOp::DefaultRender, SimFault().on("communications"));
  world.play("headset", 200);
  auto chosen = world.choose();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->id, "headset");
}

TEST(MeetingApps, TableLookup) {
  // Adding or removing an app in the table means changing this count as well.
  EXPECT_EQ(meeting_apps().size(), 13u);
  struct Case {
    const char* file;
    const char* display;
    bool browser;
  };
  for (const Case& c :
       {Case{"zoom.exe", "Zoom", false}, Case{"ZOOM.EXE", "Zoom", false},
        Case{"ms-teams.exe", "Microsoft Teams", false},
        Case{"MSTeams.exe", "Microsoft Teams", false}, Case{"arc.exe", "Arc", true},
        Case{"perplexity.EXE", "Perplexity", false}, Case{"Vivaldi.exe", "Vivaldi", true}}) {
    SCOPED_TRACE(c.file);
    auto row = find_meeting_app(c.file);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->display_name, c.display);
    EXPECT_EQ(row->is_browser, c.browser);
  }
  // The whole file name must match: no missing extension, trailing space or extra prefix is
  // forgiven. Only letter case is ignored.
  for (const char* miss : {"zoom", "zoom.exe ", "chrome", "", "xzoom.exe"}) {
    EXPECT_FALSE(find_meeting_app(miss)) << miss;
  }
}

}  // namespace
}  // namespace murmurscope::platform::audio::system_audio
