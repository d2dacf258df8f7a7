/*
 * Exercises the message path between channel handlers and the engine in both directions, with a
 * recording engine and each test playing the main loop. An incoming message runs its handler
 * inside handlePlatformMessage, but the reply waits on the engine tasker until ExecuteTasks drains
 * it. An outgoing send goes straight to the engine on the main thread and through that queue from
 * any other thread. The recorder stamps calls with whether they came on the main thread, and
 * wakeUps counts how often the messenger asked the loop to run.
 */
#include "shell/messenger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shell/internal/log.h"
#include "shell/plugin/basic_message_channel.h"
#include "shell/plugin/json_method_codec.h"
#include "shell/plugin/method_channel.h"
#include "shell/plugin/string_codec.h"
#include "tests/support/recording_engine.h"

namespace tarnwick {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using support::RecordingEngine;

// Handle 0 marks a message that expects no answer; any other handle is what the tests use to match
// a reply to its message.
std::shared_ptr<embedder::PlatformMessage> message(std::string channel, embedder::PlatformMessageResponseHandle handle,
                                                   std::vector<uint8_t> bytes = {1, 2, 3}) {
  return std::make_shared<embedder::PlatformMessage>(
      embedder::PlatformMessage{std::move(channel), std::move(bytes), handle});
}

class MessengerTest : public ::testing::Test {
 protected:
  // Plays the main loop: drains the tasker until done() holds, failing rather than hanging.
  void drainUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      // A failed ASSERT returns from this helper only, so the calling test goes on with its next
      // line after a time-out.
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the main loop's work never arrived";
      messenger.EngineTasker().ExecuteTasks();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // An answer that reached the engine, and whether it came on the main thread.
  struct response {
    embedder::PlatformMessageResponseHandle handle;
    std::vector<uint8_t> reply;
    bool onMainThread;
    friend bool operator==(const response&, const response&) = default;
  };
  // Gives a copy of what has been recorded so far, so a result taken before a drain does not
  // change with it.
  std::vector<response> responses() const {
    std::vector<response> answers;
    for (const RecordingEngine::Response& r : engine.Responses()) {
      answers.push_back({r.handle, r.reply, r.stamp.onMainThread});
    }
    return answers;
  }
  // The engine refuses every outgoing message, with or without a reply, with this error.
  void refuseSends(const Error& refusal) {
    engine.Refuse(RecordingEngine::Call::PlatformMessage, refusal);
    engine.Refuse(RecordingEngine::Call::PlatformMessageWithReply, refusal);
  }

  RecordingEngine engine;
  std::atomic<int> wakeUps = 0;
  // Declared after the engine and the counter it refers to: members are destroyed in reverse
  // order, so both outlive the messenger.
  Messenger messenger{engine, [this] { ++wakeUps; }};
};

TEST_F(MessengerTest, UnhandledChannelWritesOneLineAndIsAnsweredEmptyAfterTheCallback) {
  ::testing::internal::CaptureStdout();
  // The channel name is full of printf conversions, %n among them, which must come out as plain
  // text and not be taken as a format.
  messenger.handlePlatformMessage(message("plugins/%s%d%n", 7));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "tarnwick: no handler found for channel plugins/%s%d%n\n");
  EXPECT_THAT(responses(), IsEmpty());
  messenger.EngineTasker().ExecuteTasks();
  EXPECT_THAT(engine.Messages(), IsEmpty());
  EXPECT_THAT(responses(), ElementsAre(response{7, {}, true}));
  EXPECT_EQ(wakeUps, 1);
}

TEST_F(MessengerTest, HandlerErrorIsLoggedWithTheChannelPrintedLiterally) {
  // The handler fails without using its sender, so the message is owed an empty reply as well as
  // the line in the log.
  messenger.SetChannelHandler(
      "100%s", [](plugin::Bytes, std::shared_ptr<plugin::ResponseSender>) { return Error("bad {} %v"); });
  ::testing::internal::CaptureStdout();
  messenger.handlePlatformMessage(message("100%s", 7));
  messenger.EngineTasker().ExecuteTasks();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "tarnwick: handling message on channel 100%s failed: bad {} %v\n");
  EXPECT_THAT(responses(), ElementsAre(response{7, {}, true}));
}

