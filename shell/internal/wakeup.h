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
// and never closed, so a late signal never reaches a reused descriptor); Wait
// on the main thread only (debug builds check).
#pragma once

#include <poll.h>

#include <span>

namespace tarnwick::internal::wakeup {

// False when the counter could not be made (no file descriptors left): callers
// then wake and wait through GLFW.
bool Available();

// Ends the current Wait, or the next one if none is in progress.
void Signal();

// Blocks until `connection` has data to read, Signal is called, one of `also`
// is ready, or the timeout passes. True when the connection has data (or an
// error to report); a negative `connection` is not watched. The revents of
// `also` are filled in. The signals given so far are used up, however many
// they were.
bool Wait(int connection, double timeoutSeconds, std::span<pollfd> also = {});

}  // namespace tarnwick::internal::wakeup
