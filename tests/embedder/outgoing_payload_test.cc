// What the engine is handed for an outgoing payload. This test program defines
// the two engine send functions itself, so they take the place of the engine
// library's and show the exact pointers and lengths the binding passes.
#include <gtest/gtest.h>

#include <vector>

#include "shell/embedder/embedder.h"

namespace {

struct Handed {
  const uint8_t* data = nullptr;
  size_t size = 99;
  std::vector<uint8_t> bytes;
};
Handed handed;

void record(const uint8_t* data, size_t size) {
  handed.data = data;
  handed.size = size;
  handed.bytes.assign(data, data + (data != nullptr ? size : 0));
}

}  // namespace

extern "C" FlutterEngineResult FlutterEngineSendPlatformMessage(FlutterEngine, const FlutterPlatformMessage* message) {
  record(message->message, message->message_size);
  return kSuccess;
}

extern "C" FlutterEngineResult FlutterEngineSendPlatformMessageResponse(FlutterEngine,
                                                                        const FlutterPlatformMessageResponseHandle*,
                                                                        const uint8_t* data, size_t data_length) {
  record(data, data_length);
  return kSuccess;
}

namespace tarnwick::embedder {
namespace {

TEST(OutgoingPayloadTest, EngineGetsAValidBufferOfItsOwnEvenWhenEmpty) {
  FlutterEngine engine;
  const std::vector<std::vector<uint8_t>> payloads = {{}, {0x00, 0x7f, 0xff}};
  for (const std::vector<uint8_t>& payload : payloads) {
    handed = {};
    ASSERT_FALSE(engine.SendPlatformMessage({.Channel = "c", .Message = payload}));
    ASSERT_NE(handed.data, nullptr) << payload.size();
    EXPECT_NE(handed.data, payload.data());
    EXPECT_EQ(handed.size, payload.size());
    EXPECT_EQ(handed.bytes, payload);

    handed = {};
    ASSERT_FALSE(engine.SendPlatformMessageResponse(0x10, payload));
    ASSERT_NE(handed.data, nullptr) << payload.size();
    EXPECT_NE(handed.data, payload.data());
    EXPECT_EQ(handed.size, payload.size());
    EXPECT_EQ(handed.bytes, payload);
  }
}

}  // namespace
}  // namespace tarnwick::embedder