// Each way a message used to go without any answer, through the real channels:
// exactly one reply reaches the engine, and each keeps its line.
TEST_F(MessengerTest, EveryMessageWithoutAnAnswerOfItsOwnIsAnsweredOnce) {
  auto json = plugin::MethodChannel::NewMethodChannel(messenger, "json", plugin::JSONMethodCodec::Shared());
  // The exception must not leave the channel. This is the one case below whose reply has bytes: an
  // error envelope that carries the text boom.
  json->HandleFuncSync("throws",
                       [](const plugin::Value&) -> Expected<plugin::Value> { throw std::runtime_error("boom"); });
  auto silent = plugin::BasicMessageChannel::NewBasicMessageChannel(messenger, "silent", plugin::StringCodec::Shared());
  auto text = plugin::BasicMessageChannel::NewBasicMessageChannel(messenger, "text", plugin::StringCodec::Shared());
  text->HandleFunc([](const plugin::Value& message) -> Expected<plugin::Value> {
    const auto& said = std::get<std::string>(message.Get());
    if (said == "fail") return Fail("busy");
    // An int32 is a valid Value but nothing the string codec can encode, so here the failure comes
    // after the handler has succeeded.
    if (said == "number") return plugin::Value(int32_t{1});
    return message;
  });
  auto bytes = [](std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); };

  struct unanswered {
    std::string what;
    std::string channel;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> reply;
    std::string line;  // a part of the one line written; empty: no line
  };
  // In the undecodable plain message, 0xff is a byte that never occurs in valid UTF-8.
  const unanswered cases[] = {
      {"no handler for the channel", "nobody", {}, {}, "no handler found for channel nobody"},
      {"undecodable method call", "json", bytes("{not json"), {}, "failed to decode incoming message"},
      {"method handler threw", "json", bytes(R"({"method":"throws","args":null})"), bytes(R"(["error","boom",null])"),
       "recovered from panic while handling call for method 'throws' on channel 'json': boom"},
      {"plain channel without a handler", "silent", bytes("hello"), {}, ""},
      {"undecodable plain message", "text", {0xff}, {}, "failed to decode incoming message"},
      {"plain handler failed", "text", bytes("fail"), {}, "handler for incoming basic message failed: busy"},
      {"plain answer unencodable", "text", bytes("number"), {}, "failed to encode outgoing reply"},
  };
  embedder::PlatformMessageResponseHandle handle = 100;
  for (const unanswered& c : cases) {
    SCOPED_TRACE(c.what);
    // A handle of its own, 101 for the first case, lets the check below pick this case's reply out
    // of all those recorded so far.
    ++handle;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    messenger.handlePlatformMessage(message(c.channel, handle, c.payload));
    messenger.EngineTasker().ExecuteTasks();
    // Has to come before the capture is read, or a line still buffered could be missed here and
    // turn up in a later case.
    internal::log::Flush();
    std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    // An empty expected line makes the substring check below match anything, so for the silent
    // channel this count of 0 is the check that matters.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.line.empty() ? 0 : 1) << out;
    EXPECT_THAT(out, ::testing::HasSubstr(c.line));
    EXPECT_THAT(responses(), ::testing::Contains(response{handle, c.reply, true}));
  }
  // One reply per case in total rules out a second one to the same handle, which Contains alone
  // would not notice.
  EXPECT_EQ(responses().size(), std::size(cases));
}

TEST_F(MessengerTest, MessageTheBindingRefusedIsAnsweredEmptyThroughTheQueue) {
  // Refusing still settles handle 5: nothing goes out during this call, and the drain then sends
  // the empty reply.
  messenger.refusePlatformMessage(message("big", 5, {}));
  EXPECT_THAT(responses(), IsEmpty());
  messenger.EngineTasker().ExecuteTasks();
  EXPECT_THAT(responses(), ElementsAre(response{5, {}, true}));
}

