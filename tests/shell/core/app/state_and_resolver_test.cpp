/*
 * Checks two building blocks of the application core by themselves, without an app or a backend.
 * StateMap keeps one shared value per type and refuses later ones. Resolver passes one Reply to
 * its callback: the first answer from any copy counts, and if none was given, the end of the last
 * copy sends a rejection.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/core/app/resolver.h"
#include "shell/core/app/state_map.h"

namespace murmurscope::shell {
namespace {

struct Counter {
  int value = 0;
};

TEST(StateMap, KeepsTheFirstValueOfEachType) {
  StateMap states;
  auto first = std::make_shared<Counter>(Counter{1});
  EXPECT_TRUE(states.manage(first));
  EXPECT_FALSE(states.manage(std::make_shared<Counter>(Counter{2})));
  // A null pointer is refused and does not occupy the slot for its type: a real int is accepted a
  // few lines further down.
  EXPECT_FALSE(states.manage(std::shared_ptr<int>()));
  EXPECT_EQ(states.get<Counter>(), first);
  EXPECT_EQ(states.get<Counter>()->value, 1);
  EXPECT_TRUE(states.manage(std::make_shared<int>(7)));  // another type is independent
  EXPECT_EQ(*states.get<int>(), 7);
}

TEST(StateMap, AMissingTypeIsAStopNamingTheType) {
  StateMap states;
  EXPECT_EQ(states.try_get<Counter>(), nullptr);
  try {
    states.get<Counter>();
    FAIL() << "no stop";
  } catch (const MissingStateError& error) {
    EXPECT_EQ(error.type(), "murmurscope::shell::(anonymous namespace)::Counter");
    EXPECT_NE(std::string(error.what()).find("Counter"), std::string::npos);
  }
}

TEST(Resolver, AnswersOnceWhateverTheThread) {
  std::atomic<int> delivered{0};
  Reply last;
  std::mutex mutex;
  {
    // The inner scope makes all copies end before the count is checked, so a second reply from the
    // last destructor would be noticed.
    Resolver resolver("cmd", [&](Reply reply) {
      std::lock_guard lock(mutex);
      ++delivered;
      last = std::move(reply);
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      // Each thread holds its own copy, and four resolve while four reject. Which one wins is
      // open, so only the count is checked.
      threads.emplace_back([resolver, i] {
        if (i % 2 == 0) {
          resolver.resolve(i);
        } else {
          resolver.reject("no");
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(resolver.answered());
  }
  EXPECT_EQ(delivered.load(), 1);  // and nothing more when the last copy went
}

TEST(Resolver, ADroppedResolverRejectsOnceWithAClearText) {
  std::vector<Reply> replies;
  {
    Resolver resolver("auth_get_state", [&](Reply reply) { replies.push_back(std::move(reply)); });
    Resolver copy = resolver;  // copies share the one answer
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], (Reply{false, "\"Command auth_get_state ended without an answer\""}));

  replies.clear();
  {
    Resolver resolver("x", [&](Reply reply) { replies.push_back(std::move(reply)); });
    // The error side of an expected becomes a rejection, with the text encoded as a JSON string,
    // quotes included.
    resolver.respond(std::expected<nlohmann::json, std::string>(std::unexpected("bad")));
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], (Reply{false, "\"bad\""}));
}

}  // namespace
}  // namespace murmurscope::shell
