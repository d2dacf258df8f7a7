// The plain C functions the engine library calls back. Each one reads the engine
// cell it is given as user data (a `embedder::FlutterEngine**`) and forwards to
// the record's callback field, turning the engine's C records into the shell's.
//
// Thread rules: whatever thread the engine calls from. post_task and
// runs_task_on_current_thread, make_resource_current and gl_proc_resolver come
// from any engine thread; the rendering, texture and platform-message callbacks
// come on the main thread inside FlutterEngineRunTask. The proxies take no lock:
// the callback fields are written only before the engine starts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shell/embedder/engine_api.h"

extern "C" {

bool proxy_make_current(void* userData);
bool proxy_clear_current(void* userData);
bool proxy_present(void* userData);
uint32_t proxy_fbo_callback(void* userData);
bool proxy_make_resource_current(void* userData);
void* proxy_gl_proc_resolver(void* userData, const char* procname);
bool proxy_gl_external_texture_frame_callback(void* userData, int64_t textureID, size_t width, size_t height,
                                              FlutterOpenGLTexture* texture);
bool proxy_runs_task_on_current_thread_callback(void* userData);
void proxy_post_task_callback(FlutterTask task, uint64_t targetTimeNanos, void* userData);
void proxy_platform_message_callback(const FlutterPlatformMessage* message, void* userData);
// Comes on the thread that called FlutterEngineRun, the main thread.
void proxy_update_semantics_callback2(const FlutterSemanticsUpdate2* update, void* userData);
// The engine wants its next frame; it comes on an engine thread, and the baton
// is answered later on the main thread (FlutterEngine::OnVsync).
void proxy_vsync_callback(void* userData, intptr_t baton);

// The engine's log (Dart's print, the VM service's address), one call per
// message, on an engine thread. Written to standard output as the engine's own
// lines; needs no record.
void proxy_log_message_callback(const char* tag, const char* message, void* userData);

// A hot restart is about to begin; comes on the platform runner, the main thread.
void proxy_on_pre_engine_restart_callback(void* userData);

// The data callback of the response handles the shell creates for its own
// outgoing messages; userData names the pending reply (see
// createMessageResponseHandle). The engine calls it on its platform runner,
// which is the main thread.
void proxy_desktop_binary_reply(const uint8_t* data, size_t size, void* userData);

// The engine's answer to a key event the shell sent; userData names the waiting
// callback (see FlutterEngine::SendKeyEvent). Comes on the platform runner, the
// main thread.
void proxy_key_event_callback(bool handled, void* userData);

}  // extern "C"
