/*
 * Exercises both directions of a method channel in memory: calls arriving for registered handlers
 * and calls sent out through the messenger. A recording messenger and a sender that records its
 * replies take the engine's place, while a plain text codec turns messages and envelopes into
 * strings the tests can compare. Incoming calls go through handleChannelMessage, which decodes
 * them, runs a handler and answers through the sender. Because a handler may run or answer on
 * another thread, tests with such handlers wait on the sender's record before judging the replies.
 * Log lines are compared too, so output is captured before the step that writes them.
 */
#include "shell/plugin/method_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "shell/internal/log.h"
#include "tests/support/recording_messenger.h"

namespace tarnwick::plugin {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
// Renders a null value as the word null, so a null and the string "null" look the same in the
// compared text. Any other value has to hold a string, because std::get throws for a different
// alternative.
std::string str(const Value& v) {
  return v.IsNull() ? "null" : std::get<std::string>(v.Get());
}

// A codec readable in a test: a call is "method" or "method(arg)", a success
// envelope "ok:<result>", an error envelope "err:<code>:<message>:<details>".
// Byte-list values and the error code "unencodable" cannot be encoded, a
// message starting with '!' cannot be decoded.
class TextMethodCodec : public MethodCodec {
 public:
  // Splits at the first two colons after the prefix and leaves the rest to the details, which may
  // hold colons themselves. For "err:denied:not allowed:the key" the colons are at 10 and 22,
  // giving the code "denied" from index 4, the message "not allowed" from 11 and the details "the
  // key" from 23.
  Expected<Envelope> DecodeEnvelope(std::span<const uint8_t> data) const override {
    std::string envelope(data.begin(), data.end());
    if (envelope.starts_with("ok:")) return Envelope{.Failure = {}, .Result = Value(envelope.substr(3)), .Details = {}};
    // The search may run before the prefix is checked, since find gives npos when nothing is left
    // from index 4 on.
    auto code = envelope.find(':', 4);
    if (!envelope.starts_with("err:") || code == std::string::npos) return Fail("not an envelope");
    auto message = envelope.find(':', code + 1);
    const std::string details = message == std::string::npos ? "null" : envelope.substr(message + 1);
    // Without a second colon message is npos, and the count npos - code - 1 is still far larger
    // than the text, so substr stops at its end. "err:denied:not allowed" thus yields the whole
    // tail as the message, with null details.
    return Envelope{.Failure = Error(envelope.substr(code + 1, message - code - 1), envelope.substr(4, code - 4)),
                    .Result = {},
                    .Details = details == "null" ? Value() : Value(details)};
  }
  Expected<MethodCall> DecodeMethodCall(std::span<const uint8_t> data) const override {
    std::string call(data.begin(), data.end());
    if (call.empty() || call[0] == '!') return Fail("not a method call");
    auto open = call.find('(');
    if (open == std::string::npos) return MethodCall{call, Value()};
    // The last character is taken to be the closing parenthesis and dropped. For "first(a)" open
    // is 5 and the size 8, so the argument starts at 6 and is 8 - 5 - 2 = 1 long. Empty
    // parentheses give an empty string, not null.
    return MethodCall{call.substr(0, open), Value(call.substr(open + 1, call.size() - open - 2))};
  }
  Expected<Bytes> EncodeErrorEnvelope(const std::string& code, const std::string& message,
                                      const Value& details) const override {
    // Lets a test make encoding fail after a handler has already failed. Null details are written
    // as the word null below, which DecodeEnvelope turns back into a null value.
    if (code == "unencodable") return Fail("cannot encode error code");
    return bytes("err:" + code + ":" + message + ":" + (details.IsNull() ? "null" : str(details)));
  }
  Expected<Bytes> EncodeMethodCall(const MethodCall& methodCall) const override {
    if (methodCall.Arguments.Is<Bytes>()) return Fail("cannot encode byte list");
    return bytes(methodCall.Method + "(" + str(methodCall.Arguments) + ")");
  }
  Expected<Bytes> EncodeSuccessEnvelope(const Value& result) const override {
    if (result.Is<Bytes>()) return Fail("cannot encode byte list");
    return bytes("ok:" + str(result));
  }
};

using support::RecordingSender;
using support::ReplyRecord;

// The replies a record got once every holder of its sender (a handler's thread included) has let go of it.
std::vector<std::string> repliesOnceReleased(const ReplyRecord& record) {
  // Waiting comes first because a handler on its own thread may still be about to answer. An
  // ASSERT would not compile here, as it can only be used in functions that return void.
  EXPECT_TRUE(record.WaitReleased()) << "a handler never finished";
  return record.Texts();
}

// Each test gets a fresh messenger and channel. messenger is declared first because the channel is
// built from it, and members are initialised in order and destroyed in reverse. The %s in the
// channel name must come out untouched in the expected log lines, so using the name as a format
// string would be noticed.
class MethodChannelTest : public ::testing::Test {
 protected:
  // Delivers a message as the messenger would and gives back what the channel answered
  // once every holder of the sender has let go of it (async handlers included).
  struct delivery {
    Error err;
    std::vector<std::string> replies;
    std::thread::id replyThread;
  };
  delivery deliver(std::string_view message) {
    auto sender = std::make_shared<RecordingSender>();
    // Fetched before the sender is handed over, as sender is empty after the move.
    std::shared_ptr<ReplyRecord> record = sender->Record();
    delivery result;
    // Moving gives away this function's only reference. A copy kept here would hold the sender
    // alive during the wait below, and its release could not be seen.
    result.err = channel->handleChannelMessage(bytes(message), std::move(sender));
    result.replies = repliesOnceReleased(*record);
    result.replyThread = record->ReplyThread();
    return result;
  }

