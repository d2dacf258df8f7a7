/*
 * Plays the engine's side of the embedder API: calls from the shell are decoded into a trace line,
 * checked and answered, while a player thread runs the script's steps or the demo. Work meant for
 * the shell's threads goes out through Post, which keeps a closure under a number, and comes back
 * through RunTask, which runs it. Trace writes a line and also counts it for the script's wait
 * steps. mutex_ guards the state shared by these threads and changed_ wakes those waiting on it;
 * the lock is released before tracing or calling the shell.
 */
#include "standin/engine.h"

#include <algorithm>
#include <string_view>

namespace standin {
namespace {

// Set while platform_message_callback runs on this thread: a response sent then
// comes from inside the shell's handler, which the shell must never do.
thread_local bool delivering = false;

// Turns a handle number into the pointer type the API wants. The result is an identity to compare
// and hand back, not an address to read.
const void* AsPointer(uintptr_t handle) {
  return reinterpret_cast<const void*>(handle);
}

// Response handles are numbers the shell only hands back: the engine's own
// messages count up from one base, the handles the shell makes from another.
constexpr uintptr_t kMessageHandleBase = 0x10000;
// Also serves as the upper bound for message handles in WasMessageHandleLocked, so the two ranges
// must not meet. At 16 per handle that leaves room for almost 2^36 messages. The shift needs a
// 64-bit uintptr_t.
constexpr uintptr_t kShellHandleBase = uintptr_t{1} << 40;
// Numbers between two steps belong to no handle, which lets a damaged handle be told from one that
// was given out.
constexpr uintptr_t kHandleStep = 16;

// Every wait step among the steps, nested ones included.
void CollectWaits(const std::vector<script::Step>& steps, std::vector<const script::Wait*>& waits) {
  // Walks the steps depth first and collects the addresses of the waits, not copies. These
  // addresses later serve as map keys, so the vectors they point into must stay where they are.
  // Steps of other kinds hold no waits and are passed over.
  for (const script::Step& step : steps) {
    if (const auto* wait = std::get_if<script::Wait>(&step)) {
      waits.push_back(wait);
    } else if (const auto* parallel = std::get_if<std::shared_ptr<const script::Parallel>>(&step)) {
      for (const std::vector<script::Step>& branch : (*parallel)->branches) CollectWaits(branch, waits);
    } else if (const auto* repeat = std::get_if<std::shared_ptr<const script::Repeat>>(&step)) {
      CollectWaits((*repeat)->steps, waits);
    }
  }
}

// Tells whether two waits ask for the same thing, which is stricter than matching a line: an unset
// channel equals only another unset channel, although as a criterion it accepts whatever channel a
// line has.
bool SameCriteria(const script::Wait& step, const std::string& call, const std::optional<std::string>& channel,
                  const std::optional<std::string>& id, const std::optional<std::string>& contains) {
  return step.call == call && step.channel == channel && step.id == id && step.contains == contains;
}

// A string field of the line; a missing field or one of another type reads as empty.
std::string_view Field(const trace::Line& line, const char* key) {
  // The view points into the line's own string, so it holds only while the line lives and that
  // field is unchanged. A number reads as empty too: the texture calls trace `id` as a number, so
  // a wait for id "5" does not match them.
  auto found = line.find(key);
  if (found == line.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

nlohmann::ordered_json OrNull(const char* text) {
  if (text == nullptr) return nullptr;
  return text;
}

// The hex form is there for each payload, the text only for valid UTF-8, since JSON strings cannot
// hold other bytes. A wait with `contains` searches the text, so it cannot match a binary payload
// by its hex.
void Payload(trace::Line& line, std::span<const uint8_t> bytes) {
  line["hex"] = trace::Hex(bytes);
  if (trace::IsUtf8(bytes)) line["text"] = std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Prepares the lookup tables for replies and waits before another thread can see the engine, which
// is why no lock is taken. The constructing thread is remembered as the main one, and OnVsync
// accepts calls from there only.
Engine::Engine(ShellCallbacks shell, std::optional<script::Script> script)
    : shell_(shell), script_(std::move(script)), main_thread_(std::this_thread::get_id()) {
  if (script_) {
    // Two replies for the same channel do not add up: the later one in the script replaces the
    // earlier.
    for (const script::Reply& reply : script_->replies) replies_[reply.channel] = reply;
    std::vector<const script::Wait*> waits;
    // Collected from the member script_, not from the moved-from parameter, so the pointers stay
    // good for the life of the engine.
    CollectWaits(script_->steps, waits);
    for (const script::Wait* wait : waits) {
      CallWatches& group = watches_by_call_[wait->call];
      // Waits are grouped by call and then by id, with those that name no id kept apart. A traced
      // line then needs just two short lists: the waits for its id and the waits for any id.
      std::vector<size_t>& candidates = wait->id ? group.by_id[*wait->id] : group.any_id;
      // Waits with the same criteria share one watch, so a script that repeats a wait many times
      // costs one check per line. The lists hold indices because watches_ grows in this loop and
      // pointers into it would go stale.
      auto known = std::find_if(candidates.begin(), candidates.end(), [&](size_t index) {
        const Watch& watch = watches_[index];
        return SameCriteria(*wait, watch.call, watch.channel, watch.id, watch.contains);
      });
      if (known == candidates.end()) {
        // The size before the push is the index that the new watch is about to get, so this line
        // must stay ahead of the next.
        candidates.push_back(watches_.size());
        watches_.push_back(Watch{wait->call, wait->channel, wait->id, wait->contains});
        // The push may have moved the list's storage, which would leave `known` dangling, so it is
        // set again to the last element.
        known = candidates.end() - 1;
      }
      watch_of_step_.emplace(wait, *known);
    }
  }
}

// Takes views, not copies, so the key must not outlive the line nor see these fields change.
Engine::LineKey::LineKey(const trace::Line& line)
    : call(Field(line, "call")), channel(Field(line, "channel")), id(Field(line, "id")), text(Field(line, "text")) {}

// A criterion that is not set accepts anything; those that are set must all hold. With channel "a"
// and contains "ping", a line on "a" with the text "xpingx" matches, while one without a text
// field does not.
bool Engine::Watch::Matches(const LineKey& line) const {
  return line.call == call && (!channel || line.channel == *channel) && (!id || line.id == *id) &&
         (!contains || line.text.find(*contains) != std::string_view::npos);
}

// Looks the step up by its address, so it must be the very object inside script_: a copy of the
// step would not be found, and at() would throw.
const Engine::Watch& Engine::WatchOf(const script::Wait& step) const {
  // Steps are played from the script this engine holds, and each of its waits got its watch at construction.
  return watches_[watch_of_step_.at(&step)];
}

// Covers an engine that goes away without Shutdown. Destroying a std::thread that is still
// joinable ends the process, so the player has to be joined first. After a Shutdown, Stop returns
// at once.
Engine::~Engine() {
  Stop();
}

// To be called once: assigning over a thread that is still joinable ends the process. The thread
// uses `this`, which is sound because Stop joins it before the members go away. Once a script has
// run out the thread ends, but the engine goes on answering calls.
void Engine::Start() {
  player_ = std::thread([this] {
    if (script_) {
      RunSteps(script_->steps);
    } else {
      DemoLoop();
    }
  });
}

bool Engine::Stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

// Sleeps on the condition variable so that Stop can cut it short. True means the full time has
// passed, false that the engine is stopping and the caller should return. Other notifications do
// not end the sleep, as the predicate looks at stopping_ alone.
bool Engine::SleepFor(std::chrono::nanoseconds duration) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [this] { return stopping_; });
}

void Engine::Stop() {
  {
    std::lock_guard lock(mutex_);
    // A later call does nothing, which lets the destructor call Stop again after Shutdown has done
    // so.
    if (stopping_) return;
    // Set under the lock, so a waiter that has just tested its condition but is not yet asleep
    // cannot miss the notification that follows.
    stopping_ = true;
  }
  changed_.notify_all();
  // Joined with the lock released, since the player needs mutex_ to notice stopping_ and finish.
  if (player_.joinable()) player_.join();
  std::lock_guard lock(mutex_);
  // Post adds nothing once stopping_ is set, so the table stays empty from here on. A task the
  // shell still hands to RunTask is then refused as unknown rather than run.
  tasks_.clear();
}

FlutterEngineResult Engine::Shutdown() {
  // Must come first: until the player has been joined it could still draw, send messages and add
  // to the state that is counted below.
  Stop();
  // No frame is drawn any more: every texture still kept goes back to the shell.
  std::vector<HeldTexture> held;
  {
    std::lock_guard lock(mutex_);
    // The list is swapped out under the lock and worked through after it, so LetGo does not run
    // with mutex_ held.
    held.swap(held_textures_);
  }
  for (const HeldTexture& texture : held) LetGo(texture, true);
  trace::Line line = trace::Begin("FlutterEngineShutdown");
  line["on_main"] = OnMain();
  {
    std::lock_guard lock(mutex_);
    // Counts messages the shell has seen and left without an answer. One still waiting to be
    // delivered is not the shell's debt, and answered flood messages remain in the table, so both
    // conditions are needed: of one undelivered, one answered and one open message, 1 is counted.
    line["unanswered_messages"] = std::count_if(outstanding_.begin(), outstanding_.end(), [](const auto& entry) {
      return entry.second.delivered && !entry.second.answered;
    });
    // Handles leave this table when the shell releases them, not when the answer comes, so one
    // that was used but not released counts here.
    line["unreleased_response_handles"] = shell_handles_.size();
    line["unanswered_batons"] =
        std::count_if(batons_.begin(), batons_.end(), [](const auto& entry) { return !entry.second.answered; });
  }
  int result = script_ ? script_->shutdown_result : kSuccess;
  line["result"] = result;
  Trace(line);
  // A shutdown that takes its time, with the shell's close in progress meanwhile.
  if (script_) std::this_thread::sleep_for(std::chrono::milliseconds(script_->shutdown_sleep_ms));
  return static_cast<FlutterEngineResult>(result);
}

// Counts the line for the waits it satisfies, then writes it. It takes mutex_ itself, so callers
// must have let go of it.
void Engine::Trace(trace::Line& line) {
  // A script may hold hundreds of waits: the line's fields are looked up once, and only the
  // watches of its call and id are checked.
  const LineKey key(line);
  bool counted = false;
  // Read without the lock, because the map and its lists are filled in the constructor and not
  // changed afterwards. Only the `matched` counts change, and they do so under the lock.
  if (auto group = watches_by_call_.find(key.call); group != watches_by_call_.end()) {
    // Must be called with mutex_ held, since it raises counts that the player thread reads.
    const auto count = [&](const std::vector<size_t>& candidates) {
      for (size_t index : candidates) {
        Watch& watch = watches_[index];
        if (watch.Matches(key)) {
          ++watch.matched;
          counted = true;
        }
      }
    };
    const auto withId = group->second.by_id.find(key.id);
    std::lock_guard lock(mutex_);
    count(group->second.any_id);
    if (withId != group->second.by_id.end()) count(withId->second);
  }
  // Only a wait's count can end a wait on the trace; waking the waiters on every other line
  // would cost each traced call a round of futex wake-ups.
  if (counted) changed_.notify_all();
  trace::Write(line);
}

// Keeps the closure here and gives the shell a number for it. The shell returns that number to
// RunTask at about target_ns, on the thread of the chosen runner.
void Engine::Post(Runner runner, const char* kind, std::function<void()> run, uint64_t target_ns) {
  uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    // A task posted after the stop would outlive the clearing of the table, so it is dropped and
    // the shell does not hear of it.
    if (stopping_) return;
    number = next_task_++;
    // Stored before the shell is told, because its thread may call RunTask with this number before
    // post_task_callback has even returned.
    tasks_.emplace(number, PendingTask{kind, runner, target_ns, std::move(run)});
  }
  const FlutterTaskRunnerDescription& description =
      runner == Runner::kPlatform ? shell_.platform_runner : shell_.render_runner;
  // The runner is named by the address of a member of this engine. RunTask compares the address to
  // check that the task came back from the runner it was posted to.
  FlutterTask task{runner == Runner::kPlatform ? &platform_runner_ : &render_runner_, number};
  // Called without the lock, as the shell may call straight back into the engine. The user_data is
  // the one of this runner's description, not the one given to FlutterEngineRun.
  description.post_task_callback(task, target_ns, description.user_data);
}

FlutterEngineResult Engine::RunTask(const FlutterTask* task) {
  // Round trips are measured between these stamps: they are the times the calls
  // came, not the times their lines were built.
  trace::Line line = trace::Begin("FlutterEngineRunTask");
  trace::Stamp(line);
  line["on_main"] = OnMain();
  if (task == nullptr) return Reject(line, "no task");
  line["task"] = task->task;
  PendingTask pending;
  const char* refused = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto found = tasks_.find(task->task);
    if (found == tasks_.end()) {
      // A mismatch leaves the task in the table, so a correct call can still run it afterwards.
      refused = "unknown task, or one that already ran";
    } else if (task->runner != (found->second.runner == Runner::kPlatform ? &platform_runner_ : &render_runner_)) {
      refused = "the task's runner does not match the one it was posted to";
    } else {
      // Moved out and erased under one lock, so a task runs at most once even if two threads hand
      // in the same number.
      pending = std::move(found->second);
      tasks_.erase(found);
    }
  }
  if (refused != nullptr) return Reject(line, refused);
  // The subtraction is unsigned and the cast brings back the sign: a task run 5000 ns before its
  // target gives -5, one run 5000 ns after it gives 5.
  const int64_t late_us = static_cast<int64_t>(trace::NowNanos() - pending.target_ns) / 1000;
  // The line is finished and traced once the task has run, so the task's own work
  // comes right after the call; the stamp keeps it ahead of the lines the task traces.
  pending.run();
  line["kind"] = pending.kind;
  line["late_us"] = late_us;
  line["result"] = kSuccess;
  Trace(line);
  return kSuccess;
}

// Goes through Trace, and matching ignores the result, so a refused call also counts for a wait on
// that call. The caller must not hold mutex_, which is why the methods note their reason under the
// lock and come here after it.
FlutterEngineResult Engine::Reject(trace::Line& line, const char* why) {
  line["error"] = why;
  line["result"] = kInvalidArguments;
  Trace(line);
  return kInvalidArguments;
}

// The caller holds mutex_, so no two messages get the same number. With the counter at 3 the
// handle is 0x10000 + 48 = 0x10030.
uintptr_t Engine::NewMessageHandleLocked() {
  return kMessageHandleBase + kHandleStep * next_message_handle_++;
}

uintptr_t Engine::NewShellHandleLocked() {
  return kShellHandleBase + kHandleStep * next_shell_handle_++;
}

// Tells whether a handle was once given to a message, even after its entry is gone. The lower
// bound is tested first so the subtraction cannot wrap. With the counter at 3, 0x10020 passes as
// number 2, 0x10030 has not been given yet and 0x10008 lies off the step.
bool Engine::WasMessageHandleLocked(uintptr_t handle) const {
  return handle >= kMessageHandleBase && handle < kShellHandleBase &&
         (handle - kMessageHandleBase) % kHandleStep == 0 &&
         (handle - kMessageHandleBase) / kHandleStep < next_message_handle_;
}

// Hands one message to the shell on the calling thread. The channel and payload are lent for the
// time of the callback only, so a shell that needs them later has to copy them.
void Engine::Deliver(const std::string& channel, const script::Bytes& payload, uintptr_t handle) {
  if (shell_.platform_message_callback == nullptr) return;
  FlutterPlatformMessage message{};
  message.struct_size = sizeof(FlutterPlatformMessage);
  message.channel = channel.c_str();
  // An empty payload comes as a null pointer, as from a real engine.
  message.message = payload.empty() ? nullptr : payload.data();
  message.message_size = payload.size();
  message.response_handle = static_cast<const FlutterPlatformMessageResponseHandle*>(AsPointer(handle));
  // A handle of 0 means that no answer is expected, so there is no entry to mark.
  if (handle != 0) {
    std::lock_guard lock(mutex_);
    auto found = outstanding_.find(handle);
    // Marked before the callback, because the shell may answer from inside it, and that answer can
    // erase the entry.
    if (found != outstanding_.end()) found->second.delivered = true;
  }
  // The flag is per thread, so an answer sent meanwhile from another thread is not taken for one
  // sent inside the handler.
  delivering = true;
  shell_.platform_message_callback(&message, shell_.user_data);
  delivering = false;
}

FlutterEngineResult Engine::SendPlatformMessage(const FlutterPlatformMessage* message) {
  trace::Line line = trace::Begin("FlutterEngineSendPlatformMessage");
  line["on_main"] = OnMain();
  if (message == nullptr) {
    return Reject(line, "no message");
  }
  line["struct_size"] = message->struct_size;
  line["channel"] = OrNull(message->channel);
  line["response_handle"] = message->response_handle != nullptr;
  // Refused before the span is built, which would otherwise describe bytes at a null address. A
  // null payload of size 0 is a valid empty message.
  if (message->message == nullptr && message->message_size > 0) {
    return Reject(line, "a payload size without a payload");
  }
  std::span<const uint8_t> bytes(message->message, message->message == nullptr ? 0 : message->message_size);
  Payload(line, bytes);
  if (message->channel == nullptr) {
    return Reject(line, "no channel");
  }
  std::string channel = message->channel;
  ShellHandle answer;
  std::optional<script::Reply> reply;
  const char* refused = nullptr;
  if (message->response_handle != nullptr) {
    uintptr_t handle = reinterpret_cast<uintptr_t>(message->response_handle);
    std::lock_guard lock(mutex_);
    auto found = shell_handles_.find(handle);
    if (found == shell_handles_.end()) {
      refused = "unknown response handle";
    } else if (found->second.sent) {
      refused = "the response handle was already sent with a message";
    } else {
      // A handle can go out with one message only. Its callback is copied to `answer` here, so the
      // shell may release the handle before the reply has run.
      found->second.sent = true;
      answer = found->second;
      auto rule = replies_.find(channel);
      // A channel without a rule is answered with an empty payload rather than left open. A
      // message without a response handle does not get here, so it has no reply even if a rule
      // exists.
      reply = rule == replies_.end() ? script::Reply{channel, {}, false} : rule->second;
    }
  }
  if (refused != nullptr) return Reject(line, refused);
  line["result"] = kSuccess;
  // Traced before the reply is posted, so the message comes ahead of its reply in the trace even
  // if the shell runs the task at once.
  Trace(line);
  if (!script_ && channel == "flutter/keyevent") DemoKey(bytes);
  // With `drop` set the shell gets no answer, and its handle stays in the table until it is
  // released.
  if (reply && !reply->drop) {
    // A real engine answers on its platform thread, which is the shell's main thread here.
    Post(
        Runner::kPlatform, "reply",
        [this, answer, reply = std::move(*reply)] {
          trace::Line replied = trace::Begin("reply");
          replied["channel"] = reply.channel;
          Payload(replied, reply.payload);
          // Traced before the callback, so calls the shell makes from within it follow the reply
          // line.
          Trace(replied);
          answer.callback(reply.payload.empty() ? nullptr : reply.payload.data(), reply.payload.size(),
                          answer.user_data);
        },
        trace::NowNanos());
  }
  return kSuccess;
}

FlutterEngineResult Engine::SendPlatformMessageResponse(const FlutterPlatformMessageResponseHandle* handle,
                                                        const uint8_t* data, size_t size) {
  trace::Line line = trace::Begin("FlutterEngineSendPlatformMessageResponse");
  trace::Stamp(line);
  line["on_main"] = OnMain();
  // True when this comes from inside platform_message_callback on the same thread. It is traced
  // and not refused, so a test can check for it.
  line["in_callback"] = delivering;
  line["response_handle"] = handle != nullptr;
  if (data == nullptr && size > 0) {
    return Reject(line, "a response size without response bytes");
  }
  std::span<const uint8_t> bytes(data, data == nullptr ? 0 : size);
  Payload(line, bytes);
  // Filled just when the answer is accepted. On a refusal it stays as constructed, so the id and
  // channel traced below do not name the message.
  Outstanding answered;
  const char* refused = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto found = outstanding_.find(reinterpret_cast<uintptr_t>(handle));
    if (found == outstanding_.end()) {
      // An answered message is forgotten, but its handle still tells it from one never given.
      refused = WasMessageHandleLocked(reinterpret_cast<uintptr_t>(handle)) ? "the message was already answered"
                                                                            : "unknown response handle";
    } else if (found->second.answered) {
      refused = "the message was already answered";
      // Possible because flood entries are kept after their answer; for other messages the second
      // answer takes the branch above.
      if (found->second.flood) found->second.flood->duplicates++;
    } else {
      // Marked and copied in one locked step, so of two answers racing for the same message one is
      // accepted.
      found->second.answered = true;
      answered = found->second;
      if (answered.flood) {
        answered.flood->responses++;
        if (delivering) answered.flood->in_callback++;
      } else {
        // Outside a flood the entry has no further use once answered, and removing it keeps the
        // table from growing. WasMessageHandleLocked still recognises the handle later.
        outstanding_.erase(found);
      }
    }
  }
  // The flood step waits for its response count, which no trace line carries.
  if (answered.flood) changed_.notify_all();
  line["id"] = answered.id;
  line["channel"] = answered.channel;
  if (refused != nullptr) return Reject(line, refused);
  line["result"] = kSuccess;
  Trace(line);
  // A second line holds the content of the answer, apart from the line for the call. Both carry id
  // and channel, so a wait picks between them by its call name. Flood answers are just counted, to
  // spare the trace a line for each.
  if (!answered.flood) {
    trace::Line response = trace::Begin("response");
    response["id"] = answered.id;
    response["channel"] = answered.channel;
    response["in_callback"] = delivering;
    Payload(response, bytes);
    Trace(response);
  }
  return kSuccess;
}

