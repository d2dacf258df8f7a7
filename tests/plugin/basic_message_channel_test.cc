/*
 * Drives a BasicMessageChannel in both directions against a messenger that records traffic.
 * Incoming texts pass through deliver to the handler registered on the channel, and the answers
 * are appended to replies; outgoing ones start at Send and are read back from the messenger. A
 * small text codec that refuses certain input makes decoding and encoding fail with known texts.
 * Tests that loop over cases install a new handler and clear replies before a delivery, since the
 * fixture's state carries over from case to case.
 */
#include "shell/plugin/basic_message_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/internal/log.h"
#include "tests/support/recording_messenger.h"

namespace tarnwick::plugin {
namespace {

using ::testing::ElementsAre;

// Messages are their text; a message starting with '!' cannot be decoded, a byte-list value cannot be encoded.
class TextCodec : public MessageCodec {
 public:
  Expected<Value> DecodeMessage(std::span<const uint8_t> data) const override {
    // The emptiness check has to come first, since data[0] on an empty span is undefined. An empty
    // message decodes to an empty text.
    if (!data.empty() && data[0] == '!') return Fail("not text");
    return Value(std::string(data.begin(), data.end()));
  }
  Expected<Bytes> EncodeMessage(const Value& message) const override {
    if (message.Is<Bytes>()) return Fail("cannot encode byte list");
    // std::get throws for a value that is neither text nor a byte list, so messages and answers in
    // these tests keep to those two.
    const auto& text = std::get<std::string>(message.Get());
    return Bytes(text.begin(), text.end());
  }
};

class BasicMessageChannelTest : public ::testing::Test {
 protected:
  // Delivers through the handler the channel registered, as the messenger does; the
  // replies of every delivery so far are kept in replies.
  Error deliver(std::string_view message) {
    // The answers are read as soon as the delivery returns, so this suits handlers that answer
    // before returning. One that answers from another thread has to wait on the delivery's reply
    // instead.
    support::RecordingMessenger::Delivery delivery = messenger.Deliver("flutter/isolate", message);
    std::vector<std::string> texts = delivery.reply->Texts();
    replies.insert(replies.end(), texts.begin(), texts.end());
    return delivery.error;
  }

