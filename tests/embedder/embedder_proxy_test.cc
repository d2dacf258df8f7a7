// The proxies the engine calls, driven directly with the engine's C records and
// a record whose engine calls are recorded instead of reaching a library.
#include "shell/embedder/embedder_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/embedder/embedder.h"
#include "shell/embedder/pending_replies.h"
#include "tests/support/recording_engine.h"

namespace tarnwick::embedder {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Stands in for the shell side of the proxies: the engine's hooks are replaced by lambdas that
// store what arrives, so a test can call a proxy as the engine would and then look at received,
// refused and engine.Responses(). A test that needs other behaviour assigns its own hook over
// these.
class ProxyTest : public ::testing::Test {
 protected:
  ProxyTest() {
    engine.PlatfromMessage = [this](std::shared_ptr<const PlatformMessage> message) {
      received.push_back(std::move(message));
    };
    engine.PlatformMessageRefused = [this](std::shared_ptr<const PlatformMessage> message) {
      refused.push_back(std::move(message));
    };
  }
  // The proxies take the address of a cell that holds the engine pointer, not the engine pointer
  // itself, so cell has to stay in place for as long as a proxy may be called with it.
  void* userData() { return &cell; }

  support::RecordingEngine engine;
  FlutterEngine* cell = &engine;
  // What the proxy handed to the shell: messages taken, and messages it could not take.
  std::vector<std::shared_ptr<const PlatformMessage>> received;
  std::vector<std::shared_ptr<const PlatformMessage>> refused;
};

TEST_F(ProxyTest, TextureFrameCopiesTheThreeFieldsOrLeavesTheRecordAlone) {
  // Captured by reference below: empty for the first call, which means no frame, and filled before
  // the second, so one handler covers both outcomes.
  std::optional<FlutterOpenGLTexture> frame;
  std::vector<int64_t> asked;
  engine.GLExternalTextureFrameCallback = [&](int64_t id, int64_t width, int64_t height) {
    asked = {id, width, height};
    return frame;
  };
  ::FlutterOpenGLTexture out{.target = 1,
                             .name = 2,
                             .format = 3,
                             .user_data = &engine,
                             .destruction_callback = nullptr,
                             .width = 7,
                             .height = 8};

  // The record starts with the values 1, 2 and 3, so a proxy that wrote anything despite having no
  // frame would show up in the checks below.
  EXPECT_FALSE(proxy_gl_external_texture_frame_callback(userData(), 42, 100, 50, &out));
  EXPECT_THAT(asked, ElementsAre(42, 100, 50));
  EXPECT_EQ(out.target, 1u);
  EXPECT_EQ(out.name, 2u);
  EXPECT_EQ(out.format, 3u);

  // A width and height of 0 together with an empty Release mean there is nothing to pass on, so
  // the engine's own 7 x 8 and its user_data must survive while the other three fields change.
  frame = FlutterOpenGLTexture{.Target = 3553, .Name = 9, .Format = 32856, .Width = 0, .Height = 0, .Release = {}};
  EXPECT_TRUE(proxy_gl_external_texture_frame_callback(userData(), 42, 100, 50, &out));
  EXPECT_EQ(out.target, 3553u);
  EXPECT_EQ(out.name, 9u);
  EXPECT_EQ(out.format, 32856u);
  EXPECT_EQ(out.user_data, &engine);
  EXPECT_EQ(out.width, 7u);
  EXPECT_EQ(out.height, 8u);
}

// A GPU texture's frame: its size goes to the engine, and its release comes back
// once through the engine's destruction callback, a throwing one contained there.
TEST_F(ProxyTest, TextureFrameWithASizeAndAReleaseHandsTheReleaseToTheEngine) {
  int released = 0;
  engine.GLExternalTextureFrameCallback = [&](int64_t, int64_t, int64_t) -> std::optional<FlutterOpenGLTexture> {
    return FlutterOpenGLTexture{
        .Target = 3553, .Name = 9, .Format = 32856, .Width = 640, .Height = 480, .Release = [&released] {
          // The first release returns normally and the second throws, so the two rounds of the
          // loop cover both the quiet path and the contained exception.
          if (++released == 2) throw std::runtime_error("release broke");
        }};
  };
  for (int frame = 0; frame < 2; ++frame) {
    ::FlutterOpenGLTexture out{};
    ASSERT_TRUE(proxy_gl_external_texture_frame_callback(userData(), 1, 100, 50, &out));
    EXPECT_EQ(out.width, 640u);
    EXPECT_EQ(out.height, 480u);
    ASSERT_NE(out.destruction_callback, nullptr);
    // Producing the frame must not release it: before the callback runs, the count is still 0 in
    // round 0 and 1 in round 1.
    EXPECT_EQ(released, frame);
    ::testing::internal::CaptureStdout();
    out.destruction_callback(out.user_data);
    std::string lines = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(released, frame + 1);
    // Compares two truths: the log must name the exception in round 1, where the count reaches 2,
    // and must not name it in round 0.
    EXPECT_EQ(lines.find("release broke") != std::string::npos, frame == 1) << lines;
  }
}

// The callers are C code, through which a C++ exception must not pass. The two proxies that return
// a bool give false, and the one that returns nothing just comes back; each writes a line naming
// itself.
TEST_F(ProxyTest, AnExceptionStopsAtTheProxyWithTheCallsFailureValue) {
  engine.GLExternalTextureFrameCallback = [](int64_t, int64_t, int64_t) -> std::optional<FlutterOpenGLTexture> {
    throw std::runtime_error("handler broke");
  };
  engine.GLMakeCurrent = []() -> bool { throw std::runtime_error("no context"); };
  // An int carries no what() text, so this takes the path that logs "unknown exception".
  engine.PlatfromMessage = [](std::shared_ptr<const PlatformMessage>) { throw 7; };
  ::FlutterOpenGLTexture out{};
  FlutterPlatformMessage message{.struct_size = kPlatformMessageSize,
                                 .channel = "c",
                                 .message = nullptr,
                                 .message_size = 0,
                                 .response_handle = nullptr};

  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(proxy_gl_external_texture_frame_callback(userData(), 1, 2, 3, &out));
  EXPECT_FALSE(proxy_make_current(userData()));
  proxy_platform_message_callback(&message, userData());
  std::string lines = ::testing::internal::GetCapturedStdout();

  EXPECT_THAT(lines, HasSubstr("tarnwick: recovered from panic in proxy_gl_external_texture_frame_callback: "
                               "handler broke\n"));
  EXPECT_THAT(lines, HasSubstr("tarnwick: recovered from panic in proxy_make_current: no context\n"));
  EXPECT_THAT(lines,
              HasSubstr("tarnwick: recovered from panic in proxy_platform_message_callback: unknown exception\n"));
}

TEST_F(ProxyTest, IncomingMessageIsAnOwnedCopy) {
  // The handle is kept as a number because the proxy only has to carry it across; 0 becomes a null
  // handle, meaning that no response is expected.
  struct Case {
    const char* channel;
    std::vector<uint8_t> payload;
    bool nullPayload;
    uintptr_t handle;
  };
  const Case cases[] = {
      {"flutter/platform", {'a', 'b', 'c'}, false, 0},
      {"flutter/empty", {}, true, 0x1234},
      {"with\0nul", {0, 1}, false, 0},
  };
  for (const Case& c : cases) {
    // A separate buffer plays the engine's memory, so it can be overwritten after the call while
    // c.payload keeps the expected bytes.
    std::vector<uint8_t> bytes = c.payload;
    FlutterPlatformMessage message{
        .struct_size = kPlatformMessageSize,
        .channel = c.channel,
        .message = c.nullPayload ? nullptr : bytes.data(),
        .message_size = bytes.size(),
        .response_handle = reinterpret_cast<const FlutterPlatformMessageResponseHandle*>(c.handle)};
    received.clear();
    proxy_platform_message_callback(&message, userData());
    // The engine's buffer may be reused once the callback returns.
    std::fill(bytes.begin(), bytes.end(), 0xff);

    ASSERT_EQ(received.size(), 1u) << c.channel;
    const PlatformMessage& got = *received[0];
    // Both sides read a C string, which ends at its first NUL, so the last case compares "with" to
    // "with".
    EXPECT_EQ(got.Channel, std::string(c.channel));
    EXPECT_EQ(got.Message, c.payload);
    EXPECT_EQ(got.ResponseHandle, c.handle);
    EXPECT_EQ(got.ExpectsResponse(), c.handle != 0);
  }
  EXPECT_THAT(engine.Responses(), IsEmpty());
}

// Refused, not answered: a reply from inside the engine's callback would re-enter the engine.
TEST_F(ProxyTest, PayloadBeyondA32BitLengthIsDroppedAndRefusedForAnEmptyAnswerLater) {
  uint8_t oneByte = 7;
  // The first size is 2147483648, one more than a signed 32-bit length can hold. The second has
  // all bits set and would turn into -1 if it were narrowed, so a check made after the narrowing
  // would miss it.
  for (size_t size : {size_t{1} << 31, std::numeric_limits<size_t>::max()}) {
    FlutterPlatformMessage message{
        .struct_size = kPlatformMessageSize,
        .channel = "big",
        .message = &oneByte,  // far shorter than announced: reading it would fault
        .message_size = size,
        .response_handle = reinterpret_cast<const FlutterPlatformMessageResponseHandle*>(uintptr_t{0x77})};
    // Only refused is emptied for each round; received must stay empty through both.
    refused.clear();
    ::testing::internal::CaptureStdout();
    proxy_platform_message_callback(&message, userData());
    std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_THAT(received, IsEmpty());
    EXPECT_THAT(out, HasSubstr("tarnwick: dropped the platform message on channel big"));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_THAT(engine.Responses(), IsEmpty());
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]->Channel, "big");
    EXPECT_THAT(refused[0]->Message, IsEmpty());
    // The handle has to survive the refusal, since the later empty answer needs it; the payload is
    // left out.
    EXPECT_EQ(refused[0]->ResponseHandle, 0x77u);
  }
}