  support::RecordingMessenger messenger;
  std::shared_ptr<MethodChannel> channel =
      MethodChannel::NewMethodChannel(messenger, "test/ch%s", std::make_shared<TextMethodCodec>());
};

TEST_F(MethodChannelTest, RegistersItselfWithTheMessengerAndIsHeldWeakly) {
  ASSERT_TRUE(messenger.HasHandler("test/ch%s"));
  channel->HandleFuncSync("ping", [](const Value&) -> Expected<Value> { return Value("pong"); });
  support::RecordingMessenger::Delivery answered = messenger.Deliver("test/ch%s", "ping");
  EXPECT_FALSE(answered.error);
  EXPECT_EQ(answered.reply->Texts(), std::vector<std::string>{"ok:pong"});

  // The fixture's pointer goes away while the messenger lives on. Delivery then ends in an error
  // with no reply at all, unlike the single empty reply an unknown method gets.
  channel.reset();
  support::RecordingMessenger::Delivery dropped = messenger.Deliver("test/ch%s", "ping");
  EXPECT_TRUE(dropped.error);
  EXPECT_THAT(dropped.reply->Texts(), IsEmpty());
}

TEST_F(MethodChannelTest, UnregisteredMethodWritesOneLineAndRepliesEmpty) {
  // Another method is registered so that the lookup fails by name, not because the channel has no
  // handlers at all.
  channel->HandleFuncSync("other", [](const Value&) -> Expected<Value> { return Value(); });
  ::testing::internal::CaptureStdout();
  auto result = deliver("Missing(1)");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "tarnwick: no method handler registered for method 'Missing' on channel 'test/ch%s'\n");
  EXPECT_FALSE(result.err);
  // One empty reply was sent, which is different from an empty list, where no reply was sent. The
  // messenger gets no error, since the call has been settled.
  EXPECT_EQ(result.replies, std::vector<std::string>{""});
}

TEST_F(MethodChannelTest, UndecodableCallIsReturnedWrappedAndAnsweredEmpty) {
  // The codec refuses the leading '!', so there is no method name to look up. The failure goes two
  // ways: the wrapped error to the messenger and an empty reply to the caller, who would otherwise
  // be left waiting.
  auto result = deliver("!garbage");
  EXPECT_EQ(result.err.Text(), "failed to decode incoming message: not a method call");
  EXPECT_EQ(result.replies, std::vector<std::string>{""});
}

