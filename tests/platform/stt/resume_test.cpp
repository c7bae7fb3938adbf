// Both sources of a recording speak, in real time, to a realtime service that hears the audio
// itself and works through it in order at about three times real time (it answers a ping only
// after the audio sent before it), while the service is down for the first 20 s or drops every
// connection after 5 s: every sentence said, before the trouble and after it, reaches the body
// once, at the time it was said, and no connection is given up by the keep-alive.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "session_fixture.h"
#include "transcript/shared_transcript.h"

namespace murmurscope::platform::stt {
namespace {

constexpr auto kSentenceGap = 2000ms;    // one sentence per source every 2 s
constexpr auto kSentenceLength = 700ms;  // then silence: the service's pause ends the turn

// One sentence said on one source: its text as the listening service names it, and when.
struct Said {
  AudioSource source;
  int level;  // the samples' value / 64
  std::string text;
  std::chrono::milliseconds start;
};

// The microphone speaks at 0.2 s past every even second, the system audio at 1.2 s: each
// sentence lies within one whole second, as the body gives its times. Levels name them.
std::vector<Said> sentences(std::size_t per_source) {
  std::vector<Said> said;
  for (std::size_t i = 0; i < per_source; ++i) {
    auto at = kSentenceGap * static_cast<int>(i);
    const int mic = 100 + static_cast<int>(i);
    const int system = 200 + static_cast<int>(i);
    said.push_back({AudioSource::Microphone, mic, fmt::format("Sentence {}", mic), at + 200ms});
    said.push_back(
        {AudioSource::SystemAudio, system, fmt::format("Sentence {}", system), at + 1200ms});
  }
  return said;
}

// Pushes 10 ms blocks of both sources at real time until stopped: the sentences at their
// levels, silence between them and after the last.
class Speaker {
 public:
  Speaker(AssemblyStream& mic, AssemblyStream& system, std::vector<Said> said)
      : mic_(mic), system_(system), said_(std::move(said)), thread_([this] { run(); }) {}
  ~Speaker() { stop(); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Audio pushed so far, in meeting time.
  std::chrono::milliseconds pushed() const { return std::chrono::milliseconds(pushed_ms_.load()); }

 private:
  float level(AudioSource source, std::chrono::milliseconds at) const {
    for (const auto& s : said_) {
      if (s.source == source && at >= s.start && at < s.start + kSentenceLength)
        return static_cast<float>(s.level * 64) / 32767.0F;
    }
    return 0.0F;
  }

  void run() {
    const auto begin = std::chrono::steady_clock::now();
    for (std::int64_t block = 0; !stopping_; ++block) {
      // Audio comes as a capture delivers it: one block every 10 ms.
      std::this_thread::sleep_until(begin + std::chrono::milliseconds(10 * block));
      const std::chrono::milliseconds at(10 * block);
      std::vector<float> mic(480, level(AudioSource::Microphone, at));
      std::vector<float> system(960, level(AudioSource::SystemAudio, at));  // stereo
      (void)mic_.push_audio(mic);
      (void)system_.push_audio(system);
      pushed_ms_ = 10 * (block + 1);
    }
  }

  AssemblyStream& mic_;
  AssemblyStream& system_;
  std::vector<Said> said_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> pushed_ms_{0};
  std::thread thread_;
};

class ResumeTest : public SessionLoopTest {
 protected:
  ResumeTest() {
    RealtimeServer::Options options;
    options.listening = RealtimeServer::Listening{};
    mic_service_ = std::make_unique<RealtimeServer>(options);
    system_service_ = std::make_unique<RealtimeServer>(options);
  }