  // Declared before channel, whose initializer uses it; members are destroyed in reverse order, so
  // the channel pointer is released first.
  support::RecordingMessenger messenger;
  std::vector<std::string> replies;
  std::shared_ptr<BasicMessageChannel> channel =
      BasicMessageChannel::NewBasicMessageChannel(messenger, "flutter/isolate", std::make_shared<TextCodec>());
};

TEST_F(BasicMessageChannelTest, WithoutHandlerMessagesAreAnsweredEmptySilently) {
  ::testing::internal::CaptureStdout();
  // An Error converts to true when it holds a failure, so EXPECT_FALSE means the delivery
  // succeeded.
  EXPECT_FALSE(deliver("isolate-1"));
  // The codec would refuse this text, yet no error comes back while no handler is set.
  EXPECT_FALSE(deliver("!undecodable"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(replies, ElementsAre("", ""));
}

TEST_F(BasicMessageChannelTest, HandlerReplyIsEncodedAndSent) {
  channel->HandleFunc(
      [](const Value& message) -> Expected<Value> { return Value("got " + std::get<std::string>(message.Get())); });
  EXPECT_FALSE(deliver("ping"));
  EXPECT_THAT(replies, ElementsAre("got ping"));
}

// The three cases fail at decoding, in the handler and at encoding. The prefix names the stage and
// the text after the colon is the cause; the sender still gets one empty answer.
TEST_F(BasicMessageChannelTest, FailuresAreReturnedWithTheirContextAndAnsweredEmpty) {
  struct failureCase {
    std::string message;
    BasicMessageHandlerFunc handler;
    std::string error;
  };
  // Echoing text succeeds, so with this handler the error can come from decoding alone.
  auto echo = [](const Value& message) -> Expected<Value> { return message; };
  for (const auto& c : {
           failureCase{"!x", echo, "failed to decode incoming message: not text"},
           failureCase{"x", [](const Value&) -> Expected<Value> { return Fail("busy"); },
                       "handler for incoming basic message failed: busy"},
           failureCase{"x", [](const Value&) -> Expected<Value> { return Value(Bytes{1}); },
                       "failed to encode outgoing reply: cannot encode byte list"},
       }) {
    // Setting a handler again replaces the one from the previous case.
    channel->HandleFunc(c.handler);
    replies.clear();
    EXPECT_EQ(deliver(c.message).Text(), c.error);
    EXPECT_THAT(replies, ElementsAre("")) << c.error;
  }
}

TEST_F(BasicMessageChannelTest, DroppedChannelIsNotCalled) {
  int calls = 0;
  channel->HandleFunc([&calls](const Value& message) -> Expected<Value> {
    ++calls;
    return message;
  });
  channel.reset();
  // Unlike a live channel without a handler, which answers without an error, a dropped one makes
  // the delivery fail.
  EXPECT_TRUE(deliver("x"));
  EXPECT_EQ(calls, 0);
}

TEST_F(BasicMessageChannelTest, SendEncodesOrWrapsTheFailure) {
  EXPECT_FALSE(channel->Send(Value("resumed")));
  EXPECT_THAT(messenger.SentTexts(), ElementsAre(std::pair<std::string, std::string>{"flutter/isolate", "resumed"}));

  // The codec refuses by type, not content, so even an empty byte list fails.
  EXPECT_EQ(channel->Send(Value(Bytes{})).Text(), "failed to encode outgoing message: cannot encode byte list");
  messenger.Refuse(Error("engine gone"));
  EXPECT_EQ(channel->Send(Value("x")).Text(), "failed to send outgoing message: engine gone");
  // Counts "resumed" and the refused "x". The byte list failed in encoding and never reached the
  // messenger.
  EXPECT_EQ(messenger.Sent().size(), 2u);
}

TEST_F(BasicMessageChannelTest, SendWithACallbackGivesTheDecodedAnswer) {
  struct answerCase {
    std::string name;
    // What the messenger passes to the held callback; reply below is what the caller of Send must
    // then receive.
    Expected<Bytes> answer;
    Expected<Value> reply;
  };
  // The empty answer must become a null value, although the codec alone would turn empty bytes
  // into an empty text.
  for (const auto& c : {
           answerCase{"answer", Bytes{'o', 'k'}, Value("ok")},
           answerCase{"empty answer", Bytes{}, Value()},
           answerCase{"undecodable", Bytes{'!'}, Fail("failed to decode reply: not text")},
           answerCase{"engine gone", Fail("engine gone"), Fail("failed to send outgoing message: engine gone")},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<Expected<Value>> answers;
    // Send reports success even in the "engine gone" case: that failure arrives later, through the
    // callback.
    EXPECT_FALSE(channel->Send(Value("ping"), [&](Expected<Value> reply) { answers.push_back(std::move(reply)); }));
    std::vector<BinaryReplyFunc> held = messenger.TakeReplyCallbacks();
    // An assertion that ends the test, because held[0] below would be out of range on an empty
    // list.
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(messenger.SentTexts().back(), (std::pair<std::string, std::string>{"flutter/isolate", "ping"}));
    EXPECT_EQ(messenger.Sent().back().reply, support::ReplyAsked::Callback);
    held[0](c.answer);
    // Comparing the whole list also proves that the callback ran exactly once.
    EXPECT_EQ(answers, std::vector<Expected<Value>>{c.reply});
  }
  // An encoding failure is returned by Send itself and the callback is not called, so a caller
  // hears of a failure in one place.
  EXPECT_EQ(channel->Send(Value(Bytes{1}), [](Expected<Value>) { ADD_FAILURE() << "never answered"; }).Text(),
            "failed to encode outgoing message: cannot encode byte list");
  EXPECT_TRUE(messenger.TakeReplyCallbacks().empty());
}

TEST_F(BasicMessageChannelTest, DeferredHandlerAnswersLaterFromAnotherThread) {
  std::thread answering;
  channel->HandleDeferred([&answering](const Value& message, MessageReply reply) {
    // The thread gets its own copies of the text and the reply, because it may run after the
    // handler has returned. The handler's own reply going away must not count as an unanswered
    // message while this copy lives.
    answering =
        std::thread([text = message.As<std::string>(), reply]() mutable { reply.Send(Value("later " + text)); });
  });
  support::RecordingMessenger::Delivery delivery = messenger.Deliver("flutter/isolate", "ping");
  EXPECT_FALSE(delivery.error);
  // Read before join, after which the thread object no longer has the id.
  const std::thread::id answerer = answering.get_id();
  answering.join();
  // Waits for the reply to be let go before its texts and thread are examined.
  ASSERT_TRUE(delivery.reply->WaitReleased());
  EXPECT_THAT(delivery.reply->Texts(), ElementsAre("later ping"));
  EXPECT_EQ(delivery.reply->ReplyThread(), answerer);
}

TEST_F(BasicMessageChannelTest, DeferredReplyIsAnsweredOnceAndEmptyWhenItCannotBe) {
  struct replyCase {
    std::string name;
    // Works on the reply owned by the handler below, which is destroyed when that handler returns.
    // If body sent nothing, that is when the empty answer goes out.
    std::function<void(MessageReply&)> body;
    std::vector<std::string> replies;
    std::string out;
  };
  for (const auto& c : {
           replyCase{"dropped unanswered", [](MessageReply&) {}, {""}, ""},
           replyCase{"answered twice",
                     [](MessageReply& reply) {
                       reply.Send(Value("first"));
                       // The first answer stands; this one is refused with a log line and does not
                       // reach the sender.
                       reply.Send(Value("second"));
                     },
                     {"first"},
                     "tarnwick: refused a second answer to the message on channel 'flutter/isolate'\n"},
           replyCase{"answer that cannot be encoded",
                     [](MessageReply& reply) { reply.Send(Value(Bytes{1})); },
                     {""},
                     "tarnwick: handling message on channel flutter/isolate failed: failed to encode outgoing reply: "
                     "cannot encode byte list\n"},
       }) {
    SCOPED_TRACE(c.name);
    // Capturing c by reference holds because the delivery happens within the same iteration, and
    // the handler is replaced before the next one.
    channel->HandleDeferred([&c](const Value&, MessageReply reply) { c.body(reply); });
    replies.clear();
    ::testing::internal::CaptureStdout();
    // No error is returned even when encoding fails. With a deferred handler that failure is
    // logged, whereas HandleFunc hands it back from the delivery.
    EXPECT_FALSE(deliver("x"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(replies, c.replies);
  }
  // An undecodable message never reaches the handler and is answered empty.
  channel->HandleDeferred([](const Value&, MessageReply) { ADD_FAILURE() << "called"; });
  replies.clear();
  EXPECT_EQ(deliver("!x").Text(), "failed to decode incoming message: not text");
  EXPECT_THAT(replies, ElementsAre(""));
}

TEST_F(BasicMessageChannelTest, HandlerThatThrowsIsAnsweredAtOnceWithOneLineAndATrace) {
  struct throwCase {
    std::string name;
    // Installs the handler under test, so one loop can cover both HandleFunc and HandleDeferred.
    std::function<void()> set;
    std::vector<std::string> replies;
  };
  for (const auto& c : {
           throwCase{"returning handler",
                     [this] {
                       channel->HandleFunc([](const Value& message) -> Expected<Value> {
                         return Value(message.As<Bytes>());  // the message is text: the access throws
                       });
                     },
                     {""}},
           throwCase{"deferred handler",
                     [this] {
                       channel->HandleDeferred([](const Value& message, MessageReply) { (void)message.As<Bytes>(); });
                     },
                     {""}},
           throwCase{"deferred handler that answered first",
                     [this] {
                       channel->HandleDeferred([](const Value& message, MessageReply reply) {
                         // The answer sent before the throw is kept, and the recovery must not add
                         // an empty one after it.
                         reply.Send(Value("kept"));
                         (void)message.As<Bytes>();
                       });
                     },
                     {"kept"}},
       }) {
    SCOPED_TRACE(c.name);
    c.set();
    replies.clear();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // A throwing handler does not make the delivery fail; it shows up in the log and in the empty
    // answer.
    EXPECT_FALSE(deliver("x"));
    // The answer is there when the delivery returns; the trace follows on the log's own thread.
    EXPECT_EQ(replies, c.replies);
    // Without this wait the captured output could be read before the trace has been written.
    internal::log::Flush();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "tarnwick: recovered from panic while handling message on channel 'flutter/isolate': "
              "value of type string is not a bytes\n");
    // Looks just for a frame number, as the rest of a trace varies between builds.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("0# "));
  }
}

}  // namespace
}  // namespace tarnwick::plugin