TEST_F(MethodChannelTest, RegistrationIsReplacedByTheLaterOneAndRemovedByNull) {
  // Both kinds of registration share one slot per name. The second has to win, and the reply
  // thread proves that the synchronous handler ran, not the earlier one on a thread of its own.
  channel->HandleFunc("m", [](const Value&) -> Expected<Value> { return Value("async"); });
  channel->HandleFuncSync("m", [](const Value&) -> Expected<Value> { return Value("sync"); });
  auto sync = deliver("m");
  EXPECT_EQ(sync.replies, std::vector<std::string>{"ok:sync"});
  EXPECT_EQ(sync.replyThread, std::this_thread::get_id());

  channel->HandleFuncSync("m", nullptr);
  ::testing::internal::CaptureStdout();
  auto removed = deliver("m");
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("no method handler registered for method 'm'"));
  EXPECT_EQ(removed.replies, std::vector<std::string>{""});
}

TEST_F(MethodChannelTest, HandlerErrorBecomesAnErrorEnvelopeWithNullDetails) {
  struct errorCase {
    Error returned;
    std::string envelope;
  };
  // An error without a code gets "error" in the envelope, while "permission" is passed on as it
  // is. The log line carries the text without the code.
  for (const auto& [returned, envelope] : {
           errorCase{Error("no clipboard"), "err:error:no clipboard:null"},
           errorCase{Error("denied", "permission"), "err:permission:denied:null"},
       }) {
    channel->HandleFuncSync("fails", [returned](const Value&) -> Expected<Value> { return Fail(returned); });
    ::testing::internal::CaptureStdout();
    auto result = deliver("fails");
    EXPECT_EQ(
        ::testing::internal::GetCapturedStdout(),
        "tarnwick: handler for method 'fails' on channel 'test/ch%s' returned an error: " + returned.Text() + "\n");
    EXPECT_FALSE(result.err);
    EXPECT_EQ(result.replies, std::vector<std::string>{envelope});
  }
}

TEST_F(MethodChannelTest, UnencodableEnvelopesStillAnswerWithAnEmptyReply) {
  // A handler may return a byte list, but the text codec refuses it, so encoding fails after the
  // handler has succeeded. The second handler's code makes the error envelope fail instead, hence
  // its two log lines: the handler's own error, then the encoding failure.
  channel->HandleFuncSync("badResult", [](const Value&) -> Expected<Value> { return Value(Bytes{1}); });
  channel->HandleFuncSync("badError", [](const Value&) -> Expected<Value> { return Fail("boom", "unencodable"); });

  ::testing::internal::CaptureStdout();
  auto result = deliver("badResult");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "tarnwick: failed to encode success envelope for method 'badResult' on channel 'test/ch%s', error: "
            "cannot encode byte list\n");
  EXPECT_EQ(result.replies, std::vector<std::string>{""});

  ::testing::internal::CaptureStdout();
  result = deliver("badError");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "tarnwick: handler for method 'badError' on channel 'test/ch%s' returned an error: boom\n"
            "tarnwick: failed to encode error envelope for method 'badError' on channel 'test/ch%s', error: "
            "cannot encode error code\n");
  EXPECT_EQ(result.replies, std::vector<std::string>{""});
}

