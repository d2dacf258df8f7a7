// The one check behind every "main thread" rule in the shell's headers.
//
// Thread rules: any thread. Run records the main thread before anything else
// runs; a program that never calls Run (a unit test) gets the first thread
// that asks, which is the test's own.
#pragma once

namespace tarnwick::internal {

// Makes the calling thread the main thread. Application::Run, once, first.
void recordMainThread();

// True on the main thread; the first caller becomes it when none is recorded.
bool onMainThread();

// Stops a debug build (no NDEBUG) when called off the main thread; compiled
// out otherwise, so release builds pay nothing.
#ifdef NDEBUG
inline void assertMainThread() {}
#else
void assertMainThread();
#endif

}  // namespace tarnwick::internal