FlutterEngineResult Engine::CreateResponseHandle(FlutterDataCallback callback, void* user_data,
                                                 FlutterPlatformMessageResponseHandle** out) {
  trace::Line line = trace::Begin("FlutterPlatformMessageCreateResponseHandle");
  line["on_main"] = OnMain();
  line["data_callback"] = callback != nullptr;
  if (callback == nullptr || out == nullptr) {
    return Reject(line, callback == nullptr ? "no data callback" : "no place for the handle");
  }
  uintptr_t handle = 0;
  {
    std::lock_guard lock(mutex_);
    handle = NewShellHandleLocked();
    // New handles start as unsent. The shell's callback and user_data stay here until it releases
    // the handle, and SendPlatformMessage copies them when the handle goes out with a message.
    shell_handles_[handle] = ShellHandle{callback, user_data, false};
  }
  *out = reinterpret_cast<FlutterPlatformMessageResponseHandle*>(handle);
  line["result"] = kSuccess;
  Trace(line);
  return kSuccess;
}

// Forgets the handle, whether or not it was sent. The lookup and removal are one erase under the
// lock, so a second release is refused as unknown.
FlutterEngineResult Engine::ReleaseResponseHandle(FlutterPlatformMessageResponseHandle* handle) {
  trace::Line line = trace::Begin("FlutterPlatformMessageReleaseResponseHandle");
  line["on_main"] = OnMain();
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    // The answer of a message already sent still comes: it holds its own copy
    // of the callback, as a real engine's pending response does.
    known = shell_handles_.erase(reinterpret_cast<uintptr_t>(handle)) == 1;
  }
  if (!known) {
    return Reject(line, "unknown response handle");
  }
  line["result"] = kSuccess;
  Trace(line);
  return kSuccess;
}