// The exception boundary holds on both threads a handler may run on, for any kind of exception.
TEST_F(MethodChannelTest, EscapingExceptionIsCaughtWithOneLineAndATraceAndAnErrorReply) {
  struct thrower {
    std::string name;
    std::function<void()> raise;
    std::string description;
  };
  // Each kind of exception is tried on both threads. The int 42 is not derived from std::exception
  // and has no text to read, so the line and the reply fall back to "unknown exception".
  for (bool sync : {true, false}) {
    for (const auto& t : {
             thrower{"std", [] { throw std::runtime_error("Invalid scancode"); }, "Invalid scancode"},
             thrower{"other", [] { throw 42; }, "unknown exception"},
         }) {
      SCOPED_TRACE(t.name + (sync ? " on the main thread" : " on its own thread"));
      auto handler = [raise = t.raise](const Value&) -> Expected<Value> {
        raise();
        return Value();
      };
      sync ? channel->HandleFuncSync("throws", handler) : channel->HandleFunc("throws", handler);
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      // The captures begin before the call and are read after deliver has waited for the sender's
      // release, so what a handler's thread prints falls between the two.
      auto result = deliver("throws");
      // The trace is written by the log's own thread; Flush waits for it.
      internal::log::Flush();
      std::string out = ::testing::internal::GetCapturedStdout();
      std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(out, "tarnwick: recovered from panic while handling call for method 'throws' on channel 'test/ch%s': " +
                         t.description + "\n");
      // Frames differ between builds, so just the marker of the first one is looked for.
      EXPECT_THAT(err, HasSubstr("0# "));
      EXPECT_FALSE(result.err);
      EXPECT_EQ(result.replies, std::vector<std::string>{"err:error:" + t.description + ":null"});
    }
  }
  // The channel goes on answering.
  channel->HandleFuncSync("after", [](const Value& args) -> Expected<Value> { return args; });
  EXPECT_EQ(deliver("after(x)").replies, std::vector<std::string>{"ok:x"});
}

TEST_F(MethodChannelTest, SyncHandlerHasRepliedWhenDispatchReturns) {
  channel->HandleFuncSync("echo", [](const Value& args) -> Expected<Value> { return args; });
  // deliver is not used here, since it would wait for a late reply and so hide it. The record is
  // read straight after the dispatch, and a handler moved to another thread would be noticed.
  auto sender = std::make_shared<RecordingSender>();
  std::shared_ptr<ReplyRecord> record = sender->Record();
  EXPECT_FALSE(channel->handleChannelMessage(bytes("echo(hi)"), std::move(sender)));
  EXPECT_EQ(record->Texts(), std::vector<std::string>{"ok:hi"});
  EXPECT_EQ(record->ReplyThread(), std::this_thread::get_id());
}

TEST_F(MethodChannelTest, AsyncHandlersRunOnThreadsOfTheirOwnWithoutBeingAwaited) {
  // Two calls block until both have started: only concurrent threads can get past the barrier.
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool release = false;
  std::vector<std::thread::id> threads;
  // The handler borrows the test's locals, so they have to outlive both handler threads. The mutex
  // guards started, release and threads; wait_for gives it up while blocking, which lets the
  // second call enter and count itself.
  channel->HandleFunc("wait", [&](const Value& args) -> Expected<Value> {
    std::unique_lock lock(mutex);
    ++started;
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
    // Both conditions are needed: started == 2 shows that the calls overlap, and release holds
    // them back until the test has looked. If the calls ran one after the other, the first would
    // give up after 10 seconds and answer with an error.
    if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return started == 2 && release; })) {
      return Fail("not released");
    }
    return args;
  });

  std::vector<std::shared_ptr<ReplyRecord>> records;
  for (auto call : {"wait(a)", "wait(b)"}) {
    auto sender = std::make_shared<RecordingSender>();
    records.push_back(sender->Record());
    EXPECT_FALSE(channel->handleChannelMessage(bytes(call), std::move(sender)));
    // Does not race with the handlers, because neither can succeed before release is set further
    // down.
    EXPECT_THAT(records.back()->Texts(), IsEmpty());
  }
  {
    // Taking the same mutex makes it valid to read threads here, and the wait ensures that both
    // ids have been stored. Setting release under the lock keeps a waiting handler from missing
    // the change.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return started == 2; }));
    release = true;
    changed.notify_all();
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_NE(threads[0], threads[1]);
  }
  // The handlers may finish in either order, so each record is waited for on its own.
  for (const auto& record : records) {
    EXPECT_TRUE(record->WaitReply());
    EXPECT_NE(record->ReplyThread(), std::this_thread::get_id());
  }
  EXPECT_EQ(records[0]->Texts(), std::vector<std::string>{"ok:a"});
  EXPECT_EQ(records[1]->Texts(), std::vector<std::string>{"ok:b"});
}