  // The product's timings; only the stop's bound on the drain matters here.
  std::unique_ptr<AssemblyStream> stream(AudioSource source, RealtimeServer& service) {
    SttEnvironment env = environment();
    env.realtime.realtime_host = service.host();
    env.realtime.ca_pem = service.ca_pem();
    env.timings = SessionTimings{};
    auto made = std::make_unique<AssemblyStream>([this] { return session_token(); }, source,
                                                 source == AudioSource::SystemAudio,
                                                 SttMode::Default, std::move(env));
    made->subscribe([this, into_store = transcript::on_text_output(store_)](TextOutput turn) {
      {
        std::lock_guard lock(mutex_);
        outputs_.push_back(turn);
      }
      into_store(std::move(turn));
    });
    made->on_status([this, source](TranscriptionStatus status) {
      std::lock_guard lock(mutex_);
      statuses_[source].push_back(status);
    });
    EXPECT_TRUE(made->start());
    return made;
  }

  // The turns that reached the store, by source and text: how often, and when.
  struct Found {
    int times = 0;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
  };
  std::map<std::pair<AudioSource, std::string>, Found> found() {
    std::map<std::pair<AudioSource, std::string>, Found> out;
    for (const auto& turn : outputs()) {
      auto& f = out[{turn.source, turn.text}];
      ++f.times;
      f.start_ms = turn.start;
      f.end_ms = turn.end;
    }
    return out;
  }
  bool all_found(const std::vector<Said>& said) {
    auto now = found();
    for (const auto& s : said)
      if (!now.contains({s.source, s.text})) return false;
    return true;
  }

  // What is missing, and what each connection heard: the story of a failure.
  std::string missing(const std::vector<Said>& said) {
    auto now = found();
    std::string out = "missing:";
    for (const auto& s : said)
      if (!now.contains({s.source, s.text})) out += fmt::format(" {}@{}", s.text, s.start.count());
    for (const auto* service : {mic_service_.get(), system_service_.get()}) {
      out += "\nconnections:";
      for (const auto& record : service->records()) {
        out += fmt::format("\n  upgraded {} bytes {} ended {} heard", record.upgraded,
                           record.binary_bytes, record.ended);
        for (const auto& turn : record.heard)
          out += fmt::format(" [{} {}-{}]", turn.text, turn.start_ms, turn.end_ms);
      }
    }
    return out + "\n" + logs_.text();
  }

  // Every sentence once, at the time it was said (the service's times, moved to meeting time,
  // within a few milliseconds of the resampler's edges), and so in the upload body, in whole
  // seconds.
  void expect_said_once(const std::vector<Said>& said) {
    auto now = found();
    for (const auto& s : said) {
      SCOPED_TRACE(s.text);
      auto it = now.find({s.source, s.text});
      ASSERT_NE(it, now.end());
      EXPECT_EQ(it->second.times, 1);
      EXPECT_NEAR(it->second.start_ms, s.start.count(), 30);
      EXPECT_NEAR(it->second.end_ms, (s.start + kSentenceLength).count(), 30);
    }
    EXPECT_EQ(now.size(), said.size());
    transcript::TranscriptUpload body = store_->into_transcript_upload();
    ASSERT_EQ(body.sentences.size(), said.size());
    for (const auto& s : said) {
      SCOPED_TRACE(s.text);
      const auto source = std::string(audio_source_text(s.source));
      auto same = [&](const transcript::TranscriptSentence& sentence) {
        return sentence.content == s.text && sentence.source == source;
      };
      auto it = std::find_if(body.sentences.begin(), body.sentences.end(), same);
      ASSERT_NE(it, body.sentences.end());
      EXPECT_EQ(it->start, static_cast<float>(s.start.count() / 1000));
      EXPECT_EQ(it->end, static_cast<float>((s.start + kSentenceLength).count() / 1000));
    }
  }

  // Every turn a service sent on a connection the stream was still reading is in the store.
  static std::size_t turns_sent(const RealtimeServer& service) {
    std::size_t count = 0;
    for (const auto& record : service.records()) count += record.heard.size();
    return count;
  }