// The one-shot sender, kept by a handler that answers later.
class ResponseSenderTest : public MessengerTest {
 protected:
  // Delivers a message and hands back its sender, which outlives the handler call. The handler
  // stays registered with a reference to the local variable here, so a test must not deliver
  // another message on channel c afterwards unless it registers a new handler first, as a further
  // call to keep does.
  std::shared_ptr<plugin::ResponseSender> keep(embedder::PlatformMessageResponseHandle handle) {
    std::shared_ptr<plugin::ResponseSender> kept;
    messenger.SetChannelHandler("c", [&](plugin::Bytes, std::shared_ptr<plugin::ResponseSender> sender) {
      kept = std::move(sender);
      return Error();
    });
    messenger.handlePlatformMessage(message("c", handle));
    return kept;
  }
};

TEST_F(ResponseSenderTest, SecondReplyIsRefusedWithALine) {
  auto sender = keep(7);
  sender->Send({1});
  ::testing::internal::CaptureStdout();
  sender->Send({2});
  // Releasing a sender that has already replied adds neither an empty answer nor another line; the
  // drain below finds the first reply alone.
  sender.reset();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "tarnwick: refused a second reply to the message on channel 'c'\n");
  messenger.EngineTasker().ExecuteTasks();
  EXPECT_THAT(responses(), ElementsAre(response{7, {1}, true}));
}

TEST_F(ResponseSenderTest, DroppedUnansweredOnAnotherThreadItAnswersEmpty) {
  // keep runs on the main thread while the lambda is being made, and the new thread only releases
  // the sender. The lambda is mutable because reset changes the captured pointer.
  std::thread([sender = keep(7)]() mutable { sender.reset(); }).join();
  EXPECT_THAT(responses(), IsEmpty());
  messenger.EngineTasker().ExecuteTasks();
  EXPECT_THAT(responses(), ElementsAre(response{7, {}, true}));
  EXPECT_EQ(wakeUps, 1);

  // A message that expects no answer gets none, answered or dropped.
  keep(0).reset();
  messenger.EngineTasker().ExecuteTasks();
  EXPECT_EQ(responses().size(), 1u);
  EXPECT_EQ(wakeUps, 1);
}

TEST_F(ResponseSenderTest, RepliesRacingFromSeveralThreadsGiveOneAnswer) {
  constexpr int threads = 8;
  auto sender = keep(7);
  // The racers spin on this flag so that their sends start close together, after all the threads
  // exist.
  std::atomic<bool> go = false;
  std::vector<std::thread> racers;
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < threads; ++i) {
    racers.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      sender->Send({static_cast<uint8_t>(i)});
    });
  }
  go = true;
  for (std::thread& racer : racers) racer.join();
  sender.reset();
  std::string out = ::testing::internal::GetCapturedStdout();
  // Of the eight sends one wins, and the other seven each write a refusal line.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), threads - 1);
  messenger.EngineTasker().ExecuteTasks();
  // Which racer wins is open, so the number of replies is checked and not their bytes.
  ASSERT_EQ(responses().size(), 1u);
  EXPECT_EQ(wakeUps, 1);
}

TEST_F(ResponseSenderTest, OnceTheMainLoopHasEndedRepliesAreDroppedWithoutWakingIt) {
  auto answered = keep(7);
  auto dropped = keep(8);
  // The queue closes while both senders are still unsettled, so an explicit reply and the empty
  // one from a dropped sender are both covered.
  messenger.EngineTasker().Close();
  answered->Send({1});
  dropped.reset();
  // Draining once more shows that nothing was kept for later, not merely that nothing was sent
  // yet.
  messenger.EngineTasker().ExecuteTasks();
  EXPECT_THAT(responses(), IsEmpty());
  EXPECT_EQ(wakeUps, 0);
}