TEST_F(MethodChannelTest, HandlerWithReplyHasAnsweredBeforeItGoesOn) {
  auto sender = std::make_shared<RecordingSender>();
  std::shared_ptr<ReplyRecord> record = sender->Record();
  // The promises carry what the handler saw back to the test thread.
  std::promise<std::vector<std::string>> seenAfterReply;
  std::promise<std::thread::id> handlerThread;
  channel->HandleFuncWithReply("exit", [&](const Value& args, const MethodReply& reply) {
    handlerThread.set_value(std::this_thread::get_id());
    // The reply has to be in the record by the time this call returns, so that a handler can go on
    // to end the process. The second reply leaves no trace, and Texts still holds one entry.
    reply(args);
    reply(Value("second"));
    seenAfterReply.set_value(record->Texts());
  });
  EXPECT_FALSE(channel->handleChannelMessage(bytes("exit(bye)"), std::move(sender)));
  auto seen = seenAfterReply.get_future();
  // Checked first because get would block for good if the handler never reached its last line.
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(seen.get(), std::vector<std::string>{"ok:bye"});
  EXPECT_NE(handlerThread.get_future().get(), std::this_thread::get_id());
  // Only the first answer counts, also once the handler has returned.
  EXPECT_EQ(repliesOnceReleased(*record), std::vector<std::string>{"ok:bye"});
}

TEST_F(MethodChannelTest, HandlerWithReplyThatFailsThrowsOrNeverAnswers) {
  struct replyCase {
    std::string name;
    std::function<void(const MethodReply&)> body;
    std::vector<std::string> replies;
    std::string out;  // standard output, up to the stack trace
  };
  // The list {""} is one empty reply, sent on behalf of a handler that returned without answering.
  // An exception is logged either way but becomes an error envelope only while the call is
  // unanswered, so the last case keeps "ok:done".
  const replyCase cases[] = {
      {"error",
       [](const MethodReply& reply) { reply(Fail("refused")); },
       {"err:error:refused:null"},
       "tarnwick: handler for method 'm' on channel 'test/ch%s' returned an error: refused\n"},
      {"no answer", [](const MethodReply&) {}, {""}, ""},
      {"throws before answering",
       [](const MethodReply&) { throw std::runtime_error("broken"); },
       {"err:error:broken:null"},
       "tarnwick: recovered from panic while handling call for method 'm' on channel 'test/ch%s': broken\n"},
      {"throws after answering",
       [](const MethodReply& reply) {
         reply(Value("done"));
         throw std::runtime_error("late");
       },
       {"ok:done"},
       "tarnwick: recovered from panic while handling call for method 'm' on channel 'test/ch%s': late\n"},
  };
  for (const replyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // c may be captured by reference because cases outlives the loop, and the sender's release is
    // waited for before the next handler is registered.
    channel->HandleFuncWithReply("m", [&c](const Value&, const MethodReply& reply) { c.body(reply); });
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto sender = std::make_shared<RecordingSender>();
    std::shared_ptr<ReplyRecord> record = sender->Record();
    EXPECT_FALSE(channel->handleChannelMessage(bytes("m"), std::move(sender)));
    EXPECT_EQ(repliesOnceReleased(*record), c.replies);
    // Without the flush, a trace still waiting in the log's thread could fall outside this round's
    // capture.
    internal::log::Flush();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    // The text is not compared, but the capture has to be ended: GoogleTest allows one stderr
    // capture at a time, and the next round starts another.
    static_cast<void>(::testing::internal::GetCapturedStderr());
  }
  channel->HandleFuncWithReply("m", nullptr);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(deliver("m").replies, std::vector<std::string>{""});
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("no method handler registered for method 'm'"));
}

