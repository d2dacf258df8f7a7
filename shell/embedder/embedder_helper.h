// Builds the engine's start-up records and starts it; fills the AOT source
// record; creates the response handles of the shell's own outgoing messages.
//
// Thread rules: runFlutter and createMessageResponseHandle on the main thread;
// createAOTDataSource anywhere (it only fills the given record).
#pragma once

#include "shell/embedder/engine_api.h"

namespace tarnwick::embedder {

// Sets the renderer, task-runner and platform-message callbacks to the proxies
// (the records live only for this call) and calls FlutterEngineRun.
FlutterEngineResult runFlutter(void* userData, ::FlutterEngine* engineOut, FlutterProjectArgs& args);

// Fills source as an ELF-path source naming elfPath, which must outlive its use.
FlutterEngineAOTDataSource& createAOTDataSource(FlutterEngineAOTDataSource& source, const char* elfPath);

// A response handle whose answer reaches proxy_desktop_binary_reply with userData.
FlutterEngineResult createMessageResponseHandle(::FlutterEngine engine, void* userData,
                                                FlutterPlatformMessageResponseHandle** responseOut);

}  // namespace tarnwick::embedder