FlutterEngineResult Engine::SendWindowMetrics(const FlutterWindowMetricsEvent* event) {
  trace::Line line = trace::Begin("FlutterEngineSendWindowMetricsEvent");
  line["on_main"] = OnMain();
  if (event == nullptr) {
    return Reject(line, "no event");
  }
  line["struct_size"] = event->struct_size;
  line["width"] = event->width;
  line["height"] = event->height;
  line["pixel_ratio"] = event->pixel_ratio;
  line["left"] = event->left;
  line["top"] = event->top;
  // Written as a negation so that NaN is refused along with zero and negative values: `pixel_ratio
  // <= 0` would be false for NaN and let it through.
  if (!(event->pixel_ratio > 0)) {
    return Reject(line, "the pixel ratio must be positive");
  }
  line["result"] = kSuccess;
  Trace(line);
  if (!script_) {
    {
      std::lock_guard lock(mutex_);
      // At least 1, as DemoLoop divides the pointer position by these. At a width of 800, x = 400
      // gives 400 / 800 * 255, which is cut to a red of 127.
      demo_.width = static_cast<double>(std::max<size_t>(event->width, 1));
      demo_.height = static_cast<double>(std::max<size_t>(event->height, 1));
      demo_.dirty = true;
    }
    changed_.notify_all();
  }
  return kSuccess;
}