TEST_F(MethodChannelTest, InvokeMethodEncodesAndSendsOrWrapsTheFailure) {
  // The one-way form asks for no reply, so success says that the messenger took the message and
  // nothing about a handler.
  EXPECT_FALSE(channel->InvokeMethod("routeUpdated", Value("/home")));
  EXPECT_EQ(messenger.SentTexts(),
            (std::vector<std::pair<std::string, std::string>>{{"test/ch%s", "routeUpdated(/home)"}}));
  EXPECT_EQ(messenger.Sent().at(0).reply, support::ReplyAsked::None);

  // Encoding comes before sending, so the number of sent messages stays at 1. Each failure is
  // prefixed with the stage at which it happened.
  EXPECT_EQ(channel->InvokeMethod("m", Value(Bytes{1})).Text(), "failed to encode methodcall: cannot encode byte list");
  EXPECT_EQ(messenger.Sent().size(), 1u);

  messenger.Refuse(Error("engine.SendPlatformMessage() returned result code -1 (engine not running)"));
  EXPECT_EQ(channel->InvokeMethod("m", Value()).Text(),
            "failed to send methodcall: engine.SendPlatformMessage() returned result code -1 (engine not running)");
}

TEST_F(MethodChannelTest, InvokeMethodWithReplyDecodesTheEnvelope) {
  // The answer is set up in advance because the call returns the decoded result directly. "42"
  // stays a string, as the text codec has no numbers.
  messenger.AnswerWith(bytes("ok:42"));
  auto success = channel->InvokeMethodWithReply("get", Value());
  ASSERT_TRUE(success);
  EXPECT_EQ(str(*success), "42");
  EXPECT_EQ(messenger.Sent().at(0).reply, support::ReplyAsked::Blocking);

  messenger.AnswerWith(bytes("err:denied:not allowed:null"));
  auto failure = channel->InvokeMethodWithReply("get", Value());
  ASSERT_FALSE(failure);
  // Error takes the text first and the code second, the reverse of their order in the envelope.
  EXPECT_EQ(failure.error(), Error("not allowed", "denied"));

  // Details reach the caller that asks for them, and only with an error envelope.
  Value details("stale");
  messenger.AnswerWith(bytes("err:denied:not allowed:the key"));
  EXPECT_EQ(channel->InvokeMethodWithReply("get", Value(), details).error(), Error("not allowed", "denied"));
  EXPECT_EQ(details, Value("the key"));
  messenger.AnswerWith(bytes("err:denied:not allowed:null"));
  EXPECT_FALSE(channel->InvokeMethodWithReply("get", Value(), details));
  EXPECT_TRUE(details.IsNull());
  // Set again because the step before left it null, and the check after a success would otherwise
  // prove nothing.
  details = Value("stale");
  messenger.AnswerWith(bytes("ok:42"));
  EXPECT_TRUE(channel->InvokeMethodWithReply("get", Value(), details));
  EXPECT_TRUE(details.IsNull());

  // An empty answer means that nobody handled the method. It is reported as such and not as an
  // envelope that failed to decode.
  messenger.AnswerWith(Bytes{});
  auto missing = channel->InvokeMethodWithReply("get", Value());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Text(), HasSubstr("no handler on the Dart side for method 'get'"));

  messenger.Refuse(Error("engine gone"));
  EXPECT_EQ(channel->InvokeMethodWithReply("get", Value()).error().Text(), "failed to send methodcall: engine gone");
  // The messenger is still refusing, yet the encoding error comes back, because the arguments are
  // encoded before anything is sent.
  EXPECT_EQ(channel->InvokeMethodWithReply("get", Value(Bytes{})).error().Text(),
            "failed to encode methodcall: cannot encode byte list");
}

