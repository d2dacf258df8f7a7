/*
 * Receives the engine's C callbacks and passes them to the C++ callback fields of the shell's
 * engine record. Most proxies take the same path: find the record through the user-data cell,
 * check that the field is set, call it inside guarded, and return a failure value when any of this
 * does not work out. The two reply proxies differ: their user data is a key into pending_replies,
 * not a cell. Incoming platform messages are registered as awaiting an answer first, then checked,
 * copied and handed on, or refused.
 */
#include "shell/embedder/embedder_proxy.h"

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/embedder/embedder.h"
#include "shell/embedder/pending_replies.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"

namespace {

using Record = tarnwick::embedder::FlutterEngine;
using tarnwick::embedder::PlatformMessage;
using tarnwick::embedder::PlatformMessageResponseHandle;

// Payload lengths travel as signed 32-bit counts; anything longer is refused
// whole rather than cut short.
constexpr size_t kMaxPayloadSize = std::numeric_limits<int32_t>::max();

// Follows two pointers: userData is the address of a cell, and the cell holds the record's
// address. A null cell address or a cell holding null both give null, which callers treat as no
// record.
Record* recordOf(void* userData) {
  if (userData == nullptr) return nullptr;
  return *static_cast<Record**>(userData);
}

// Covers the callbacks that take no arguments. F is deduced from the member pointer; a missing
// record or an empty field gives R{}, which is false for bool and 0 for int32_t.
template <class R, class F>
R callField(void* userData, F Record::* field) {
  Record* engine = recordOf(userData);
  if (engine == nullptr || !(engine->*field)) return R{};
  return (engine->*field)();
}

// A message the shell cannot take still gets its empty answer, so the Dart side
// sees "not handled" instead of waiting for ever; it goes out after this callback.
void refuse(Record& engine, std::string channel, PlatformMessageResponseHandle responseHandle) {
  // Handle 0 means the sender expects no answer, so there is nothing to refuse.
  if (responseHandle == 0 || !engine.PlatformMessageRefused) return;
  engine.PlatformMessageRefused(std::make_shared<const PlatformMessage>(
      PlatformMessage{.Channel = std::move(channel), .Message = {}, .ResponseHandle = responseHandle}));
}

// The engine's C frames cannot carry an exception: one that reaches a proxy
// (a plugin's handler, a GLFW error on a render callback) is reported with a
// stack trace and the engine gets the call's failure value instead of the
// process ending.
void reportEscaped(const char* proxy, const char* what) {
  tarnwick::internal::log::Printf("recovered from panic in {}: {}", proxy, what);
  tarnwick::internal::log::StackTrace();
}

// The body's result is returned directly; failed is reached only after a catch block has reported.
// Callers name R explicitly so that the failure value and the body agree on the type.
template <class R, class F>
R guarded(const char* proxy, R failed, F&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    reportEscaped(proxy, e.what());
  } catch (...) {
    reportEscaped(proxy, "unknown exception");
  }
  return failed;
}

// For callbacks with no result: a throw skips the rest of the body, is reported, and control
// returns to the engine normally.
template <class F>
void guarded(const char* proxy, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    reportEscaped(proxy, e.what());
  } catch (...) {
    reportEscaped(proxy, "unknown exception");
  }
}

}  // namespace