TEST_F(MessengerTest, HandlerGetsTheBytesAndIsReplacedThenRemoved) {
  std::vector<std::string> calls;
  // Makes handlers that record their own name and the payload size, so calls shows which
  // registration served which message: {9, 9} on the first gives first:2.
  auto handler = [&calls](std::string name) {
    return [&calls, name](plugin::Bytes bytes, std::shared_ptr<plugin::ResponseSender>) {
      calls.push_back(name + ":" + std::to_string(bytes.size()));
      return Error();
    };
  };
  messenger.SetChannelHandler("c", handler("first"));
  messenger.handlePlatformMessage(message("c", 1, {9, 9}));
  messenger.SetChannelHandler("c", handler("second"));
  messenger.handlePlatformMessage(message("c", 2, {}));
  // A null handler removes the registration, and message 3 is then treated like one on a channel
  // that never had a handler.
  messenger.SetChannelHandler("c", nullptr);
  ::testing::internal::CaptureStdout();
  messenger.handlePlatformMessage(message("c", 3));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "tarnwick: no handler found for channel c\n");
  EXPECT_THAT(calls, ElementsAre("first:2", "second:0"));
}

TEST_F(MessengerTest, HandlerMayChangeTheChannelTableWhileItRuns) {
  messenger.SetChannelHandler("self", [this](plugin::Bytes, std::shared_ptr<plugin::ResponseSender>) {
    // This takes the running handler out of the table, yet the lines after it still use its
    // captured pointer. The messenger must therefore keep the callable alive for the whole call,
    // and must not hold a non-recursive lock on the table meanwhile.
    messenger.SetChannelHandler("self", nullptr);
    messenger.SetChannelHandler("other",
                                [](plugin::Bytes, std::shared_ptr<plugin::ResponseSender>) { return Error(); });
    return Error();
  });
  messenger.handlePlatformMessage(message("self", 0));
  ::testing::internal::CaptureStdout();
  messenger.handlePlatformMessage(message("self", 0));
  messenger.handlePlatformMessage(message("other", 0));
  // The single line is for the second message to self. The message to other writes nothing, which
  // shows that the handler added during the call took effect.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "tarnwick: no handler found for channel self\n");
}

TEST_F(MessengerTest, ReplyOnTheMainThreadReachesTheEngineOnlyWhenTheTaskerIsDrained) {
  // Optional, so that a handler that never ran shows up as nullopt and is not mistaken for a count
  // of 0.
  std::optional<size_t> responsesInsideHandler;
  messenger.SetChannelHandler("c", [&](plugin::Bytes, std::shared_ptr<plugin::ResponseSender> sender) {
    sender->Send({4, 5});
    responsesInsideHandler = responses().size();
    return Error();
  });
  messenger.handlePlatformMessage(message("c", 42));
  EXPECT_EQ(responsesInsideHandler, 0u);
  EXPECT_THAT(responses(), IsEmpty());
  EXPECT_EQ(wakeUps, 1);

  messenger.EngineTasker().ExecuteTasks();
  EXPECT_THAT(responses(), ElementsAre(response{42, {4, 5}, true}));
}

TEST_F(MessengerTest, KeptSenderRepliesLaterFromAnotherThread) {
  std::shared_ptr<plugin::ResponseSender> kept;
  messenger.SetChannelHandler("c", [&](plugin::Bytes, std::shared_ptr<plugin::ResponseSender> sender) {
    kept = std::move(sender);
    return Error();
  });
  messenger.handlePlatformMessage(message("c", 9));
  // Only the sender holds the message now: it must stay alive until the reply is out.
  std::thread([sender = std::move(kept)] { sender->Send({}); }).join();
  messenger.EngineTasker().ExecuteTasks();
  EXPECT_THAT(responses(), ElementsAre(response{9, {}, true}));
  EXPECT_EQ(wakeUps, 1);
}