FlutterEngineResult Engine::SendPointerEvents(const FlutterPointerEvent* events, size_t count) {
  if (events == nullptr || count == 0) {
    trace::Line line = trace::Begin("FlutterEngineSendPointerEvent");
    line["on_main"] = OnMain();
    line["events_count"] = count;
    return Reject(line, "no events");
  }
  // One line for each event, with the size of the whole batch on all of them, so a wait step
  // counts events and not calls.
  for (size_t i = 0; i < count; ++i) {
    const FlutterPointerEvent& event = events[i];
    trace::Line line = trace::Begin("FlutterEngineSendPointerEvent");
    line["on_main"] = OnMain();
    line["events_count"] = count;
    line["struct_size"] = event.struct_size;
    line["phase"] = event.phase;
    line["timestamp"] = event.timestamp;
    line["x"] = event.x;
    line["y"] = event.y;
    line["device"] = event.device;
    line["signal_kind"] = event.signal_kind;
    line["scroll_delta_x"] = event.scroll_delta_x;
    line["scroll_delta_y"] = event.scroll_delta_y;
    line["device_kind"] = event.device_kind;
    line["buttons"] = event.buttons;
    line["result"] = kSuccess;
    Trace(line);
  }
  if (!script_) {
    {
      std::lock_guard lock(mutex_);
      // The last event of the batch sets the colour, as the pointer's newest position: of 3
      // events, events[2]. Positions outside the window are allowed, since DemoLoop clamps them.
      demo_.x = events[count - 1].x;
      demo_.y = events[count - 1].y;
      demo_.dirty = true;
    }
    changed_.notify_all();
  }
  return kSuccess;
}