// Each way a deferred handler can end the call, answered from another thread
// after the dispatch has returned; details reach the error envelope.
TEST_F(MethodChannelTest, DeferredHandlerAnswersLaterFromAnotherThread) {
  struct answerCase {
    std::string name;
    std::function<void(MethodResult&)> answer;
    std::vector<std::string> replies;
  };
  // Error("busy") leaves the message empty, which shows as the two adjacent colons in
  // "err:busy::null". NotImplemented sends one empty reply, whereas the dropped case records none.
  for (const auto& c : {
           answerCase{"success", [](MethodResult& r) { r.Success(Value("done")); }, {"ok:done"}},
           answerCase{"error with details",
                      [](MethodResult& r) { r.Error("busy", "try later", Value("in 5 s")); },
                      {"err:busy:try later:in 5 s"}},
           answerCase{"error without details", [](MethodResult& r) { r.Error("busy"); }, {"err:busy::null"}},
           answerCase{"not implemented", [](MethodResult& r) { r.NotImplemented(); }, {""}},
           // Dropped unanswered: the sender goes with no reply, which the real sender turns into an empty one.
           answerCase{"dropped", [](MethodResult&) {}, {}},
       }) {
    SCOPED_TRACE(c.name);
    std::promise<void> go;
    // Holds the worker back until the test has seen the empty record. Unlike a plain future, a
    // shared one can be captured by copy.
    std::shared_future<void> started = go.get_future().share();
    std::thread worker;
    channel->HandleDeferred("later", [&](const Value& args, MethodResult result) {
      EXPECT_EQ(str(args), "x");
      // The thread needs its own copy of result, since the handler's parameter is gone once the
      // handler returns. mutable lets answer take that copy by non-const reference.
      worker = std::thread([started, result, answer = c.answer]() mutable {
        started.wait();
        answer(result);
      });
    });
    auto sender = std::make_shared<RecordingSender>();
    std::shared_ptr<ReplyRecord> record = sender->Record();
    EXPECT_FALSE(channel->handleChannelMessage(bytes("later(x)"), std::move(sender)));
    // The dispatch is over; the answer is still to come.
    EXPECT_THAT(record->Texts(), IsEmpty());
    go.set_value();
    // Joining relies on the handler having run inside the dispatch; otherwise worker would not be
    // joinable yet. The thread's copies of result are destroyed by the time it has been joined, so
    // the release check below can use a zero wait.
    worker.join();
    EXPECT_EQ(record->Texts(), c.replies);
    if (!c.replies.empty()) {
      EXPECT_NE(record->ReplyThread(), std::this_thread::get_id());
    }
    EXPECT_TRUE(record->WaitReleased(std::chrono::milliseconds(0))) << "the result kept its sender";
  }
}

TEST_F(MethodChannelTest, DeferredResultAnswersOnceAndRefusesLaterAnswersWithALine) {
  std::optional<MethodResult> kept;
  channel->HandleDeferred("m", [&](const Value&, MethodResult result) {
    // Copies share one answer: once copy has succeeded, kept, which is taken from the original,
    // reports the call as answered too.
    MethodResult copy = result;
    copy.Success(Value("first"));
    kept = result;
  });
  auto sender = std::make_shared<RecordingSender>();
  std::shared_ptr<ReplyRecord> record = sender->Record();
  EXPECT_FALSE(channel->handleChannelMessage(bytes("m"), std::move(sender)));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->Answered());
  ::testing::internal::CaptureStdout();
  // Each refused answer writes a line of its own, whatever its kind, and the reply already sent
  // stays alone in the record.
  kept->Error("late", "too late");
  kept->NotImplemented();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "tarnwick: refused a second answer to method 'm' on channel 'test/ch%s'\n"
            "tarnwick: refused a second answer to method 'm' on channel 'test/ch%s'\n");
  EXPECT_EQ(record->Texts(), std::vector<std::string>{"ok:first"});
}

TEST_F(MethodChannelTest, DeferredHandlerThatThrowsGetsAnErrorReplyUnlessItHadAnswered) {
  for (bool answeredFirst : {false, true}) {
    SCOPED_TRACE(answeredFirst ? "answered, then threw" : "threw");
    // The exception is logged in both rounds. The error envelope goes out only if Success has not
    // already settled the call, so the second round keeps "ok:fine".
    channel->HandleDeferred("throws", [answeredFirst](const Value&, MethodResult result) {
      if (answeredFirst) result.Success(Value("fine"));
      throw std::runtime_error("deferred boom");
    });
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto result = deliver("throws");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "tarnwick: recovered from panic while handling call for method 'throws' on channel 'test/ch%s': "
              "deferred boom\n");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.replies, std::vector<std::string>{answeredFirst ? "ok:fine" : "err:error:deferred boom:null"});
  }
}