TEST_F(MessengerTest, ReplyToAMessageThatExpectsNoneIsDroppedWithoutWakingTheLoop) {
  messenger.SetChannelHandler("c", [](plugin::Bytes, std::shared_ptr<plugin::ResponseSender> sender) {
    sender->Send({1});
    return Error();
  });
  // With handle 0 there is nowhere to deliver the handler's reply, so Send discards it without a
  // line or a wake-up being needed.
  messenger.handlePlatformMessage(message("c", 0));
  messenger.EngineTasker().ExecuteTasks();
  EXPECT_THAT(responses(), IsEmpty());
  EXPECT_EQ(wakeUps, 0);
}

TEST_F(MessengerTest, RejectedReplyIsLoggedAndDropped) {
  engine.Refuse(RecordingEngine::Call::PlatformMessageResponse,
                Error("engine.SendPlatformMessageResponse() returned result code 2 (invalid arguments)"));
  messenger.SetChannelHandler("a%d", [](plugin::Bytes, std::shared_ptr<plugin::ResponseSender> sender) {
    sender->Send({1});
    return Error();
  });
  ::testing::internal::CaptureStdout();
  messenger.handlePlatformMessage(message("a%d", 5));
  messenger.EngineTasker().ExecuteTasks();
  // A second drain would send the reply again if the refusal had put it back in the queue; the
  // single recorded response shows that it did not.
  messenger.EngineTasker().ExecuteTasks();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "tarnwick: failed sending response for message on channel 'a%d': "
            "engine.SendPlatformMessageResponse() returned result code 2 (invalid arguments)\n");
  EXPECT_EQ(responses().size(), 1u);
}

TEST_F(MessengerTest, SendOnTheMainThreadCallsTheEngineAtOnceAndReturnsItsError) {
  // An Error without text stands for success, so the first round covers an accepted send and the
  // second a refused one.
  for (Error engineError : {Error(), Error("engine.SendPlatformMessage() returned result code -1")}) {
    refuseSends(engineError);
    EXPECT_EQ(messenger.Send("flutter/lifecycle", {7}), engineError);
  }
  auto sends = engine.Messages();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].message.Channel, "flutter/lifecycle");
  EXPECT_THAT(sends[0].message.Message, ElementsAre(7));
  EXPECT_EQ(sends[0].message.ResponseHandle, 0u);
  EXPECT_FALSE(sends[0].withReply);
  EXPECT_TRUE(sends[0].stamp.onMainThread);
  // No wake-up, since a send on the main thread does not pass through the queue.
  EXPECT_EQ(wakeUps, 0);
}

TEST_F(MessengerTest, SendFromAnotherThreadWaitsForTheMainThreadAndReturnsTheEngineError) {
  const Error refusal("engine.SendPlatformMessage() returned result code -1 (engine not running)");
  refuseSends(refusal);
  std::atomic<bool> returned = false;
  Error result;
  std::thread sender([&] {
    // Written before the flag is set, and read by the main thread only after join, so the plain
    // Error needs no lock.
    result = messenger.Send("c", {1, 2});
    returned = true;
  });
  // The send cannot happen before the main thread drains the tasker.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The pause before this cannot cause a false failure: nothing drains the queue yet, so a correct
  // send stays blocked however slow the machine is.
  EXPECT_FALSE(returned);
  EXPECT_THAT(engine.Messages(), IsEmpty());
  drainUntil([&] { return returned.load(); });
  sender.join();

  EXPECT_EQ(result, refusal);
  auto sends = engine.Messages();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_TRUE(sends[0].stamp.onMainThread);
  EXPECT_EQ(wakeUps, 1);
}

TEST_F(MessengerTest, SendWithReplyRefusesTheMainThread) {
  // Waiting here would block the very thread that has to drain the queue, so the call fails at
  // once, before the engine sees a message.
  auto reply = messenger.SendWithReply("c", {1});
  ASSERT_FALSE(reply);
  EXPECT_THAT(reply.error().Text(), ::testing::HasSubstr("main thread"));
  EXPECT_THAT(engine.Messages(), IsEmpty());
}

