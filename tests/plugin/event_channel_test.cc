/*
 * Plays the Dart side of an event channel: listen and cancel go in as method calls, and the sink
 * given to the stream handler sends events back under the same channel name. The play helper runs
 * steps in order and checks the answers and newly sent messages of each. Steps share the sink
 * stored by the last accepted listen, so their order matters. The last test repeats a short
 * exchange with the standard codec and compares bytes in hex.
 */
#include "shell/plugin/event_channel.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "shell/plugin/json_method_codec.h"
#include "shell/plugin/standard_method_codec.h"
#include "tests/support/recording_messenger.h"

namespace tarnwick::plugin {
namespace {

// A call's JSON arguments, or "none" for the null the channel passes itself.
std::string argText(const Value& args) {
  // A JSON null sent by Dart is not a null Value here: it arrives as raw text and gives "null".
  // That keeps a cancel from Dart distinguishable from one the channel makes itself.
  return args.IsNull() ? "none" : args.As<RawJson>().text;
}
std::string hexOf(const std::string& bytes) {
  std::string out;
  // The unsigned type matters: where char is signed, a byte above 0x7f would be formatted as a
  // negative number. The width of two turns 5 into "05".
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// One step of the protocol: what the Dart side sends (a method call), or what the
// host's stream does, and the messages that must follow on the channel.
struct step {
  std::string name;
  // An act that makes a call must store the answers in the fixture's replies; one that just uses
  // the sink leaves them empty.
  std::function<void()> act;
  std::vector<std::string> replies;  // answers to the call of this step
  std::vector<std::string> events;   // messages sent on the channel by this step
};

class EventChannelTest : public ::testing::Test {
 protected:
  // Returns the whole list of answers, so that a missing or doubled answer shows up in the
  // comparison.
  std::vector<std::string> call(const std::string& json) {
    support::RecordingMessenger::Delivery delivery = messenger.Deliver("test/events", json);
    EXPECT_FALSE(delivery.error);
    return delivery.reply->Texts();
  }

  void play(const std::vector<step>& steps) {
    for (const step& s : steps) {
      SCOPED_TRACE(s.name);
      // The messenger keeps messages from earlier steps too, so the check starts at this index.
      // The first event is read at index 0, the null event after it at index 1.
      size_t before = messenger.Sent().size();
      replies.clear();
      s.act();
      EXPECT_EQ(replies, s.replies);
      std::vector<std::string> events;
      auto sent = messenger.SentTexts();
      for (size_t i = before; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].first, "test/events");
        events.push_back(sent[i].second);
      }
      EXPECT_EQ(events, s.events);
    }
  }
  std::function<void()> dart(std::string json) {
    // Nothing is sent until play runs the step. The text is copied because the argument is gone by
    // then.
    return [this, json] { replies = call(json); };
  }