  std::shared_ptr<transcript::SharedTranscript> store_ =
      std::make_shared<transcript::SharedTranscript>("capture-1");
  std::unique_ptr<RealtimeServer> mic_service_;
  std::unique_ptr<RealtimeServer> system_service_;
  std::map<AudioSource, std::vector<TranscriptionStatus>> statuses_;  // under mutex_
};

void print_figure(const std::string& name, std::size_t in_body, std::size_t said) {
  std::printf("[ figure ] %s: %zu of %zu sentences in the body\n", name.c_str(), in_body, said);
}

TEST_F(ResumeTest, AServiceDownForTheFirst20SecondsGetsEverySentenceOnceItIsBack) {
  const auto back_at = std::chrono::steady_clock::now() + 20s;
  mic_service_->refuse_until(back_at);
  system_service_->refuse_until(back_at);
  auto mic = stream(AudioSource::Microphone, *mic_service_);
  auto system = stream(AudioSource::SystemAudio, *system_service_);
  const std::vector<Said> said = sentences(16);  // 10 per source before the return, 6 after
  Speaker speaker(*mic, *system, said);

  // Both connections are made only once the service is back; meanwhile the audio waits.
  ASSERT_TRUE(eventually([&] { return mic->connected() && system->connected(); }, 30s));
  EXPECT_GE(std::chrono::steady_clock::now(), back_at);
  ASSERT_TRUE(eventually([&] { return all_found(said); }, 60s)) << missing(said);
  speaker.stop();
  mic->close();
  system->close();
  ASSERT_TRUE(mic->wait_finished(5s));
  ASSERT_TRUE(system->wait_finished(5s));

  expect_said_once(said);
  std::size_t before = 0;
  std::size_t said_before = 0;
  auto now = found();
  for (const auto& s : said) {
    if (s.start >= 20s) continue;
    ++said_before;
    before += now.contains({s.source, s.text});
  }
  print_figure("outage, said before the return", before, said_before);
  print_figure("outage, said after the return", now.size() - before, said.size() - said_before);
  // Every turn the service sent reached the body: none was lost with a dropped connection.
  EXPECT_EQ(turns_sent(*mic_service_) + turns_sent(*system_service_), said.size());
  EXPECT_EQ(logs_.count_containing("keep-alive ping unanswered"), 0U);
  EXPECT_EQ(logs_.count_containing("entering reconnect mode"), 0U);
  // The user was told, 10 s into the outage, and told again once audio flowed.
  std::lock_guard lock(mutex_);
  for (auto source : {AudioSource::Microphone, AudioSource::SystemAudio}) {
    SCOPED_TRACE(audio_source_text(source));
    EXPECT_EQ(statuses_[source], (std::vector<TranscriptionStatus>{{true, false}, {false, false}}));
  }
}

TEST_F(ResumeTest, AServiceThatDropsEveryConnectionAfter5SecondsStillGetsEverySentence) {
  mic_service_->drop_connections_after(5s);
  system_service_->drop_connections_after(5s);
  auto mic = stream(AudioSource::Microphone, *mic_service_);
  auto system = stream(AudioSource::SystemAudio, *system_service_);
  const std::vector<Said> said = sentences(8);
  Speaker speaker(*mic, *system, said);

  ASSERT_TRUE(eventually([&] { return speaker.pushed() > 17s; }, 30s));
  // The drops went on all along; from here the service keeps its connections, so that what is
  // left can be finished.
  EXPECT_GE(mic_service_->connection_count(), 3U);  // two drops at least
  EXPECT_GE(system_service_->connection_count(), 3U);
  mic_service_->drop_connections_after(std::nullopt);
  system_service_->drop_connections_after(std::nullopt);
  EXPECT_TRUE(eventually([&] { return all_found(said); }, 30s)) << missing(said);
  speaker.stop();
  mic->close();
  system->close();
  ASSERT_TRUE(mic->wait_finished(5s));
  ASSERT_TRUE(system->wait_finished(5s));

  print_figure("drops every 5 s", found().size(), said.size());
  expect_said_once(said);
  EXPECT_EQ(logs_.count_containing("keep-alive ping unanswered"), 0U);
}

}  // namespace
}  // namespace murmurscope::platform::stt
