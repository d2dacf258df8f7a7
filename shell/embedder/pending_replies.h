// The outgoing messages and key events that still wait for the engine's
// answer, process-wide.
//
// The engine hands the answer back through a C callback whose user data is the
// key made here. Keys are never reused and the engine never sees a pointer into
// the shell's memory, so an answer that comes late, twice, or after its engine
// was shut down finds nothing and is dropped instead of touching freed memory.
//
// Thread rules: every function from any thread; none calls a reply, the caller
// runs what it takes out, with no lock held.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/embedder/embedder.h"

namespace tarnwick::embedder::pending_replies {

// Keeps onReply until it is taken; the key is never 0.
uintptr_t Add(const FlutterEngine* owner, ReplyCallback onReply);
// The reply waiting under key, or an empty function when there is none.
ReplyCallback Take(uintptr_t key);
// Every reply still waiting on owner's messages, in the order they were added.
std::vector<ReplyCallback> TakeAll(const FlutterEngine* owner);

// The same for the answers to key events, under keys of their own.
uintptr_t AddKeyEvent(const FlutterEngine* owner, KeyEventCallback onHandled);
KeyEventCallback TakeKeyEvent(uintptr_t key);
std::vector<KeyEventCallback> TakeAllKeyEvents(const FlutterEngine* owner);

}  // namespace tarnwick::embedder::pending_replies
