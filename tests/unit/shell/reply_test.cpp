/*
 * Checks how an answer given on some thread gets back to the main one. Copies of a Reply share one
 * answer: the first send or reject wins and waits until the test runs its MainThreadQueue, which
 * calls the sink. The sink is also destroyed on the main thread, and a call whose last Reply goes
 * unanswered gets an error.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "bridge/command_answer.h"
#include "main_thread_queue.h"

namespace {

using pelora::bridge::CommandAnswer;
using pelora::bridge::Reply;

TEST(Reply, CarriesExactlyOneAnswerToTheMainThread) {
  pelora::testing::MainThreadQueue main;
  std::vector<std::string> got;
  std::thread::id delivered_on;
  Reply reply([&](CommandAnswer a) {
    got.push_back(a.text());
    delivered_on = std::this_thread::get_id();
  });
  Reply copy = reply;
  std::thread worker([copy] { copy.reject("first"); });
  worker.join();
  // The worker has been joined, so its rejection came first and this answer is dropped.
  reply.send(CommandAnswer::json(nlohmann::json{{"second", true}}));
  EXPECT_TRUE(got.empty()) << "answers are delivered by the main loop";
  main.run_pending();
  EXPECT_EQ(got, std::vector<std::string>{"first"});
  EXPECT_EQ(delivered_on, std::this_thread::get_id());
  EXPECT_TRUE(reply.answered());
}

TEST(Reply, TheSinkEndsOnTheMainThreadEvenWhenAWorkerDropsTheLastReply) {
  pelora::testing::MainThreadQueue main;
  // Stands for what a sink holds of the main thread (the web view's request).
  struct Guard {
    std::thread::id* ended_on;
    ~Guard() { *ended_on = std::this_thread::get_id(); }
  };
  std::thread::id ended_on;
  bool answered = false;
  std::promise<void> delivered;
  std::thread worker;
  {
    // The block's own pointer goes at the closing brace. After that only the sink holds the guard,
    // so ~Guard records the thread on which the sink ends.
    auto guard = std::make_shared<Guard>(&ended_on);
    Reply reply([guard, &answered](CommandAnswer) { answered = true; });
    // The lambda is mutable because it assigns to its own reply.
    worker = std::thread([reply = std::move(reply), done = delivered.get_future()]() mutable {
      reply.send(CommandAnswer::null());
      done.wait();      // the main loop has delivered the answer
      reply = Reply();  // and only now does the last copy go, on the worker
    });
  }
  ASSERT_TRUE(main.run_until([&] { return answered; }));
  // The sink has run by now, so the worker drops the last Reply after delivery, the order this
  // test needs.
  delivered.set_value();
  worker.join();
  EXPECT_EQ(ended_on, std::this_thread::get_id());
}

TEST(Reply, ACallNobodyAnswersIsRejectedWhenItsLastReplyGoes) {
  pelora::testing::MainThreadQueue main;
  std::optional<CommandAnswer> got;
  {
    Reply reply([&](CommandAnswer a) { got = std::move(a); });
    Reply copy = reply;
  }
  main.run_pending();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind(), CommandAnswer::Kind::Error);
  EXPECT_EQ(got->text(), pelora::bridge::kNoAnswerText);
}

TEST(CommandAnswer, JsonIsWrittenWithoutFailingOnBadText) {
  nlohmann::ordered_json ordered = {{"b", 1}, {"a", "x"}};
  EXPECT_EQ(CommandAnswer::json(ordered).text(), R"({"b":1,"a":"x"})");
  // The byte FF is not valid UTF-8 and is written as EF BF BD, the replacement character.
  EXPECT_EQ(CommandAnswer::json(nlohmann::json("bad \xff byte")).text(), "\"bad \xef\xbf\xbd byte\"");
  EXPECT_EQ(CommandAnswer::null().text(), "null");
}

}  // namespace
