// The texture registry's table and its hand-over to the main thread, with an
// engine record whose texture calls are recorded. No OpenGL context exists in
// this process, so the registry's one-time OpenGL set-up fails here: the frame
// callback must then give nothing and make no OpenGL call.
#include "shell/texture_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/recording_engine.h"

namespace tarnwick {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

using support::RecordingEngine;
using Call = RecordingEngine::Call;

// The test's own thread plays the main thread: it owns the registry, and a call made on it goes
// straight to the recording engine. A call from another thread has to be drained here before it
// can finish.
class TextureRegistryTest : public ::testing::Test {
 protected:
  // Plays the main loop: drains the registry's tasker after each wake-up until `done` is ready.
  template <class T>
  T drainUntil(std::future<T>& done) {
    // The wait is kept to a millisecond at a time because the worker's registry calls need their
    // tasks run on this thread. Waiting for the worker without draining would leave both threads
    // stuck.
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      registry.EngineTasker().ExecuteTasks();
    }
    // The future is ready by now, so this does not block; an exception thrown in the worker comes
    // out here.
    return done.get();
  }

  // The engine and the counter stand before the registry because it is built with both. Members
  // are destroyed in reverse order, so the registry goes first and neither is gone while it still
  // exists.
  RecordingEngine engine;
  // Atomic, so that a wake-up may be counted from whichever thread posts the task.
  std::atomic<int> wakeUps = 0;
  TextureRegistry registry{engine, nullptr, [this] { ++wakeUps; }};
  // One opaque black pixel: four bytes for a buffer of width 1 and height 1.
  ExternalTextureHanlderFunc blackPixel = [](int64_t, int64_t) {
    return std::make_pair(true, std::make_shared<const PixelBuffer>(PixelBuffer{{0, 0, 0, 255}, 1, 1}));
  };
};

TEST_F(TextureRegistryTest, OperationsFromAnotherThreadReachTheEngineOnTheMainThread) {
  const std::thread::id mainThread = std::this_thread::get_id();
  // Each operation gives back its own outcome, so the worker uses the IDs of both registrations
  // only once these have finished.
  auto worker = std::async(std::launch::async, [this] {
    Expected<int64_t> first = registry.RegisterTexture(blackPixel);
    Expected<int64_t> second = registry.RegisterTexture(blackPixel);
    // A failed registration has no ID to dereference; the single error returned instead fails the
    // loop over the results.
    if (!first || !second) return std::vector<Error>{Error("register failed")};
    // A braced list is evaluated from left to right, which fixes the order of the calls: mark the
    // first texture, unregister it, then unregister the second.
    return std::vector<Error>{registry.MarkTextureFrameAvailable(*first), registry.UnregisterTexture(*first),
                              registry.UnregisterTexture(*second)};
  });
  std::vector<Error> results = drainUntil(worker);

  // An Error converts to true when it holds a failure, so false means success.
  for (const Error& result : results) EXPECT_FALSE(result) << result.Text();
  std::vector<RecordingEngine::TextureCall> calls = engine.TextureCalls();
  // Fatal on a mismatch, because the loop below indexes the five expected entries by the number of
  // recorded calls.
  ASSERT_EQ(calls.size(), 5u);
  const Call expected[] = {Call::RegisterTexture, Call::RegisterTexture, Call::MarkTextureFrame,
                           Call::UnregisterTexture, Call::UnregisterTexture};
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].call, expected[i]);
    EXPECT_EQ(calls[i].stamp.thread, mainThread);
  }
  EXPECT_NE(calls[0].textureID, calls[1].textureID);
  EXPECT_EQ(calls[2].textureID, calls[0].textureID);
  // One wake-up for each operation: two registrations, one mark and two removals.
  EXPECT_EQ(wakeUps.load(), 5);
}

TEST_F(TextureRegistryTest, OnTheMainThreadTheEngineIsCalledAtOnceWithoutAWakeUp) {
  Expected<int64_t> id = registry.RegisterTexture(blackPixel);
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_FALSE(registry.MarkTextureFrameAvailable(*id));
  std::vector<RecordingEngine::TextureCall> calls = engine.TextureCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].call, Call::MarkTextureFrame);
  EXPECT_EQ(wakeUps.load(), 0);
}

