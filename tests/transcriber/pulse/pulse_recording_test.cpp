#include <gtest/gtest.h>

#include "os/audio/pulse/pulse_audio_system.h"
#include "os/processes/linux/proc_process_table.h"
#include "support/eventually/eventually.h"
#include "support/pulse/private_pulse_server.h"
#include "transcriber/recording_fixture.h"

namespace murmurscope::transcriber {
namespace {

TEST_F(RecordingTest, ARecordingOnARealAudioServerHearsBothSources) {
  auto server = test_support::PrivatePulseServer::start();
  ASSERT_TRUE(server) << server.error();
  auto wav = (*server)->folder() / "tone.wav";
  std::vector<float> frames(48000 * 2 * 10);
  auto tone = os::audio::sine(440, 0.5F);
  for (std::size_t f = 0; f < frames.size() / 2; ++f)
    frames[2 * f] = frames[2 * f + 1] = tone(static_cast<double>(f) / 48000.0, 0);
  ASSERT_TRUE(os::audio::write_wav_file(wav, frames, 2, 48000));
  auto audio = std::make_shared<os::audio::pulse::PulseAudioSystem>((*server)->server());
  adjust = [&](RecordingEnvironment& env) {
    env.audio = audio;
    env.processes = std::make_shared<os::processes::ProcProcessTable>();
  };
  // The default source is the monitor of "micfeed"; system audio follows the default sink.
  auto into_mic = (*server)->play("micfeed", wav);
  auto into_speakers = (*server)->play("speakers", wav);
  ASSERT_TRUE(into_mic && into_speakers);
  ASSERT_TRUE((*server)->wait_until_playing("speakers"));

  ASSERT_TRUE(start());
  ASSERT_TRUE(both_streaming());
  ASSERT_TRUE(test_support::eventually([&] {
    auto mic = events_named("microphone-audio-level");
    auto system = events_named("system-audio-level");
    return !mic.empty() && !system.empty() && mic.back().payload.get<float>() > 0.01F &&
           system.back().payload.get<float>() > 0.01F;
  })) << "both sources heard the tone";
  realtime.send_text(0, turn_json(1, "Heard on a real server.", 100, 1900));
  ASSERT_TRUE(test_support::eventually([&] { return logs.contains("Heard on a real server."); }));
  StopOutcome stopped = stop_recording(transcriber);
  EXPECT_FALSE(stopped.error);
  ASSERT_EQ(stopped.upload.sentences.size(), 1u);
  EXPECT_EQ(stopped.upload.sentences[0].content, "Heard on a real server.");
}

}  // namespace
}  // namespace murmurscope::transcriber
