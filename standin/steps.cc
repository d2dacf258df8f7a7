// The script's steps, played from the engine's own threads.
#include "standin/engine.h"
#include "standin/semantics.h"

#include <algorithm>

namespace standin {
namespace {

// The factor stays in integers, so 5 ms gives exactly 5,000,000 ns. A negative ms comes back
// negative, and both callers here cast the result to unsigned, so they need ms at zero or above.
int64_t MillisToNanos(int64_t ms) {
  return ms * 1'000'000;
}

}  // namespace

// Plays the steps in order on the calling thread; std::visit picks the Play overload for each
// step's type. Parallel and Repeat come back here with their own lists, so steps nest. Stopping is
// looked at only between steps, so a step that waits or loops has to watch for it itself.
void Engine::RunSteps(const std::vector<script::Step>& steps) {
  for (const script::Step& step : steps) {
    if (Stopping()) return;
    std::visit([this](const auto& body) { Play(body); }, step);
  }
}

void Engine::Play(const script::Sleep& step) {
  SleepFor(std::chrono::milliseconds(step.ms));
}

void Engine::Play(const script::Frame& step) {
  // The step is copied into the task, and Play returns without waiting for the drawing. A later
  // step may therefore begin before this frame is presented.
  Post(Runner::kRender, "frame", [this, step] { DrawFrame(step); }, trace::NowNanos());
}

// Draws one plain-coloured frame, for Frame steps and for Animate, both of which post it to the
// render runner. The order is fixed: context first, then the framebuffer to draw into, then the
// clear, then present.
void Engine::DrawFrame(const script::Frame& frame) {
  trace::Line line = trace::Begin("frame");
  line["r"] = frame.r;
  line["g"] = frame.g;
  line["b"] = frame.b;
  bool current = shell_.make_current(shell_.user_data);
  line["make_current"] = current;
  if (!current) {
    // Without a context there is nothing to draw into: the frame is dropped.
    Trace(line);
    return;
  }
  uint32_t fbo = shell_.fbo_callback(shell_.user_data);
  line["fbo"] = fbo;
  const gl::Functions& gl = Gl();
  if (gl.BindFramebuffer && gl.ClearColor && gl.Clear) {
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    // Channels go from 0..255 to GL's 0..1, so 96 becomes about 0.376. Alpha is fixed at 1, which
    // makes the frame opaque.
    gl.ClearColor(static_cast<float>(frame.r) / 255.0f, static_cast<float>(frame.g) / 255.0f,
                  static_cast<float>(frame.b) / 255.0f, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT);
  } else {
    line["missing_gl"] = gl.missing;
  }
  // Present is called even when the GL functions were missing, so the shell still gets the whole
  // sequence and the trace shows its answer.
  line["present"] = shell_.present(shell_.user_data);
  if (frame.clear_current) line["clear_current"] = shell_.clear_current(shell_.user_data);
  Trace(line);
}

void Engine::Play(const script::Send& step) {
  // Zero stands for a message that wants no response.
  uintptr_t handle = 0;
  if (step.response) {
    std::lock_guard lock(mutex_);
    handle = NewMessageHandleLocked();
    // The entry is in place before the message is posted, so a response cannot arrive ahead of the
    // record it is matched to. The null is the flood counter: this message belongs to no flood.
    outstanding_[handle] = Outstanding{step.id, step.channel, nullptr, false};
  }
  trace::Line line = trace::Begin("posted");
  line["id"] = step.id;
  line["channel"] = step.channel;
  line["hex"] = trace::Hex(step.payload);
  line["response_handle"] = step.response;
  Trace(line);
  // The step lives in the script for as long as the engine, so the task refers to it rather than copying it.
  Post(
      Runner::kPlatform, "send", [this, &step, handle] { Deliver(step.channel, step.payload, handle); },
      trace::NowNanos());
}

// Blocks the playing thread until the watch has matched step.count times, the timeout passes or
// the engine stops. Only the timeout leaves a trace line. The count is a total rather than a
// number of new matches, so a wait whose matches have already come returns at once.
void Engine::Play(const script::Wait& step) {
  const Watch& watch = WatchOf(step);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.timeout_ms);
  std::unique_lock lock(mutex_);
  bool done = changed_.wait_until(lock, deadline, [&] { return stopping_ || watch.matched >= step.count; });
  if (stopping_ || done) return;
  // Copied while the lock is still held, since the count can go on changing once it is released.
  const int64_t found = watch.matched;
  lock.unlock();
  trace::Line line = trace::Begin("wait_timeout");
  line["wait_call"] = step.call;
  if (step.channel) line["channel"] = *step.channel;
  if (step.id) line["id"] = *step.id;
  if (step.contains) line["contains"] = *step.contains;
  line["count"] = step.count;
  line["found"] = found;
  Trace(line);
}