  support::RecordingMessenger messenger;
  std::shared_ptr<EventChannel> channel =
      EventChannel::NewEventChannel(messenger, "test/events", JSONMethodCodec::Shared());
  std::vector<std::string> replies;
  std::shared_ptr<EventSink> sink;
  std::vector<std::string> calls;  // what the stream handler was told, in order
};

TEST_F(EventChannelTest, ListenEventsErrorsEndAndCancelFollowTheFrameworksProtocol) {
  channel->SetStreamHandler(
      [&](const Value& args, std::shared_ptr<EventSink> events) -> Error {
        calls.push_back("listen " + argText(args));
        // Error takes the message first and the code second, while the envelope puts the code
        // first: ["busy","not now",null]. The sink is not stored on this path.
        if (argText(args) == "\"refuse\"") return Error("not now", "busy");
        sink = std::move(events);
        return {};
      },
      [&](const Value& args) -> Error {
        calls.push_back("cancel " + argText(args));
        return {};
      });
  std::shared_ptr<EventSink> first;
  // A success or event is a one-element array, an error is code, message and details, and the end
  // of the stream is an empty message. A null event is therefore "[null]" and cannot be mistaken
  // for the end. The lambdas hold sink by reference and read it when their step runs, so the list
  // can be built while it is still null.
  play({
      {"cancel before any listen",
       dart(R"({"method":"cancel","args":null})"),
       {R"(["error","No active stream to cancel",null])"},
       {}},
      {"refused listen", dart(R"({"method":"listen","args":"refuse"})"), {R"(["busy","not now",null])"}, {}},
      {"listen", dart(R"({"method":"listen","args":{"rate":2}})"), {"[null]"}, {}},
      {"event", [&] { EXPECT_TRUE(sink->Success(Value(Json{{"n", 1}}))); }, {}, {R"([{"n":1}])"}},
      {"null event", [&] { EXPECT_TRUE(sink->Success()); }, {}, {"[null]"}},
      {"error event",
       [&] { EXPECT_TRUE(sink->Error("sensor", "lost", Value(Json("usb")))); },
       {},
       {R"(["sensor","lost","usb"])"}},
      {"listen again restarts the stream",
       [&] {
         // Saved before the call, because the stream handler overwrites sink while the call is
         // being delivered.
         first = sink;
         replies = call(R"({"method":"listen","args":null})");
       },
       {"[null]"},
       {}},
      {"the old sink is quiet", [&] { EXPECT_FALSE(first->Success(Value(Json(7)))); }, {}, {}},
      {"end of stream", [&] { EXPECT_TRUE(sink->EndOfStream()); }, {}, {""}},
      {"nothing after the end", [&] { EXPECT_FALSE(sink->Success(Value(Json(8)))); }, {}, {}},
      {"listen", dart(R"({"method":"listen","args":null})"), {"[null]"}, {}},
      {"cancel", dart(R"({"method":"cancel","args":"bye"})"), {"[null]"}, {}},
      {"events after cancel are dropped", [&] { EXPECT_FALSE(sink->Success(Value(Json(9)))); }, {}, {}},
      {"unknown method", dart(R"({"method":"pause","args":null})"), {""}, {}},
  });
  // The first cancel and the unknown method do not reach the handlers. The refused listen left no
  // stream, so no cancel stands between it and the next listen, while the restart produces "cancel
  // none" before "listen null".
  EXPECT_EQ(calls, (std::vector<std::string>{"listen \"refuse\"", "listen {\"rate\":2}", "cancel none", "listen null",
                                             // A stream the host ended still hears its cancel.
                                             "cancel none", "listen null", "cancel \"bye\""}));
}

TEST_F(EventChannelTest, SinkSendsFromAnotherThreadUntilCancelled) {
  channel->SetStreamHandler(
      [&](const Value&, std::shared_ptr<EventSink> events) -> Error {
        sink = std::move(events);
        return {};
      },
      nullptr);
  EXPECT_EQ(call(R"({"method":"listen","args":null})"), std::vector<std::string>{"[null]"});
  // Joined at once, so the three events are sent before the cancel below and in the order 0, 1, 2.
  std::thread([&] {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(sink->Success(Value(Json(i))));
  }).join();
  // The cancel succeeds although no cancel handler was given.
  EXPECT_EQ(call(R"({"method":"cancel","args":null})"), std::vector<std::string>{"[null]"});
  std::thread([&] { EXPECT_FALSE(sink->Success(Value(Json(3)))); }).join();
  EXPECT_EQ(messenger.SentTexts(), (std::vector<std::pair<std::string, std::string>>{
                                       {"test/events", "[0]"}, {"test/events", "[1]"}, {"test/events", "[2]"}}));
}

TEST_F(EventChannelTest, WithoutAStreamHandlerListenIsNotImplemented) {
  // An empty answer means not implemented, the same as for an unknown method.
  EXPECT_EQ(call(R"({"method":"listen","args":null})"), std::vector<std::string>{""});
}

// The framework's default: the standard method codec, byte for byte.
TEST(EventChannelStandardCodecTest, CallsAndEventsAreStandardEnvelopes) {
  support::RecordingMessenger messenger;
  auto channel = EventChannel::NewEventChannel(messenger, "test/events", StandardMethodCodec::Shared());
  std::shared_ptr<EventSink> sink;
  channel->SetStreamHandler(
      [&](const Value&, std::shared_ptr<EventSink> events) -> Error {
        sink = std::move(events);
        return {};
      },
      nullptr);
  auto call = [&](const std::string& method) {
    auto bytes = StandardMethodCodec::Shared()->EncodeMethodCall(MethodCall{method, Value()});
    support::RecordingMessenger::Delivery delivery = messenger.Deliver("test/events", *bytes);
    EXPECT_FALSE(delivery.error);
    // With no answer recorded, at(0) throws and fails the test instead of reading out of range.
    return hexOf(delivery.reply->Texts().at(0));
  };
  // The first 00 marks success and the second is the null result.
  EXPECT_EQ(call("listen"), "0000");
  // Sent as 00 for success, 03 for an int32 and 05000000 for 5 in little-endian order.
  EXPECT_TRUE(sink->Success(Value(int32_t{5})));
  // Sent as 01 for an error, 07 01 65 for the one-byte string "e", 07 00 for the empty message and
  // 00 for null details.
  EXPECT_TRUE(sink->Error("e", "", Value()));
  EXPECT_TRUE(sink->EndOfStream());
  EXPECT_EQ(call("cancel"), "0000");
  std::vector<std::string> sent;
  for (const auto& [channelName, message] : messenger.SentTexts()) sent.push_back(hexOf(message));
  // 5 as an int32; code "e", message "", details null; the empty end of stream.
  EXPECT_EQ(sent, (std::vector<std::string>{"000305000000", "01070165070000", ""}));
}

}  // namespace
}  // namespace tarnwick::plugin
