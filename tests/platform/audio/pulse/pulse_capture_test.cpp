/*
 * Runs the capture sources, device watcher and audio manager against a private sound server, with
 * real daemons and real time in place of a simulator. A tone of known amplitude is played into a
 * sink, and the tests poll the ring until its peak shows up. One server per kind is kept for the
 * whole suite, so defaults and modules changed by one test are visible to the next; tests that
 * alter them restore them at the end or restart the daemon. Results that arrive asynchronously are
 * awaited with a time limit.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>

#include "os/audio/pulse/pulse_audio_system.h"
#include "os/audio/sim/sim_signal.h"
#include "os/processes/linux/proc_process_table.h"
#include "platform/audio/device_watcher/device_watcher.h"
#include "platform/audio/manager/audio_manager.h"
#include "platform/audio/microphone/microphone_source.h"
#include "platform/audio/support/capture_helpers.h"
#include "platform/audio/system_audio/system_audio_source.h"
#include "support/log_capture/log_capture.h"
#include "support/pulse/private_pulse_server.h"

namespace murmurscope::platform::audio {
namespace {

using audio_errors::AudioSourceError;
using audio_errors::CaptureRuntimeError;
using audio_processor::SampleRingConsumer;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test_support::eventually;
using test_support::kCaptureBound;
using Errors = test_support::CapturedErrors;

// Pops what is there and reports the loudest sample seen so far.
float peak_of(SampleRingConsumer& consumer, float& peak) {
  // Pops blocks of up to 4096 samples until the ring is empty. The peak is carried in the caller's
  // variable, so repeated polling does not lose a loud sample that an earlier call already
  // consumed.
  std::vector<float> block(4096);
  for (std::size_t n; (n = consumer.pop(block)) > 0;) {
    for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(block[i]));
  }
  return peak;
}

using test_support::AudioServerKind;

// Each test once on the PulseAudio daemon and once on PipeWire's pulse server.
class PulseCaptureTest : public ::testing::TestWithParam<AudioServerKind> {
 protected:
  // Destroys the servers once the tests for both kinds have run, instead of leaving them to static
  // destruction at program exit.
  static void TearDownTestSuite() { servers_.clear(); }

  // Started here rather than for the suite, so that a server that cannot start fails the test.
  void SetUp() override {
    // Indexing creates an empty entry on first use. If the start fails the entry stays empty, so
    // the next test of that kind tries again.
    auto& server = servers_[GetParam()];
    if (!server) {
      auto started = test_support::PrivatePulseServer::start(GetParam());
      ASSERT_TRUE(started) << started.error();
      server = std::move(*started);
      // The path is shared by both kinds and ends up pointing at the file of the server started
      // last. That does no harm to the tests, since the tone is written with the same settings for
      // both.
      wav_ = server->folder() / "tone.wav";
      ASSERT_TRUE(write_tone(wav_, 48000, 2));
    }
    server_ = server.get();
  }

  static bool write_tone(const std::filesystem::path& path, std::uint32_t rate,
                         std::uint16_t channels) {
    // Twenty seconds of interleaved audio: 48000 frames a second with 2 channels makes 1,920,000
    // samples.
    std::vector<float> frames(rate * channels * 20);
    auto tone = os::audio::sine(440, 0.5f);
    for (std::size_t f = 0; f < frames.size() / channels; ++f) {
      // Puts the same value in every channel, so mixing channels down by averaging would leave the
      // peak at 0.5.
      for (std::uint16_t c = 0; c < channels; ++c)
        frames[channels * f + c] = tone(static_cast<double>(f) / rate, 0);
    }
    return bool(os::audio::write_wav_file(path, frames, channels, rate));
  }

  // The index of the module whose arguments hold `argument`, for unloading it.
  std::string module_with(const std::string& argument) {
    // The short listing has one module per line with tab-separated columns, the index first. The
    // first line holding the text wins, and the part before its first tab is returned. A failed
    // command and a missing module both give an empty string.
    auto modules = server_->pactl({"list", "short", "modules"});
    if (!modules) return {};
    std::istringstream lines(*modules);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(argument) != std::string::npos) return line.substr(0, line.find('\t'));
    }
    return {};
  }
  std::string sink_module(const std::string& sink) {
    // The trailing space makes the sink name match in full, so "spare" cannot match a longer name
    // that begins the same way. It relies on another argument following the name, as
    // sink_properties does in the tests here.
    return module_with("sink_name=" + sink + " ");
  }

  // Owns the servers for the length of the suite, because starting a daemon for every test would
  // be slow. It is static because gtest creates a new fixture object for each test.
  static inline std::map<AudioServerKind, std::unique_ptr<test_support::PrivatePulseServer>>
      servers_;
  static inline std::filesystem::path wav_;
  // Borrowed from the map above and set again for each test; it must not be used after the suite
  // is torn down.
  test_support::PrivatePulseServer* server_ = nullptr;
  test_support::LogCapture logs;
};

INSTANTIATE_TEST_SUITE_P(Servers, PulseCaptureTest,
                         ::testing::Values(AudioServerKind::PulseAudio, AudioServerKind::PipeWire),
                         [](const auto& kind) {
                           // Uses the server's name as the test suffix instead of gtest's running
                           // index, so a failure shows which server it happened on.
                           return test_support::audio_server_name(kind.param);
                         });

TEST_P(PulseCaptureTest, TheMicrophoneHearsWhatIsPlayedIntoIt) {
  os::audio::pulse::PulseAudioSystem audio(server_->server());
  microphone::MicrophoneSource mic(audio);
  Errors errors;
  // The capacity is 30 seconds of stereo at 48 kHz (48000 x 2 x 30), longer than the 20-second
  // tone, so the ring does not fill while the test polls.
  auto consumer = mic.start(2'880'000, errors.handler());
  ASSERT_TRUE(consumer) << consumer.error().display();
  ASSERT_TRUE(mic.input_config());
  EXPECT_EQ(mic.input_config()->sample_rate, 48000u);
  EXPECT_EQ(mic.input_config()->channels, 2u);
  EXPECT_EQ(mic.device_name(), "Mic");

  // The tone goes to the "micfeed" sink and is heard on the "mic" source. Playback begins after
  // the capture, so the ring may hold silence at first and the peak has to be polled for.
  auto player = server_->play("micfeed", wav_);
  ASSERT_TRUE(player) << player.error();
  float peak = 0;
  EXPECT_TRUE(eventually([&] { return peak_of(*consumer, peak) > 0.4f; }, kCaptureBound)) << peak;
  // The tone's amplitude is 0.5. The upper bound catches samples that were scaled up or added
  // twice on the way, and the lower one catches silence.
  EXPECT_LT(peak, 0.6f);
  ASSERT_TRUE(mic.stop());
}

TEST_P(PulseCaptureTest, LoopbackFollowsTheMeetingAppOverTheDefaultOutput) {
  auto music = server_->play("speakers", wav_);
  // Both outputs play the same file; what differs is that this player appears as "zoom.exe". The
  // default output has sound as well, so it is not passed over for being silent.
  auto meeting = server_->play("headset", wav_, "zoom.exe");
  ASSERT_TRUE(music && meeting);
  // The source picks its endpoint when it starts, so both streams have to be playing before that.
  ASSERT_TRUE(server_->wait_until_playing("speakers"));
  ASSERT_TRUE(server_->wait_until_playing("headset"));

  system_audio::SystemAudioSource source(
      std::make_shared<os::audio::pulse::PulseAudioSystem>(server_->server()),
      std::make_shared<os::processes::ProcProcessTable>());
  Errors errors;
  auto consumer = source.start(2'880'000, errors.handler());
  ASSERT_TRUE(consumer) << consumer.error().display();
  // The tone is the same on both outputs, so the peak cannot tell them apart. This message and the
  // device info below are what prove that the headset was chosen, and the pid ties the choice to
  // this player.
  EXPECT_TRUE(logs.has(log::Level::Info,
                       "Windows system audio mode: endpoint loopback on \"Headset\" (Zoom plays on "
                       "it, pid " +
                           std::to_string(meeting->pid()) + ")"));
  EXPECT_EQ(source.device_info(), (DeviceInfo{"Headset", 48000, 2, true}));
  float peak = 0;
  EXPECT_TRUE(eventually([&] { return peak_of(*consumer, peak) > 0.4f; }, kCaptureBound)) << peak;
  ASSERT_TRUE(source.stop());
}

TEST_P(PulseCaptureTest, ANewDefaultOutputReachesTheRenderWatcherOnly) {
  os::audio::pulse::PulseAudioSystem audio(server_->server());
  // The counters are atomic because the callbacks can run while the test thread is polling them.
  std::atomic<int> render = 0;
  std::atomic<int> capture = 0;
  auto render_watcher = device_watcher::DeviceWatcher::create(audio);
  auto capture_watcher = device_watcher::DeviceWatcher::create(audio);
  ASSERT_TRUE(render_watcher && capture_watcher);
  ASSERT_TRUE(render_watcher->register_watcher([&] { ++render; }, os::audio::Flow::Render));
  ASSERT_TRUE(capture_watcher->register_watcher([&] { ++capture; }, os::audio::Flow::Capture));

  // Changes only the output default. The render watcher should count it once and the capture
  // watcher should ignore it.
  ASSERT_TRUE(server_->pactl({"set-default-sink", "headset"}));
  ASSERT_TRUE(eventually([&] { return render == 1; }, kCaptureBound));
  // A capture change afterwards: once the capture watcher has seen it, it has also seen (and
  // ignored) the earlier one.
  ASSERT_TRUE(server_->pactl({"set-default-source", "headset.monitor"}));
  ASSERT_TRUE(eventually([&] { return capture == 1; }, kCaptureBound));
  // Checked again after the capture change, so that a late or wrongly routed notification to the
  // render watcher would show up as a 2.
  EXPECT_EQ(render, 1);
  EXPECT_EQ(capture, 1);
  // Both watchers are removed before the defaults are put back, so the restoring commands do not
  // reach callbacks that refer to this test's locals.
  ASSERT_TRUE(render_watcher->unregister_watcher());
  ASSERT_TRUE(capture_watcher->unregister_watcher());
  ASSERT_TRUE(server_->pactl({"set-default-sink", "speakers"}));
  ASSERT_TRUE(server_->pactl({"set-default-source", "mic"}));
}

TEST_P(PulseCaptureTest, ARestartedServerStillTellsTheWatcherOfANewDefault) {
  os::audio::pulse::PulseAudioSystem audio(server_->server());
  std::atomic<int> render = 0;
  auto watcher = device_watcher::DeviceWatcher::create(audio);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->register_watcher([&] { ++render; }, os::audio::Flow::Render));
  // The watcher stays registered while its server goes away and comes back. The test does not
  // register it again, so the notification below has to arrive over a new connection.
  server_->kill_daemon();
  ASSERT_TRUE(server_->launch_daemon());
  ASSERT_TRUE(server_->pactl({"set-default-sink", "headset"}));
  // At least one call is asked for, not exactly one, because the restart may itself bring a change
  // of default to the watcher's notice.
  EXPECT_TRUE(eventually([&] { return render >= 1; }, kCaptureBound))
      << "made again on the new connection";
  ASSERT_TRUE(watcher->unregister_watcher());
  ASSERT_TRUE(server_->pactl({"set-default-sink", "speakers"}));
}

TEST_P(PulseCaptureTest, AMonitorIsNeverTheMicrophone) {
  // The space after the name keeps the search from matching sources whose names merely begin with
  // "mic".
  auto mic_module = module_with("source_name=mic ");
  ASSERT_FALSE(mic_module.empty());
  ASSERT_TRUE(server_->pactl({"unload-module", mic_module}));
  // Waits until the source has left the server's list. The tabs around the name match the whole
  // column, so "micfeed.monitor" does not count as the microphone.
  ASSERT_TRUE(eventually(
      [&] {
        auto sources = server_->pactl({"list", "short", "sources"});
        return sources && sources->find("\tmic\t") == std::string::npos;
      },
      kCaptureBound));
  os::audio::pulse::PulseAudioSystem audio(server_->server());
  // Only monitors are left, and the server makes one of them its default source.
  EXPECT_EQ(audio.default_input_device(), nullptr);
  // Even a monitor that was explicitly chosen as the default is refused, and the result is no
  // device at all.
  ASSERT_TRUE(server_->pactl({"set-default-source", "micfeed.monitor"}));
  EXPECT_EQ(audio.default_input_device(), nullptr);
  // A real input beside a monitor that is the default: the real one.
  ASSERT_TRUE(server_->pactl({"load-module", "module-remap-source", "master=headset.monitor",
                              "source_name=desk", "source_properties=device.description=Desk"}));
  // The new source takes its sound from a monitor but is a source of its own, so it counts as an
  // input. It is returned although the server's default is still the monitor.
  auto device = audio.default_input_device();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->name(), "Desk");
  ASSERT_TRUE(server_->pactl({"unload-module", module_with("source_name=desk")}));
  // Restarting the daemon brings back the "mic" source unloaded above, which later tests on this
  // shared server depend on.
  server_->kill_daemon();
  ASSERT_TRUE(server_->launch_daemon());
}

TEST_P(PulseCaptureTest, AFourChannelMicrophoneAt44100HzRecords) {
  // Builds a four-channel device from two modules: a null sink to play into, and a source remapped
  // from that sink's monitor to record from.
  ASSERT_TRUE(server_->pactl({"load-module", "module-null-sink", "rate=44100", "channels=4",
                              "sink_name=quad", "sink_properties=device.description=Quad"}));
  ASSERT_TRUE(server_->pactl({"load-module", "module-remap-source", "master=quad.monitor",
                              "source_name=quadmic", "channels=4",
                              "source_properties=device.description=QuadMic"}));
  ASSERT_TRUE(server_->pactl({"set-default-source", "quadmic"}));
  auto quad_wav = server_->folder() / "quad.wav";
  // Written with the device's own rate and channel count, and with the tone in all four channels.
  ASSERT_TRUE(write_tone(quad_wav, 44100, 4));
  auto player = server_->play("quad", quad_wav);
  ASSERT_TRUE(player) << player.error();

  auto audio = std::make_shared<os::audio::pulse::PulseAudioSystem>(server_->server());
  manager::AudioManager capture(audio, manager::microphone_capture(*audio), nullptr);
  auto ring = audio_processor::make_sample_ring(480'000);
  // The ring is split here: its producer moves into the manager while the consumer stays with the
  // test. The second producer is left empty because no system audio is captured.
  capture.set_producers(std::move(ring.producer), {});
  std::vector<DeviceInfo> devices;
  ASSERT_TRUE(capture.start_microphone([&](DeviceInfo info) { devices.push_back(info); }))
      << logs.text();
  // Read directly after the start without waiting, so the device callback must have run before
  // start_microphone returned.
  ASSERT_EQ(devices.size(), 1u);
  // Asked for two channels at the source's rate; PipeWire's sources run at its graph's rate.
  const std::uint32_t rate = GetParam() == AudioServerKind::PipeWire ? 48000 : 44100;
  EXPECT_EQ(devices[0], (DeviceInfo{"QuadMic", rate, 2, true}));
  float peak = 0;
  EXPECT_TRUE(eventually([&] { return peak_of(ring.consumer, peak) > 0.4f; }, kCaptureBound))
      << peak;
  capture.stop_microphone();
  ASSERT_TRUE(server_->pactl({"set-default-source", "mic"}));
  // The remapped source is unloaded before the sink whose monitor it reads, the reverse of the
  // order in which they were loaded.
  ASSERT_TRUE(server_->pactl({"unload-module", module_with("source_name=quadmic")}));
  ASSERT_TRUE(server_->pactl({"unload-module", sink_module("quad")}));
}

TEST_P(PulseCaptureTest, ARemovedDeviceFailsItsOpenStreamsRecoverably) {
  // Creates a separate output and input for this test, so that removing them leaves the suite's
  // standard devices alone.
  ASSERT_TRUE(server_->pactl({"load-module", "module-null-sink", "rate=48000", "sink_name=spare",
                              "sink_properties=device.description=Spare"}));
  ASSERT_TRUE(
      server_->pactl({"load-module", "module-remap-source", "master=spare.monitor",
                      "source_name=sparemic", "source_properties=device.description=SpareMic"}));
  ASSERT_TRUE(server_->pactl({"set-default-sink", "spare"}));
  ASSERT_TRUE(server_->pactl({"set-default-source", "sparemic"}));
  // The loopback source takes shared ownership of the audio system while the microphone takes a
  // reference, so both captures run on the same instance.
  auto audio_share = std::make_shared<os::audio::pulse::PulseAudioSystem>(server_->server());
  auto& audio = *audio_share;

  system_audio::SystemAudioSource loopback(audio_share,
                                           std::make_shared<os::processes::ProcProcessTable>());
  Errors loopback_errors;
  ASSERT_TRUE(loopback.start(96000, loopback_errors.handler()));
  EXPECT_EQ(loopback.device_info()->device_name, "Spare");
  microphone::MicrophoneSource mic(audio);
  Errors mic_errors;
  ASSERT_TRUE(mic.start(96000, mic_errors.handler()));
  EXPECT_EQ(mic.device_name(), "SpareMic");

  // Both module indexes are looked up before anything is unloaded, and the check below ensures
  // that neither unload is called with an empty index.
  auto remap = module_with("source_name=sparemic");
  auto module = sink_module("spare");
  ASSERT_FALSE(module.empty() || remap.empty());
  // The remapped source goes first because its master is the monitor of the sink that is removed
  // next.
  ASSERT_TRUE(server_->pactl({"unload-module", remap}));
  ASSERT_TRUE(server_->pactl({"unload-module", module}));
  // Both captures have to report the loss through their own handlers, as a recoverable
  // DeviceUnavailable, which tells the caller that starting again makes sense.
  for (auto* errors : {&loopback_errors, &mic_errors}) {
    auto error = errors->wait_first();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is_recoverable()) << error->debug();
    EXPECT_EQ(error->runtime_error().kind(), CaptureRuntimeError::Kind::DeviceUnavailable);
  }
  ASSERT_TRUE(server_->pactl({"set-default-sink", "speakers"}));
  ASSERT_TRUE(server_->pactl({"set-default-source", "mic"}));
  // A restart finds the new defaults.
  ASSERT_TRUE(mic.stop());
  // The same source object is started a second time. It looks up the default input again and finds
  // "Mic" instead of holding on to the removed device.
  ASSERT_TRUE(mic.start(96000, mic_errors.handler()));
  EXPECT_EQ(mic.device_name(), "Mic");
}

TEST_P(PulseCaptureTest, AReaderMoreThanTwoSecondsBehindIsToldOnceWhatWasDropped) {
  auto music = server_->play("speakers", wav_);
  ASSERT_TRUE(music);
  ASSERT_TRUE(server_->wait_until_playing("speakers"));
  os::audio::pulse::PulseAudioSystem audio(server_->server());
  auto enumerator = audio.create_enumerator();
  ASSERT_TRUE(enumerator) << enumerator.error();
  auto endpoints = (*enumerator)->active_render_endpoints();
  ASSERT_TRUE(endpoints);
  // Finds the endpoint by its display name. One whose name cannot be read is treated as having an
  // empty name and is passed over.
  auto speakers = std::ranges::find_if(*endpoints, [](const auto& endpoint) {
    return endpoint->friendly_name().value_or("") == "Speakers";
  });
  ASSERT_NE(speakers, endpoints->end());
  auto client = (*speakers)->open_loopback();
  ASSERT_TRUE(client) << client.error().text;
  // Reads what is queued and throws the packets away; the result tells whether the read succeeded.
  auto drain = [&] { return bool((*client)->read([](const os::audio::LoopbackPacket&) {})); };

  // Audio arrives in real time: the queue can only be found full after more than 2 s of it.
  const std::string dropping = "System audio reader is more than 2 s behind: dropping audio";
  // Sleeping 3 s without reading exceeds the 2 s limit. If the stream was slow to begin and the
  // limit was not reached, the queue is emptied and the wait repeated, up to five times.
  for (int attempt = 0; attempt < 5 && !logs.contains(dropping); ++attempt) {
    std::this_thread::sleep_for(seconds(3));
    ASSERT_TRUE(drain());
  }
  ASSERT_TRUE(logs.contains(dropping));
  EXPECT_FALSE(logs.contains("caught up"));
  // The backlog has been read, but the catch-up message is expected only once new audio has
  // followed. So the test waits up to 5 s for more, reads it and then looks for the message.
  ASSERT_TRUE((*client)->wait(seconds(5)));
  ASSERT_TRUE(drain());
  EXPECT_TRUE(logs.contains("System audio reader caught up: "));
  // Many packets can be dropped during one sleep, but the warning is logged once for the whole
  // episode.
  EXPECT_EQ(logs.count_containing(dropping), 1u);
}

TEST_P(PulseCaptureTest, AServerThatStopsAnsweringCannotHangACall) {
  os::audio::pulse::PulseAudioSystem audio(server_->server());
  auto enumerator = audio.create_enumerator();
  ASSERT_TRUE(enumerator) << enumerator.error();
  // Confirms that the connection works before the daemon is frozen, so the failure below can be
  // put down to the missing answers.
  ASSERT_TRUE((*enumerator)->active_render_endpoints());

  ::kill(server_->daemon_pid(), SIGSTOP);
  // A stopped process keeps its sockets open but does not reply, so these calls can return only
  // through a time limit of their own.
  auto endpoints = (*enumerator)->active_render_endpoints();
  auto device = audio.default_input_device();
  // Covers the other situation, a system whose first contact with the server falls in the frozen
  // period. Its results are stored and checked later.
  os::audio::pulse::PulseAudioSystem fresh(server_->server());
  auto fresh_enumerator = fresh.create_enumerator();
  // Falls back to an error of the same type when no enumerator was made, so that nothing is
  // dereferenced and no assertion is needed while the daemon is stopped.
  auto fresh_endpoints = fresh_enumerator ? (*fresh_enumerator)->active_render_endpoints()
                                          : std::unexpected(std::string("none"));
  ::kill(server_->daemon_pid(), SIGCONT);
  // Checks begin after the daemon has been resumed. A fatal assertion returns from the test at
  // once, and before that point it would have left the shared server frozen for the tests that
  // follow.
  EXPECT_FALSE(fresh_endpoints);

  ASSERT_FALSE(endpoints);
  EXPECT_EQ(endpoints.error(), "the PulseAudio server did not answer in time");
  // The device lookup has no error text to return, so a timeout looks the same as having no input
  // device.
  EXPECT_EQ(device, nullptr);
  ASSERT_TRUE(fresh_enumerator) << "made without a server; it answers once there is one";
  // And it answers again once the server does.
  EXPECT_TRUE(
      eventually([&] { return bool((*enumerator)->active_render_endpoints()); }, kCaptureBound));
}

}  // namespace
}  // namespace murmurscope::platform::audio