TEST_F(MessengerTest, SendWithReplyBlocksUntilTheEngineAnswers) {
  std::optional<Expected<plugin::Bytes>> reply;
  std::atomic<bool> returned = false;
  std::thread caller([&] {
    reply = messenger.SendWithReply("c", {1});
    returned = true;
  });
  // Waits for the callback the recorder holds and not for returned, because the caller stays
  // blocked until that callback is run.
  drainUntil([&] { return engine.HeldReplyCallbacks() > 0; });
  EXPECT_FALSE(returned);
  EXPECT_TRUE(engine.Messages().at(0).withReply);
  EXPECT_TRUE(engine.Messages().at(0).stamp.onMainThread);
  // Running the held callback plays the engine's answer and lets the caller go on.
  engine.TakeReplyCallbacks().at(0)(std::vector<uint8_t>{8, 9});
  caller.join();
  // The first part checks that the optional was filled, the second that the Expected in it holds
  // bytes and not an error.
  ASSERT_TRUE(reply && *reply);
  EXPECT_THAT(**reply, ElementsAre(8, 9));
}

TEST_F(MessengerTest, SendWithReplyGivesTheEngineRefusal) {
  const Error refusal("engine.SendPlatformMessage() returned result code -1 (engine not running)");
  refuseSends(refusal);
  std::optional<Expected<plugin::Bytes>> reply;
  std::atomic<bool> returned = false;
  std::thread caller([&] {
    reply = messenger.SendWithReply("c", {1});
    returned = true;
  });
  // No reply callback is run in this test, so the refusal alone has to end the caller's wait.
  drainUntil([&] { return returned.load(); });
  caller.join();
  ASSERT_TRUE(reply && !*reply);
  EXPECT_EQ(reply->error(), refusal);
}

// The callback form: the send happens on the main thread (at once there, queued from
// elsewhere), and the answer always reaches the callback from the queue, on the main thread.
TEST_F(MessengerTest, SendWithACallbackNeverBlocksAndAnswersOnTheMainThreadFromTheQueue) {
  for (bool fromMain : {true, false}) {
    SCOPED_TRACE(fromMain ? "sent on the main thread" : "sent from another thread");
    // The callback refers to these locals, so each round has to drain until the answer is there
    // before they go out of scope.
    std::optional<Expected<plugin::Bytes>> answer;
    std::thread::id answeredOn;
    auto send = [&] {
      messenger.Send("c", {4}, [&](Expected<plugin::Bytes> reply) {
        answer = std::move(reply);
        answeredOn = std::this_thread::get_id();
      });
    };
    if (fromMain) {
      send();
      ASSERT_EQ(engine.HeldReplyCallbacks(), 1u) << "the engine is called at once on the main thread";
    } else {
      std::thread(send).join();
      EXPECT_EQ(engine.HeldReplyCallbacks(), 0u) << "a send from another thread waits for the main loop";
      drainUntil([&] { return engine.HeldReplyCallbacks() > 0; });
    }
    // The recorder keeps the first round's message too, so back() picks the one sent in this
    // round.
    EXPECT_TRUE(engine.Messages().back().stamp.onMainThread);

    engine.TakeReplyCallbacks().at(0)(std::vector<uint8_t>{5, 6});
    EXPECT_FALSE(answer) << "the answer waits for the queue, outside the engine's callback";
    drainUntil([&] { return answer.has_value(); });
    ASSERT_TRUE(*answer);
    EXPECT_THAT(**answer, ElementsAre(5, 6));
    EXPECT_EQ(answeredOn, engine.MainThread());
  }
}

TEST_F(MessengerTest, SendWithACallbackGivesTheEngineRefusalToTheCallback) {
  const Error refusal("engine.SendPlatformMessageWithReply() returned result code -1 (engine not running)");
  refuseSends(refusal);
  std::optional<Expected<plugin::Bytes>> answer;
  messenger.Send("c", {1}, [&](Expected<plugin::Bytes> reply) { answer = std::move(reply); });
  // The engine refuses during the call above, yet the callback has not run: errors take the queue
  // like answers do, so the caller's next lines come first either way.
  EXPECT_FALSE(answer);
  drainUntil([&] { return answer.has_value(); });
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), refusal);
}

}  // namespace
}  // namespace tarnwick