void Engine::Play(const script::Task& step) {
  uint64_t target = trace::NowNanos() + static_cast<uint64_t>(MillisToNanos(step.delay_ms));
  const FlutterTaskRunnerDescription& runner = shell_.platform_runner;
  // Asked here, on the thread that plays the step, and again inside the task. The trace then shows
  // the shell's answer from both threads.
  bool posted_on_runner = runner.runs_task_on_current_thread_callback(runner.user_data);
  Post(
      Runner::kPlatform, "task",
      [this, step, target, posted_on_runner] {
        trace::Line line = trace::Begin("task_run");
        line["id"] = step.id;
        // The unsigned difference wraps when the task runs early, and the cast turns it back into
        // a negative number: 1,500 ns early gives -1, and 2,500 ns late gives 2.
        line["late_us"] = static_cast<int64_t>(trace::NowNanos() - target) / 1000;
        line["runs_on_current_thread"] =
            shell_.platform_runner.runs_task_on_current_thread_callback(shell_.platform_runner.user_data);
        line["posted_on_current_thread"] = posted_on_runner;
        Trace(line);
      },
      target);
}

void Engine::Play(const script::Texture& step) {
  Post(
      Runner::kRender, "texture",
      [this, step] {
        trace::Line line = trace::Begin("texture");
        line["id"] = step.id;
        line["width"] = step.width;
        line["height"] = step.height;
        if (shell_.gl_external_texture_frame_callback == nullptr) {
          line["error"] = "no gl_external_texture_frame_callback";
          Trace(line);
          return;
        }
        line["make_current"] = shell_.make_current(shell_.user_data);
        // Zeroed first, so if the shell fills nothing in, the trace shows zeros and there is no
        // destruction callback to run.
        FlutterOpenGLTexture texture{};
        bool given = shell_.gl_external_texture_frame_callback(
            shell_.user_data, step.id, static_cast<size_t>(step.width), static_cast<size_t>(step.height), &texture);
        line["result"] = given;
        line["target"] = texture.target;
        line["name"] = texture.name;
        line["format"] = texture.format;
        if (given && step.pixels > 0 && texture.target == GL_TEXTURE_2D) {
          gl::TextureImage image = gl::ReadTexture(Gl(), texture.name);
          line["texture_width"] = image.width;
          line["texture_height"] = image.height;
          // Four bytes a pixel, and never more than the image holds: asking for 10 pixels of a 2
          // by 2 texture gives its 16 bytes, not 40.
          size_t bytes = std::min(image.rgba.size(), static_cast<size_t>(step.pixels) * 4);
          line["pixels_hex"] = trace::Hex(std::span(image.rgba).first(bytes));
        }
        // This frame ages the textures kept from earlier ones; those it was the last of are let go after it.
        std::vector<HeldTexture> due;
        {
          std::lock_guard lock(mutex_);
          // Ageing comes before the new texture is added, so a texture is not aged by its own
          // frame. With hold 1 it is let go after the next texture frame, with hold 2 after the
          // one following that. A frame for which the shell gives no texture ages them too.
          auto kept = std::stable_partition(held_textures_.begin(), held_textures_.end(),
                                            [](HeldTexture& held) { return --held.left > 0; });
          due.assign(kept, held_textures_.end());
          held_textures_.erase(kept, held_textures_.end());
          if (given && step.hold > 0) held_textures_.push_back({step.id, texture, step.hold, step.hold, step.pixels});
        }
        // Otherwise the engine is done with the texture for this frame.
        if (given && step.hold == 0 && texture.destruction_callback != nullptr) {
          texture.destruction_callback(texture.user_data);
        }
        Trace(line);
        // Done after the lock is released, because LetGo calls into the shell, and after this
        // frame's own line, so the releases follow it in the trace.
        for (const HeldTexture& held : due) LetGo(held, false);
      },
      trace::NowNanos());
}

