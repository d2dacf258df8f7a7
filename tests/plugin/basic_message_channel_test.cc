#include "shell/plugin/basic_message_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace tarnwick::plugin {
namespace {

using ::testing::ElementsAre;

// Messages are their text; a message starting with '!' cannot be decoded, a byte-list value cannot be encoded.
class TextCodec : public MessageCodec {
 public:
  Expected<Value> DecodeMessage(std::span<const uint8_t> data) const override {
    if (!data.empty() && data[0] == '!') return Fail("not text");
    return Value(std::string(data.begin(), data.end()));
  }
  Expected<Bytes> EncodeMessage(const Value& message) const override {
    if (message.Is<Bytes>()) return Fail("cannot encode byte list");
    const auto& text = std::get<std::string>(message.Get());
    return Bytes(text.begin(), text.end());
  }
};

class ChannelTableMessenger : public BinaryMessenger {
 public:
  Error Send(const std::string& channel, Bytes binaryMessage) override {
    sent.emplace_back(channel, std::string(binaryMessage.begin(), binaryMessage.end()));
    return sendError;
  }
  Expected<Bytes> SendWithReply(const std::string&, Bytes) override { return Fail("not used here"); }
  // Keeps the callback for the test to answer, as the main loop would later.
  void Send(const std::string& channel, Bytes binaryMessage, BinaryReplyFunc onReply) override {
    sent.emplace_back(channel, std::string(binaryMessage.begin(), binaryMessage.end()));
    pending.push_back(std::move(onReply));
  }
  void SetChannelHandler(const std::string& channel, ChannelHandlerFunc channelHandler) override {
    handlers[channel] = std::move(channelHandler);
  }

  std::vector<BinaryReplyFunc> pending;

  std::map<std::string, ChannelHandlerFunc> handlers;
  std::vector<std::pair<std::string, std::string>> sent;
  Error sendError;
};

class CollectingSender : public ResponseSender {
 public:
  void Send(Bytes binaryReply) override { replies.emplace_back(binaryReply.begin(), binaryReply.end()); }
  std::vector<std::string> replies;
};

class BasicMessageChannelTest : public ::testing::Test {
 protected:
  // Delivers through the handler the channel registered, as the messenger does.
  Error deliver(std::string_view message) {
    return messenger.handlers.at("flutter/isolate")(Bytes(message.begin(), message.end()), sender);
  }

  ChannelTableMessenger messenger;
  std::shared_ptr<CollectingSender> sender = std::make_shared<CollectingSender>();
  std::shared_ptr<BasicMessageChannel> channel =
      BasicMessageChannel::NewBasicMessageChannel(messenger, "flutter/isolate", std::make_shared<TextCodec>());
};

TEST_F(BasicMessageChannelTest, WithoutHandlerMessagesAreAnsweredEmptySilently) {
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(deliver("isolate-1"));
  EXPECT_FALSE(deliver("!undecodable"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(sender->replies, ElementsAre("", ""));
}

TEST_F(BasicMessageChannelTest, HandlerReplyIsEncodedAndSent) {
  channel->HandleFunc(
      [](const Value& message) -> Expected<Value> { return Value("got " + std::get<std::string>(message.Get())); });
  EXPECT_FALSE(deliver("ping"));
  EXPECT_THAT(sender->replies, ElementsAre("got ping"));
}

TEST_F(BasicMessageChannelTest, FailuresAreReturnedWithTheirContextAndAnsweredEmpty) {
  struct failureCase {
    std::string message;
    BasicMessageHandlerFunc handler;
    std::string error;
  };
  auto echo = [](const Value& message) -> Expected<Value> { return message; };
  for (const auto& c : {
           failureCase{"!x", echo, "failed to decode incoming message: not text"},
           failureCase{"x", [](const Value&) -> Expected<Value> { return Fail("busy"); },
                       "handler for incoming basic message failed: busy"},
           failureCase{"x", [](const Value&) -> Expected<Value> { return Value(Bytes{1}); },
                       "failed to encode outgoing reply: cannot encode byte list"},
       }) {
    channel->HandleFunc(c.handler);
    sender->replies.clear();
    EXPECT_EQ(deliver(c.message).Text(), c.error);
    EXPECT_THAT(sender->replies, ElementsAre("")) << c.error;
  }
}

TEST_F(BasicMessageChannelTest, DroppedChannelIsNotCalled) {
  int calls = 0;
  channel->HandleFunc([&calls](const Value& message) -> Expected<Value> {
    ++calls;
    return message;
  });
  channel.reset();
  EXPECT_TRUE(deliver("x"));
  EXPECT_EQ(calls, 0);
}

TEST_F(BasicMessageChannelTest, SendEncodesOrWrapsTheFailure) {
  EXPECT_FALSE(channel->Send(Value("resumed")));
  EXPECT_THAT(messenger.sent, ElementsAre(std::pair<std::string, std::string>{"flutter/isolate", "resumed"}));

  EXPECT_EQ(channel->Send(Value(Bytes{})).Text(), "failed to encode outgoing message: cannot encode byte list");
  messenger.sendError = Error("engine gone");
  EXPECT_EQ(channel->Send(Value("x")).Text(), "failed to send outgoing message: engine gone");
  EXPECT_EQ(messenger.sent.size(), 2u);
}

TEST_F(BasicMessageChannelTest, SendWithACallbackGivesTheDecodedAnswer) {
  struct answerCase {
    std::string name;
    Expected<Bytes> answer;
    Expected<Value> reply;
  };
  for (const auto& c : {
           answerCase{"answer", Bytes{'o', 'k'}, Value("ok")},
           answerCase{"empty answer", Bytes{}, Value()},
           answerCase{"undecodable", Bytes{'!'}, Fail("failed to decode reply: not text")},
           answerCase{"engine gone", Fail("engine gone"), Fail("failed to send outgoing message: engine gone")},
       }) {
    SCOPED_TRACE(c.name);
    messenger.pending.clear();
    std::vector<Expected<Value>> replies;
    EXPECT_FALSE(channel->Send(Value("ping"), [&](Expected<Value> reply) { replies.push_back(std::move(reply)); }));
    ASSERT_EQ(messenger.pending.size(), 1u);
    EXPECT_EQ(messenger.sent.back(), (std::pair<std::string, std::string>{"flutter/isolate", "ping"}));
    messenger.pending[0](c.answer);
    EXPECT_EQ(replies, std::vector<Expected<Value>>{c.reply});
  }
  messenger.pending.clear();
  EXPECT_EQ(channel->Send(Value(Bytes{1}), [](Expected<Value>) { ADD_FAILURE() << "never answered"; }).Text(),
            "failed to encode outgoing message: cannot encode byte list");
  EXPECT_TRUE(messenger.pending.empty());
}

}  // namespace
}  // namespace tarnwick::plugin
