// Collapses a burst of calls into one: only the last function handed over runs,
// once `after` has passed without a further call.
//
// Thread rules: the returned function object may be called from any thread. The
// functions run on the debouncer's own timer thread, one at a time. Destroying
// the last copy of the function object stops the timer (a function still
// waiting for its time is dropped) and joins the thread; a function running at
// that moment is let finish on its own, since it may wait for a main loop that
// has already ended.
#pragma once

#include <chrono>
#include <functional>

namespace tarnwick::internal::debounce {

// Each call, given a function, (re)arms the one timer; only the last function of
// a burst runs, `after` after the last call, on the debouncer's timer thread.
std::function<void(std::function<void()>)> New(std::chrono::nanoseconds after);

}  // namespace tarnwick::internal::debounce