FlutterEngineResult Engine::UpdateSemanticsEnabled(bool enabled) {
  trace::Line line = trace::Begin("FlutterEngineUpdateSemanticsEnabled");
  line["on_main"] = OnMain();
  line["enabled"] = enabled;
  {
    std::lock_guard lock(mutex_);
    // Changed under the lock and notified after it, so a thread waiting on a condition that reads
    // this flag cannot miss the change.
    semantics_enabled_ = enabled;
  }
  changed_.notify_all();
  line["result"] = kSuccess;
  Trace(line);
  return kSuccess;
}

// Serves both semantics calls; `call` names the one to trace, and a negative view_id means that
// the call has no view. A scripted answer for the node and action is used up and its update
// posted.
FlutterEngineResult Engine::SemanticsAction(const char* call, int64_t view_id, uint64_t node_id, uint32_t action,
                                            const uint8_t* data, size_t size) {
  trace::Line line = trace::Begin(call);
  line["on_main"] = OnMain();
  if (view_id >= 0) line["view_id"] = view_id;
  line["node_id"] = node_id;
  line["action"] = script::SemanticsActionName(action);
  if (data == nullptr && size != 0) return Reject(line, "a data length without data");
  const std::span<const uint8_t> bytes(data, data == nullptr ? 0 : size);
  line["hex"] = trace::Hex(bytes);
  // Only view 0 is known: 0 and the -1 of the call without a view pass, 1 and above are refused.
  if (view_id > 0) return Reject(line, "unknown view");
  // The first unused answer for this node and action sends its update.
  const script::Semantics* answer = nullptr;
  if (script_) {
    std::lock_guard lock(mutex_);
    // Sizes the flags on the first action, with new entries false; later calls find the size right
    // and change nothing.
    semantics_answers_used_.resize(script_->semantics_answers.size());
    for (size_t i = 0; i < script_->semantics_answers.size() && answer == nullptr; ++i) {
      const script::SemanticsAnswer& candidate = script_->semantics_answers[i];
      // The scripted node is widened with its sign before it is compared as unsigned, so a node of
      // -1 stands for the largest 64-bit id.
      if (semantics_answers_used_[i] || candidate.action != action ||
          static_cast<uint64_t>(static_cast<int64_t>(candidate.node)) != node_id) {
        continue;
      }
      // Each answer serves one action. With two answers for the same node and action, the first
      // call takes the first, the second call the second, and a third gets none.
      semantics_answers_used_[i] = true;
      // Points into script_, which stays unchanged, so it may be used after the lock is released.
      answer = &candidate.update;
    }
  }
  line["answered"] = answer != nullptr;
  line["result"] = kSuccess;
  Trace(line);
  if (answer != nullptr) PostSemantics(*answer);
  return kSuccess;
}