TEST_F(TextureRegistryTest, UnknownOrRefusedTexturesAreErrorsAndNeverReachTheEngine) {
  // The ID is looked up before the engine is called, so an unknown one leaves no recorded call.
  EXPECT_EQ(registry.UnregisterTexture(5).Text(), "no texture handler found for Texture ID: 5");
  EXPECT_EQ(registry.MarkTextureFrameAvailable(6).Text(), "no texture handler found for Texture ID: 6");
  EXPECT_THAT(engine.TextureCalls(), IsEmpty());

  EXPECT_FALSE(registry.RegisterTexture(nullptr));
  EXPECT_THAT(engine.TextureCalls(), IsEmpty());

  const Error refusal("engine.RegisterExternalTexture() returned result code 2 (invalid arguments)");
  // The refused call is still recorded, which is why one call is counted further down.
  engine.Refuse(Call::RegisterTexture, refusal);
  Expected<int64_t> refused = registry.RegisterTexture(blackPixel);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), refusal.Text());
  // The refused registration is gone from the table: nothing to mark, no frame drawn.
  ASSERT_EQ(engine.TextureCalls().size(), 1u);
  // A refused registration returns no ID to its caller, so the ID is taken from what the engine
  // was handed. The record is then cleared so that the last check covers only the mark.
  int64_t refusedID = engine.TextureCalls().back().textureID;
  engine.Clear();
  EXPECT_TRUE(registry.MarkTextureFrameAvailable(refusedID));
  EXPECT_THAT(engine.TextureCalls(), IsEmpty());
}

TEST_F(TextureRegistryTest, FrameCallbackWithoutOpenGLGivesNothing) {
  int handlerCalls = 0;
  Expected<int64_t> id = registry.RegisterTexture([&](int64_t, int64_t) {
    ++handlerCalls;
    return std::make_pair(true, std::make_shared<const PixelBuffer>(PixelBuffer{{1, 2, 3, 4}, 1, 1}));
  });
  ASSERT_TRUE(id);

  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(registry.handleExternalTexture(*id, 100, 100));
  // An ID that was never registered, asked for between two calls with a known one: its own message
  // must appear although the set-up has failed.
  EXPECT_FALSE(registry.handleExternalTexture(*id + 1000, 100, 100));
  EXPECT_FALSE(registry.handleExternalTexture(*id, 100, 100));
  std::string out = ::testing::internal::GetCapturedStdout();

  // Without OpenGL the handler is not even asked for its pixels.
  EXPECT_EQ(handlerCalls, 0);
  // The set-up is tried once in the process and its failure told once.
  EXPECT_THAT(out, HasSubstr("tarnwick: TextureRegistry gl init failed: "));
  // The first and last places of the text are equal when it occurs once. They would also be equal
  // if it were missing, which the check above rules out.
  EXPECT_EQ(out.find("gl init failed"), out.rfind("gl init failed"));
  EXPECT_THAT(out,
              HasSubstr("tarnwick: no texture handler found for Texture ID: " + std::to_string(*id + 1000) + "\n"));
}

// The newer kinds need the main window's context; without one each is refused
// with its reason, and neither a pixel texture nor an unknown id takes a pushed frame.
TEST_F(TextureRegistryTest, NewerKindsWithoutAWindowOrOnTheWrongTextureAreRefused) {
  EXPECT_FALSE(registry.RegisterGpuTexture(nullptr));
  Expected<std::unique_ptr<GLContext>> context = registry.CreateGLContext();
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error().Text(), "CreateGLContext: there is no main window to share objects with");
  ::testing::internal::CaptureStdout();
  Expected<int64_t> pushed = registry.RegisterPushedTexture();
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().Text(), "RegisterPushedTexture: OpenGL could not be set up");
  EXPECT_THAT(engine.TextureCalls(), IsEmpty());

  Expected<int64_t> pixels = registry.RegisterTexture(blackPixel);
  ASSERT_TRUE(pixels);
  auto frame = std::make_shared<const PixelBuffer>(PixelBuffer{{0, 0, 0, 255}, 1, 1});
  EXPECT_EQ(registry.MarkTextureFrameAvailable(*pixels, frame).Text(),
            "Texture ID " + std::to_string(*pixels) + " does not take pushed frames");
  EXPECT_EQ(registry.MarkTextureFrameAvailable(*pixels + 1, frame).Text(),
            "no texture handler found for Texture ID: " + std::to_string(*pixels + 1));
}

}  // namespace
}  // namespace tarnwick