// A null pointer with a length of 3 cannot be copied, unlike the null pointer with length 0 that
// is accepted as an empty message. With no response handle there is nobody to answer, so the
// message is not passed on as refused either.
TEST_F(ProxyTest, PayloadAnnouncedWithoutBytesIsDropped) {
  FlutterPlatformMessage message{.struct_size = kPlatformMessageSize,
                                 .channel = "c",
                                 .message = nullptr,
                                 .message_size = 3,
                                 .response_handle = nullptr};
  ::testing::internal::CaptureStdout();
  proxy_platform_message_callback(&message, userData());
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("dropped the platform message on channel c"));
  EXPECT_THAT(received, IsEmpty());
  EXPECT_THAT(engine.Responses(), IsEmpty());
  EXPECT_THAT(refused, IsEmpty()) << "no answer is expected";
}

TEST(BinaryReplyTest, AnswerReachesItsWaiterOnceAndOnlyIfItFits) {
  FlutterEngine owner;
  std::vector<Expected<std::vector<uint8_t>>> got;
  auto waiter = [&](Expected<std::vector<uint8_t>> reply) { got.push_back(std::move(reply)); };

  const uint8_t bytes[] = {1, 2, 3};
  // Add returns the number under which the waiter is stored, and the engine gets it back as the
  // reply's user data. An answer uses up the key, so each further case adds the waiter again.
  uintptr_t key = pending_replies::Add(&owner, waiter);
  proxy_desktop_binary_reply(bytes, sizeof bytes, reinterpret_cast<void*>(key));
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].has_value());
  EXPECT_THAT(*got[0], ElementsAre(1, 2, 3));

  // A second answer under the same key finds nobody waiting.
  ::testing::internal::CaptureStdout();
  proxy_desktop_binary_reply(bytes, sizeof bytes, reinterpret_cast<void*>(key));
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("no longer waits"));
  EXPECT_EQ(got.size(), 1u);

  key = pending_replies::Add(&owner, waiter);
  // Only three bytes exist behind this length, so the size must be rejected before anything is
  // read. The waiter still hears back, with an error, rather than waiting for good.
  proxy_desktop_binary_reply(bytes, size_t{1} << 31, reinterpret_cast<void*>(key));
  ASSERT_EQ(got.size(), 2u);
  ASSERT_FALSE(got[1].has_value());
  EXPECT_THAT(got[1].error().Text(), HasSubstr("2147483648 bytes exceeds"));

  key = pending_replies::Add(&owner, waiter);
  // Null with length 0 is a valid empty answer: the waiter gets a value holding no bytes, not an
  // error.
  proxy_desktop_binary_reply(nullptr, 0, reinterpret_cast<void*>(key));
  ASSERT_EQ(got.size(), 3u);
  ASSERT_TRUE(got[2].has_value());
  EXPECT_THAT(*got[2], IsEmpty());
}

}  // namespace
}  // namespace tarnwick::embedder