FlutterEngineResult Engine::UpdateLocales(const FlutterLocale** locales, size_t count) {
  trace::Line line = trace::Begin("FlutterEngineUpdateLocales");
  line["on_main"] = OnMain();
  line["locales_count"] = count;
  if (locales == nullptr && count > 0) {
    return Reject(line, "a locale count without locales");
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (size_t i = 0; i < count; ++i) {
    const FlutterLocale* locale = locales[i];
    if (locale == nullptr) {
      // A null entry keeps its place in the list, so the refusal below comes with a trace that
      // shows which one was missing.
      list.push_back(nullptr);
      continue;
    }
    list.push_back({{"struct_size", locale->struct_size},
                    {"language_code", OrNull(locale->language_code)},
                    {"country_code", OrNull(locale->country_code)},
                    {"script_code", OrNull(locale->script_code)},
                    {"variant_code", OrNull(locale->variant_code)}});
  }
  line["locales"] = std::move(list);
  bool complete = true;
  // One missing entry or language code refuses the whole call. A count of 0 passes with an empty
  // list.
  for (size_t i = 0; i < count; ++i) complete = complete && locales[i] != nullptr && locales[i]->language_code;
  if (!complete) {
    return Reject(line, "every locale needs a language code");
  }
  line["result"] = kSuccess;
  Trace(line);
  return kSuccess;
}

FlutterEngineResult Engine::SendKeyEvent(const FlutterKeyEvent* event, FlutterKeyEventCallback callback,
                                         void* user_data) {
  trace::Line line = trace::Begin("FlutterEngineSendKeyEvent");
  line["on_main"] = OnMain();
  if (event == nullptr) return Reject(line, "no event");
  line["struct_size"] = event->struct_size;
  // The members below may lie outside a shorter struct, so nothing more is read until the size is
  // right.
  if (event->struct_size < sizeof(FlutterKeyEvent)) return Reject(line, "the key event is too small");
  line["timestamp"] = event->timestamp;
  line["type"] = event->type;
  line["physical"] = event->physical;
  line["logical"] = event->logical;
  line["character"] = OrNull(event->character);
  line["synthesized"] = event->synthesized;
  line["device_type"] = event->device_type;
  line["callback"] = callback != nullptr;
  line["result"] = kSuccess;
  Trace(line);
  if (callback != nullptr) {
    // The framework answers on the platform thread, once it has dispatched the event.
    bool handled = script_ && script_->key_handled;
    Post(
        Runner::kPlatform, "key",
        [this, callback, user_data, handled] {
          trace::Line answered = trace::Begin("key_handled");
          answered["handled"] = handled;
          // Traced before the callback, so whatever the shell does in answer to the key follows
          // this line.
          Trace(answered);
          callback(handled, user_data);
        },
        trace::NowNanos());
  }
  return kSuccess;
}

FlutterEngineResult Engine::ExternalTexture(const char* call, int64_t id) {
  trace::Line line = trace::Begin(call);
  line["id"] = id;
  line["on_main"] = OnMain();
  std::string_view name = call;
  const char* refused = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (name == "FlutterEngineRegisterExternalTexture") {
      // insert reports whether the id was new, so a second registration is refused and the first
      // one stays.
      if (!textures_.insert(id).second) refused = "the texture id is already registered";
    } else if (name == "FlutterEngineUnregisterExternalTexture") {
      if (textures_.erase(id) == 0) refused = "the texture id is not registered";
    } else if (!textures_.contains(id)) {
      // The remaining call, a frame made available, changes nothing here: it just needs the
      // texture to be registered.
      refused = "the texture id is not registered";
    }
  }
  if (refused != nullptr) {
    return Reject(line, refused);
  }
  line["result"] = kSuccess;
  Trace(line);
  return kSuccess;
}

