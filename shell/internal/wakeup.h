// The main loop's wake-up: a counter that any thread signals and the main
// thread waits on together with the X connection.
//
// GLFW wakes its wait through a pipe of its own, and every wait it ends then
// costs a round of reads and X requests that find nothing (the pipe drained,
// the joystick watch read, the X queue asked twice and flushed). A wake-up
// that only hands over engine work needs none of them: the main thread reads
// the counter and goes straight to the work.
//
// Thread rules: Signal from any thread, at any time (the counter is made once
// and never closed, so a late signal never reaches a reused descriptor);
// Descriptor from any thread; Clear on the main thread only (debug builds check).
#pragma once

namespace tarnwick::internal::wakeup {

// False when the counter could not be made (no file descriptors left): callers
// then wake and wait through GLFW.
bool Available();

// Ends the current Wait, or the next one if none is in progress.
void Signal();

// The counter's descriptor, readable while a signal is pending: the main loop
// waits on it among its sources. Only with Available().
int Descriptor();

// Uses up the signals given so far, however many they were, so that the next
// wait blocks until the next signal. The main loop, once its wait found the
// descriptor readable.
void Clear();

}  // namespace tarnwick::internal::wakeup