// Gives a held texture back to the shell. The pixels have to be read before the destruction
// callback, after which the texture name may no longer be valid. At shutdown they are not read at
// all.
void Engine::LetGo(const HeldTexture& held, bool at_shutdown) {
  trace::Line line = trace::Begin("texture_release");
  line["id"] = held.id;
  line["name"] = held.texture.name;
  line["hold"] = held.hold;
  line["at_shutdown"] = at_shutdown;
  // What the texture holds as the engine lets go: the same as when it was drawn, unless someone wrote into it.
  if (!at_shutdown && held.pixels > 0 && held.texture.target == GL_TEXTURE_2D) {
    gl::TextureImage image = gl::ReadTexture(Gl(), held.texture.name);
    size_t bytes = std::min(image.rgba.size(), static_cast<size_t>(held.pixels) * 4);
    line["pixels_hex"] = trace::Hex(std::span(image.rgba).first(bytes));
  }
  if (held.texture.destruction_callback != nullptr) held.texture.destruction_callback(held.texture.user_data);
  Trace(line);
}

void Engine::Play(const script::Reply& step) {
  std::lock_guard lock(mutex_);
  // A later Reply step for the same channel replaces the earlier one.
  replies_[step.channel] = step;
}

void Engine::Play(const script::Flood& step) {
  // Shared with every outstanding entry of the flood, so a response that comes after this step has
  // timed out and returned still has a live counter.
  auto count = std::make_shared<FloodCount>();
  auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> senders;
  senders.reserve(static_cast<size_t>(step.threads));
  for (int64_t t = 0; t < step.threads; ++t) {
    senders.emplace_back([this, &step, count, t] {
      // Each thread takes every threads-th number, starting at its own. With 3 threads and 8
      // messages they send 0, 3, 6, then 1, 4, 7, then 2, 5: each number once, with no shared
      // counter. The number also picks the channel in turn, so channels must not be empty.
      for (int64_t i = t; i < step.count; i += step.threads) {
        if (Stopping()) return;
        const std::string& channel = step.channels[static_cast<size_t>(i) % step.channels.size()];
        uintptr_t handle = 0;
        if (step.response) {
          std::lock_guard lock(mutex_);
          handle = NewMessageHandleLocked();
          outstanding_[handle] = Outstanding{std::to_string(i), channel, count, false};
        }
        Post(
            Runner::kPlatform, "flood", [this, &channel, &step, handle] { Deliver(channel, step.payload, handle); },
            trace::NowNanos());
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  int64_t expected = step.response ? step.count : 0;
  std::unique_lock lock(mutex_);
  // The time runs from before the senders started, so sending uses up part of the timeout. When no
  // responses are wanted, expected is 0 and the wait ends at once.
  bool complete = changed_.wait_until(lock, started + std::chrono::milliseconds(step.timeout_ms),
                                      [&] { return stopping_ || count->responses >= expected; });
  trace::Line line = trace::Begin("flood");
  line["sent"] = step.count;
  line["channels"] = step.channels;
  line["threads"] = step.threads;
  line["responses"] = count->responses;
  line["duplicates"] = count->duplicates;
  line["in_callback"] = count->in_callback;
  line["missing"] = expected - count->responses;
  line["timed_out"] = !complete || stopping_;
  line["elapsed_us"] =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  // The flood's answered messages were kept only to count duplicates; the unanswered stay for the shutdown count.
  std::erase_if(outstanding_,
                [&count](const auto& entry) { return entry.second.flood == count && entry.second.answered; });
  lock.unlock();
  Trace(line);
}

void Engine::Play(const script::Semantics& step) {
  // Updates come only while semantics are on, as from an engine.
  bool enabled = false;
  {
    std::unique_lock lock(mutex_);
    // The predicate is also true when the engine stops, so the flag is read again, still under the
    // lock, to tell the two apart.
    enabled = changed_.wait_for(lock, std::chrono::milliseconds(step.timeout_ms), [this] {
      return stopping_ || semantics_enabled_;
    }) && semantics_enabled_;
  }
  if (!enabled) {
    trace::Line line = trace::Begin("semantics_refused");
    line["id"] = step.id;
    line["why"] = "semantics are off";
    Trace(line);
    return;
  }
  PostSemantics(step);
}

// The task refers to the update instead of copying it, so the update must live until the task has
// run.
void Engine::PostSemantics(const script::Semantics& update) {
  Post(
      Runner::kPlatform, "semantics",
      [this, &update] {
        trace::Line line = trace::Begin("semantics_update");
        line["id"] = update.id;
        line["node_size"] = update.node_size;
        nlohmann::ordered_json ids = nlohmann::ordered_json::array();
        for (const script::SemanticsNode& node : update.nodes) ids.push_back(node.id);
        line["nodes"] = std::move(ids);
        bool enabled = false;
        {
          std::lock_guard lock(mutex_);
          // Looked up again because the shell may have turned semantics off between the posting
          // and this task.
          enabled = semantics_enabled_;
        }
        if (!enabled || shell_.update_semantics_callback2 == nullptr) {
          line["delivered"] = false;
          line["why"] = enabled ? "no update_semantics_callback2" : "semantics are off";
          Trace(line);
          return;
        }
        // The records live only to the end of this task, so the pointers given to the callback are
        // good only during the call.
        const SemanticsRecords records(update);
        shell_.update_semantics_callback2(records.Update(), shell_.user_data);
        line["delivered"] = true;
        Trace(line);
      },
      trace::NowNanos());
}

void Engine::Play(const script::ResourceContext&) {
  trace::Line line = trace::Begin("resource_context");
  // Called directly rather than posted, so the context becomes current on the thread that plays
  // the script. A shell without the callback counts as a failure.
  bool current = shell_.make_resource_current != nullptr && shell_.make_resource_current(shell_.user_data);
  line["result"] = current;
  if (current && shell_.gl_proc_resolver != nullptr) {
    // An engine's resource thread looks its calls up with the resource context current there.
    auto getIntegerv =
        reinterpret_cast<void(APIENTRY*)(GLenum, GLint*)>(shell_.gl_proc_resolver(shell_.user_data, "glGetIntegerv"));
    line["resolved"] = getIntegerv != nullptr;
    if (getIntegerv != nullptr) {
      GLint major = 0;
      getIntegerv(GL_MAJOR_VERSION, &major);
      line["gl_major_version"] = major;
    }
  }
  // Kept current, as an engine's resource thread keeps it: clear_current belongs to
  // the render thread, which is the shell's main thread.
  Trace(line);
}

// Asks the shell for one vsync and gives the frame start it answers with. Nothing comes back when
// the engine stops or the baton is lost; the caller tells these apart with Stopping().
std::optional<uint64_t> Engine::AwaitVsync() {
  // A shell that holds a baton longer than this has lost it; the animation stops there.
  constexpr auto kLostBaton = std::chrono::seconds(2);
  intptr_t baton = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return std::nullopt;
    baton = next_baton_++;
    // Registered before the callback runs, and the lock released, because the shell may answer
    // from inside that very call.
    batons_[baton] = Baton{trace::NowNanos(), false, 0};
  }
  shell_.vsync_callback(shell_.user_data, baton);
  std::unique_lock lock(mutex_);
  const Baton& waiting = batons_.at(baton);
  if (!changed_.wait_for(lock, kLostBaton, [&] { return stopping_ || waiting.answered; }) || stopping_) {
    return std::nullopt;
  }
  return waiting.frame_start_ns;
}

void Engine::Play(const script::Animate& step) {
  // A 60 Hz timer, as an engine paces itself when the shell gives no vsync callback.
  constexpr uint64_t kTimerPeriodNs = 16'666'667;
  const uint64_t started = trace::NowNanos();
  const uint64_t end = started + static_cast<uint64_t>(MillisToNanos(step.ms));
  int64_t frames = 0;
  bool lost = false;
  while (!Stopping()) {
    uint64_t frame_start = 0;
    if (shell_.vsync_callback != nullptr) {
      std::optional<uint64_t> answered = AwaitVsync();
      if (!answered) {
        lost = !Stopping();
        break;
      }
      frame_start = *answered;
    } else {
      // Counted from the start rather than from the last frame, so late wake-ups do not add up.
      // For 50 ms the starts fall at 16,666,667 and 33,333,334 ns; the third, at 50,000,001, is
      // past the end, so two frames are posted.
      frame_start = started + (static_cast<uint64_t>(frames) + 1) * kTimerPeriodNs;
      const uint64_t now = trace::NowNanos();
      if (frame_start > now && !SleepFor(std::chrono::nanoseconds(frame_start - now))) break;
    }
    if (frame_start >= end) break;
    // The colour changes with every frame, as an animation's would.
    const auto shade = static_cast<uint8_t>(frames % 256);
    // Posted without waiting for the drawing, so the frames count below is of frames posted, not
    // presented.
    Post(
        Runner::kRender, "frame", [this, shade] { DrawFrame(script::Frame{shade, 96, 160, false}); },
        trace::NowNanos());
    ++frames;
  }
  trace::Line line = trace::Begin("animation");
  line["frames"] = frames;
  line["vsync_callback"] = shell_.vsync_callback != nullptr;
  line["lost_baton"] = lost;
  line["elapsed_us"] = (trace::NowNanos() - started) / 1000;
  Trace(line);
}

void Engine::Play(const script::Log& step) {
  trace::Line line = trace::Begin("log");
  line["tag"] = step.tag;
  line["count"] = step.count;
  line["callback"] = shell_.log_message_callback != nullptr;
  // How long the shell held this engine thread in a call, at most: a log must not stall the engine.
  int64_t longest_us = 0;
  if (shell_.log_message_callback != nullptr) {
    for (int64_t i = 0; i < step.count && !Stopping(); ++i) {
      const uint64_t start = trace::NowNanos();
      shell_.log_message_callback(step.tag.c_str(), step.message.c_str(), shell_.user_data);
      longest_us = std::max(longest_us, static_cast<int64_t>(trace::NowNanos() - start) / 1000);
    }
  }
  line["longest_call_us"] = longest_us;
  Trace(line);
}

void Engine::Play(const script::Restart&) {
  Post(
      Runner::kPlatform, "restart",
      [this] {
        trace::Line line = trace::Begin("restart");
        line["callback"] = shell_.on_pre_engine_restart_callback != nullptr;
        if (shell_.on_pre_engine_restart_callback != nullptr) {
          shell_.on_pre_engine_restart_callback(shell_.user_data);
        }
        Trace(line);
      },
      trace::NowNanos());
}

void Engine::Play(const std::shared_ptr<const script::Parallel>& step) {
  std::vector<std::thread> branches;
  for (const std::vector<script::Step>& branch : step->branches) {
    // Each branch gets its own thread and is held by reference, which works because the joins
    // below come before the return. The next step thus waits for the slowest branch.
    branches.emplace_back([this, &branch] { RunSteps(branch); });
  }
  for (std::thread& branch : branches) branch.join();
}

void Engine::Play(const std::shared_ptr<const script::Repeat>& step) {
  // RunSteps would return at once for each remaining round after a stop; the check here ends the
  // loop itself.
  for (int64_t i = 0; i < step->count && !Stopping(); ++i) RunSteps(step->steps);
}

}  // namespace standin