FlutterEngineResult Engine::OnVsync(intptr_t baton, uint64_t frame_start_time_nanos, uint64_t frame_target_time_nanos) {
  trace::Line line = trace::Begin("FlutterEngineOnVsync");
  trace::Stamp(line);
  // Taken on arrival, before the checks and the lock, so waited_ns below does not include the time
  // this method spends.
  const uint64_t now = trace::NowNanos();
  line["on_main"] = OnMain();
  line["baton"] = baton;
  line["frame_start_time_nanos"] = frame_start_time_nanos;
  line["frame_target_time_nanos"] = frame_target_time_nanos;
  // A real engine's frame scheduler lives on the platform thread: answers from elsewhere race it.
  if (!OnMain()) return Reject(line, "FlutterEngineOnVsync must be called on the thread that ran the engine");
  // A target equal to the start is accepted.
  if (frame_target_time_nanos < frame_start_time_nanos) return Reject(line, "the frame's target lies before its start");
  const char* refused = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto found = batons_.find(baton);
    if (found == batons_.end()) {
      refused = "unknown baton";
    } else if (found->second.answered) {
      refused = "the baton was already answered";
    } else {
      // The entry is kept after the answer, so a second answer is told apart from an unknown baton
      // and Shutdown can count those still open.
      found->second.answered = true;
      found->second.frame_start_ns = frame_start_time_nanos;
      line["waited_ns"] = now - found->second.requested_ns;
    }
  }
  if (refused != nullptr) return Reject(line, refused);
  changed_.notify_all();
  line["result"] = kSuccess;
  Trace(line);
  return kSuccess;
}