TEST_F(MethodChannelTest, CatchAllTakesEveryMethodWithoutARegistrationOfItsOwn) {
  std::vector<std::string> seen;
  // The handler receives the method name along with the arguments, since it serves many names.
  // "own" must be missing from seen, because a registration under the method's name is preferred,
  // here even though it is made after the catch-all.
  channel->SetMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    seen.push_back(call.Method + "(" + str(call.Arguments) + ")");
    result.Success(Value("any " + call.Method));
  });
  channel->HandleFuncSync("own", [](const Value&) -> Expected<Value> { return Value("own handler"); });
  EXPECT_EQ(deliver("first(a)").replies, std::vector<std::string>{"ok:any first"});
  EXPECT_EQ(deliver("own").replies, std::vector<std::string>{"ok:own handler"});
  EXPECT_EQ(deliver("second").replies, std::vector<std::string>{"ok:any second"});
  EXPECT_EQ(seen, (std::vector<std::string>{"first(a)", "second(null)"}));

  channel->SetMethodCallHandler(nullptr);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(deliver("first").replies, std::vector<std::string>{""});
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("no method handler registered for method 'first'"));
}

TEST_F(MethodChannelTest, InvokeMethodWithACallbackGivesTheDecodedAnswer) {
  struct answerCase {
    std::string name;
    // Either the raw answer or the failure the messenger reports in its place; both reach the
    // channel through the same callback.
    Expected<Bytes> answer;
    MethodResponse::Kind kind;
    std::string result;
    Error failure;
    std::string details = "null";
  };
  // Undecodable text and a failed send arrive as Error, just like an error envelope, so a caller
  // has to look at Failure to tell them apart. An empty answer becomes NotImplemented instead,
  // with an empty Failure.
  for (const auto& c : {
           answerCase{"success", bytes("ok:42"), MethodResponse::Kind::Success, "42", Error()},
           answerCase{"error envelope", bytes("err:denied:not allowed"), MethodResponse::Kind::Error, "null",
                      Error("not allowed", "denied")},
           answerCase{"error envelope with details", bytes("err:denied:not allowed:the key"),
                      MethodResponse::Kind::Error, "null", Error("not allowed", "denied"), "the key"},
           answerCase{"empty answer", Bytes{}, MethodResponse::Kind::NotImplemented, "null", Error()},
           answerCase{"undecodable", bytes("what"), MethodResponse::Kind::Error, "null", Error("not an envelope")},
           answerCase{"engine gone", Fail("engine gone"), MethodResponse::Kind::Error, "null",
                      Error("failed to send methodcall: engine gone")},
       }) {
    SCOPED_TRACE(c.name);
    // The cases share one messenger, so the last round's message has to go before SentTexts is
    // compared with a single entry.
    messenger.Clear();
    std::vector<MethodResponse> replies;
    EXPECT_FALSE(channel->InvokeMethod("get", Value("k"), [&](MethodResponse reply) { replies.push_back(reply); }));
    EXPECT_EQ(messenger.SentTexts(), (std::vector<std::pair<std::string, std::string>>{{"test/ch%s", "get(k)"}}));
    std::vector<BinaryReplyFunc> held = messenger.TakeReplyCallbacks();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_THAT(replies, IsEmpty()) << "the callback waits for the answer";
    // Plays the messenger's part: running the held callback with the raw answer makes the channel
    // decode it and call the test's lambda before this line is over.
    held[0](c.answer);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Type, c.kind);
    EXPECT_EQ(str(replies[0].Result), c.result);
    EXPECT_EQ(replies[0].Failure, c.failure);
    EXPECT_EQ(str(replies[0].Details), c.details);
  }

  // When encoding fails, the return value is the sole report: no callback reaches the messenger
  // and the caller's own is not run. Callers therefore have to check the returned error as well as
  // the response.
  bool called = false;
  EXPECT_EQ(channel->InvokeMethod("get", Value(Bytes{1}), [&](MethodResponse) { called = true; }).Text(),
            "failed to encode methodcall: cannot encode byte list");
  EXPECT_THAT(messenger.TakeReplyCallbacks(), IsEmpty());
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace tarnwick::plugin