extern "C" {
// False covers three cases alike: no record or no callback, a callback that itself returned false,
// and one that threw.
bool proxy_make_current(void* userData) {
  tarnwick::internal::assertMainThread();
  return guarded<bool>("proxy_make_current", false,
                       [&]() -> bool { return callField<bool>(userData, &Record::GLMakeCurrent); });
}

bool proxy_clear_current(void* userData) {
  tarnwick::internal::assertMainThread();
  return guarded<bool>("proxy_clear_current", false,
                       [&]() -> bool { return callField<bool>(userData, &Record::GLClearCurrent); });
}

bool proxy_present(void* userData) {
  tarnwick::internal::assertMainThread();
  return guarded<bool>("proxy_present", false, [&]() -> bool { return callField<bool>(userData, &Record::GLPresent); });
}

uint32_t proxy_fbo_callback(void* userData) {
  tarnwick::internal::assertMainThread();
  return guarded<uint32_t>("proxy_fbo_callback", 0u, [&]() -> uint32_t {
    // The field yields a signed number and the engine wants an unsigned one, so a negative result
    // would wrap: -1 becomes 4294967295. With no callback the answer is 0.
    return static_cast<uint32_t>(callField<int32_t>(userData, &Record::GLFboCallback));
  });
}

// Has no main-thread assertion, because the engine calls it from threads of its own.
bool proxy_make_resource_current(void* userData) {
  return guarded<bool>("proxy_make_resource_current", false,
                       [&]() -> bool { return callField<bool>(userData, &Record::GLMakeResourceCurrent); });
}

void* proxy_gl_proc_resolver(void* userData, const char* procname) {
  return guarded<void*>("proxy_gl_proc_resolver", nullptr, [&]() -> void* {
    Record* engine = recordOf(userData);
    // The name is tested before the std::string is built, since constructing one from a null
    // pointer is undefined.
    if (engine == nullptr || !engine->GLProcResolver || procname == nullptr) return nullptr;
    return engine->GLProcResolver(std::string(procname));
  });
}

namespace {

// The engine is done with a texture the shell handed it: the texture's owner gets it back.
void releaseTexture(void* userData) {
  // Ownership returns to a unique_ptr outside the guarded body, so the cell is freed even when the
  // release function throws.
  std::unique_ptr<std::function<void()>> release(static_cast<std::function<void()>*>(userData));
  guarded("the release of an external texture", [&] { (*release)(); });
}

}  // namespace

bool proxy_gl_external_texture_frame_callback(void* userData, int64_t textureID, size_t width, size_t height,
                                              FlutterOpenGLTexture* texture) {
  tarnwick::internal::assertMainThread();
  return guarded<bool>("proxy_gl_external_texture_frame_callback", false, [&]() -> bool {
    Record* engine = recordOf(userData);
    if (engine == nullptr || !engine->GLExternalTextureFrameCallback || texture == nullptr) return false;
    auto frame =
        engine->GLExternalTextureFrameCallback(textureID, static_cast<int64_t>(width), static_cast<int64_t>(height));
    // An empty result means there is no frame to show; the engine's record is then left untouched.
    if (!frame) return false;
    texture->target = frame->Target;
    texture->name = frame->Name;
    texture->format = frame->Format;
    // Both sides must be positive before either is written. A frame of 640 by 0 leaves the
    // engine's own width and height in place, and no negative number is cast to size_t.
    if (frame->Width > 0 && frame->Height > 0) {
      texture->width = static_cast<size_t>(frame->Width);
      texture->height = static_cast<size_t>(frame->Height);
    }
    if (frame->Release) {
      // The engine's record carries a C callback and a pointer: the release is
      // handed over in a cell of its own, which the callback takes back and frees.
      auto release = std::make_unique<std::function<void()>>(std::move(frame->Release));
      // From here the engine's record owns the cell; releaseTexture is the one place that frees
      // it, so the pointer and the callback must be set together.
      texture->user_data = release.release();
      texture->destruction_callback = releaseTexture;
    }
    return true;
  });
}

bool proxy_runs_task_on_current_thread_callback(void* userData) {
  return guarded<bool>("proxy_runs_task_on_current_thread_callback", false,
                       [&]() -> bool { return callField<bool>(userData, &Record::TaskRunnerRunOnCurrentThread); });
}

// Called from any engine thread, so the field behind it must cope with concurrent calls. The task
// and its target time pass through unchanged.
void proxy_post_task_callback(FlutterTask task, uint64_t targetTimeNanos, void* userData) {
  guarded("proxy_post_task_callback", [&] {
    Record* engine = recordOf(userData);
    if (engine == nullptr || !engine->TaskRunnerPostTask) return;
    engine->TaskRunnerPostTask(task, targetTimeNanos);
  });
}

void proxy_update_semantics_callback2(const FlutterSemanticsUpdate2* update, void* userData) {
  tarnwick::internal::assertMainThread();
  guarded("proxy_update_semantics_callback2", [&] {
    Record* engine = recordOf(userData);
    if (engine == nullptr || update == nullptr || !engine->UpdateSemantics) return;
    // Passes the engine's record by reference, without copying it or the arrays it points to.
    engine->UpdateSemantics(*update);
  });
}

void proxy_vsync_callback(void* userData, intptr_t baton) {
  guarded("proxy_vsync_callback", [&] {
    Record* engine = recordOf(userData);
    if (engine == nullptr || !engine->VsyncCallback) return;
    // The baton is opaque: it is forwarded as received, for the later answer to
    // FlutterEngineOnVsync.
    engine->VsyncCallback(baton);
  });
}

void proxy_log_message_callback(const char* tag, const char* message, void*) {
  guarded("proxy_log_message_callback", [&] {
    // A null tag or text becomes an empty string before it reaches the log.
    tarnwick::internal::log::EngineMessage(tag != nullptr ? tag : "", message != nullptr ? message : "");
  });
}

void proxy_on_pre_engine_restart_callback(void* userData) {
  guarded("proxy_on_pre_engine_restart_callback", [&] {
    Record* engine = recordOf(userData);
    if (engine != nullptr && engine->PreEngineRestart) engine->PreEngineRestart();
  });
}

void proxy_platform_message_callback(const FlutterPlatformMessage* message, void* userData) {
  tarnwick::internal::assertMainThread();
  guarded("proxy_platform_message_callback", [&] {
    Record* engine = recordOf(userData);
    if (engine == nullptr || message == nullptr) return;
    // The handle travels through the shell as a plain number; a null pointer becomes 0, meaning no
    // answer is expected.
    auto responseHandle = reinterpret_cast<PlatformMessageResponseHandle>(message->response_handle);
    std::string channel = message->channel != nullptr ? message->channel : "";
    // From here on the message is owed its answer; the record gives it at shutdown at the latest.
    if (responseHandle != 0) engine->AwaitResponse(responseHandle, channel);

    // The limit itself is allowed: 2147483647 bytes pass, 2147483648 are refused. The test comes
    // before any copy, so an oversized message costs no allocation.
    if (message->message_size > kMaxPayloadSize) {
      tarnwick::internal::log::Printf("dropped the platform message on channel {}: its {} bytes exceed {}",
                                      tarnwick::internal::log::Foreign(channel), message->message_size,
                                      kMaxPayloadSize);
      refuse(*engine, std::move(channel), responseHandle);
      return;
    }
    // A null pointer with size 0 is an ordinary empty message and passes; only a null pointer with
    // a non-zero size is refused, before the copy below would read from it.
    if (message->message == nullptr && message->message_size != 0) {
      tarnwick::internal::log::Printf("dropped the platform message on channel {}: {} bytes announced, none given",
                                      tarnwick::internal::log::Foreign(channel), message->message_size);
      refuse(*engine, std::move(channel), responseHandle);
      return;
    }
    if (!engine->PlatfromMessage) {
      refuse(*engine, std::move(channel), responseHandle);
      return;
    }

    auto incoming = std::make_shared<PlatformMessage>();
    incoming->Channel = std::move(channel);
    if (message->message_size != 0) {
      // The bytes belong to the engine, so the shell's message takes its own copy and can outlive
      // this callback.
      incoming->Message.assign(message->message, message->message + message->message_size);
    }
    incoming->ResponseHandle = responseHandle;
    engine->PlatfromMessage(std::move(incoming));
  });
}

void proxy_desktop_binary_reply(const uint8_t* data, size_t size, void* userData) {
  tarnwick::internal::assertMainThread();
  guarded("proxy_desktop_binary_reply", [&] {
    // The key was put into the user-data pointer when the handle was created. An empty function
    // means nobody waits under it.
    auto onReply = tarnwick::embedder::pending_replies::Take(reinterpret_cast<uintptr_t>(userData));
    if (!onReply) {
      tarnwick::internal::log::Line("dropped an answer of the engine to a message that no longer waits for one");
      return;
    }
    if (size > kMaxPayloadSize) {
      // Failures go through the same callback as a good answer, so the waiting side hears of them
      // too.
      onReply(tarnwick::Fail(fmt::format("the engine's answer of {} bytes exceeds {}", size, kMaxPayloadSize)));
      return;
    }
    if (data == nullptr && size != 0) {
      onReply(tarnwick::Fail(fmt::format("the engine announced an answer of {} bytes and gave none", size)));
      return;
    }
    // An answer of size 0 stays an empty vector and counts as success, whether or not data is
    // null.
    std::vector<uint8_t> reply;
    if (size != 0) reply.assign(data, data + size);
    onReply(std::move(reply));
  });
}

void proxy_key_event_callback(bool handled, void* userData) {
  tarnwick::internal::assertMainThread();
  guarded("proxy_key_event_callback", [&] {
    // Key events wait under their own lookup, apart from message replies, so this must not be
    // swapped for Take.
    auto onHandled = tarnwick::embedder::pending_replies::TakeKeyEvent(reinterpret_cast<uintptr_t>(userData));
    if (!onHandled) {
      tarnwick::internal::log::Line("dropped an answer of the engine to a key event that no longer waits for one");
      return;
    }
    onHandled(handled);
  });
}

}  // extern "C"