FlutterEngineResult Engine::NotifyDisplayUpdate(FlutterEngineDisplaysUpdateType update_type,
                                                const FlutterEngineDisplay* displays, size_t display_count) {
  trace::Line line = trace::Begin("FlutterEngineNotifyDisplayUpdate");
  line["on_main"] = OnMain();
  line["update_type"] = update_type;
  line["display_count"] = display_count;
  if (update_type != kFlutterEngineDisplaysUpdateTypeStartup) return Reject(line, "unknown update type");
  if (displays == nullptr && display_count > 0) return Reject(line, "a display count without displays");
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (size_t i = 0; i < display_count; ++i) {
    const FlutterEngineDisplay& display = displays[i];
    // Checked record by record before the members are read. If the second of three is too small,
    // the trace keeps the first, and the third is not looked at.
    if (display.struct_size < sizeof(FlutterEngineDisplay)) {
      line["displays"] = std::move(list);
      return Reject(line, "a display record is too small");
    }
    list.push_back({{"struct_size", display.struct_size},
                    {"display_id", display.display_id},
                    {"single_display", display.single_display},
                    {"refresh_rate", display.refresh_rate},
                    {"width", display.width},
                    {"height", display.height},
                    {"device_pixel_ratio", display.device_pixel_ratio}});
  }
  line["displays"] = std::move(list);
  line["result"] = kSuccess;
  Trace(line);
  return kSuccess;
}

const gl::Functions& Engine::Gl() {
  // Resolved on first use and then kept. call_once makes other threads that arrive meanwhile wait
  // for the result, so none sees a half-filled table.
  std::call_once(gl_once_, [this] { gl_ = gl::Resolve(shell_.gl_proc_resolver, shell_.user_data); });
  return gl_;
}

}  // namespace standin
