// Plays a small shell against the engine stand-in: runs FlutterEngineRun with
// callbacks and one custom task runner, runs the posted tasks on the test's
// thread, and checks the trace, so the double every e2e test trusts is itself
// checked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/embedder/engine_api.h"
#include "standin/trace.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr unsigned kTexture2D = 0x0DE1;
constexpr unsigned kRgba8 = 0x8058;

// The shell's side: a task queue run by the test's thread, and records of what
// the engine called back.
struct FakeShell {
  // Guards `tasks`, which PostTask may grow from an engine thread while RunUntil sweeps it on the
  // test's thread.
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::pair<FlutterTask, uint64_t>> tasks;
  // Atomic because PostTask raises it after letting go of the mutex, possibly on another thread,
  // while the shutdown test reads it without the lock.
  std::atomic<int> posts{0};
  // Taken when the fixture is built, so the thread that runs the test body counts as the shell's
  // main thread.
  std::thread::id main = std::this_thread::get_id();

  // Filled on the main thread only.
  std::vector<std::array<float, 4>> clears;
  int presents = 0;
  bool off_main_callback = false;
  // A copy of one platform message that outlives the callback. The handle stays a bare pointer,
  // kept so that a test can answer later, and is null when the sender wanted no response.
  struct Message {
    std::string channel;
    std::string payload;
    const FlutterPlatformMessageResponseHandle* handle;
  };
  std::vector<Message> messages;
  // Optional hook that OnMessage calls after recording the message, still inside the engine's
  // callback; empty unless a test sets it.
  std::function<void(const FlutterPlatformMessage&)> inside_callback;
  std::vector<std::string> replies;
  // Atomic because MakeResourceCurrent writes it from a thread other than main while the test
  // reads it on main.
  std::atomic<bool> resource_current_off_main{false};

  FlutterEngine engine = nullptr;
  std::vector<FlutterTask> ran;

  // Records a wrong thread instead of asserting, and nothing clears the flag, so one check at the
  // end of a test covers the callbacks before it.
  void CheckMain() {
    if (std::this_thread::get_id() != main) off_main_callback = true;
  }

  // Runs due tasks until `done` holds or the time is up; gives whether it held.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // `done` is tried before the deadline, so a condition that already holds succeeds whatever the
    // limit. It runs without the mutex held, which leaves it free to read the trace or call the
    // engine. The deadline is looked at only between passes, so a slow task can overrun it.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::vector<FlutterTask> due;
      {
        // The lock covers the wait and the sweep only. The due tasks run after it is released,
        // because a task that posts another one on this thread would enter PostTask and lock the
        // same non-recursive mutex again.
        std::unique_lock lock(mutex);
        // No predicate is needed: a post, a spurious wake and the timeout all lead to the same
        // sweep. The short timeout matters because a delayed task falls due, and a trace line
        // appears, without any notification.
        posted.wait_for(lock, 2ms);
        // Task targets are given on the engine's clock, so they are compared with that clock and
        // not with the steady_clock used for the deadline.
        uint64_t now = FlutterEngineGetCurrentTime();
        // Moves out what is due in posting order, not in order of target time; a task that is not
        // yet due stays queued for a later pass.
        for (auto it = tasks.begin(); it != tasks.end();) {
          if (it->second <= now) {
            due.push_back(it->first);
            it = tasks.erase(it);
          } else {
            ++it;
          }
        }
      }
      for (const FlutterTask& task : due) {
        EXPECT_EQ(FlutterEngineRunTask(engine, &task), kSuccess);
        ran.push_back(task);
      }
    }
    return true;
  }
};

// SetUp points it at the fixture's shell, and TearDown clears it only after shutting the engine
// down. OnReply needs it too, since its user data is the list of answers.
FakeShell* shell = nullptr;  // for the GL entry points, which get no user data

// Valid only for callbacks registered with the FakeShell as user data, as Run and the task runner
// description do.
FakeShell& From(void* user_data) {
  return *static_cast<FakeShell*>(user_data);
}

bool MakeCurrent(void* data) {
  From(data).CheckMain();
  return true;
}
bool ClearCurrent(void*) {
  return true;
}
bool Present(void* data) {
  From(data).CheckMain();
  From(data).presents++;
  return true;
}
// Framebuffer 0 is the default framebuffer in OpenGL.
uint32_t Fbo(void*) {
  return 0;
}
// Does not use CheckMain: the resource context is meant for another thread, and a test requires
// this flag to be set while off_main_callback stays false.
bool MakeResourceCurrent(void* data) {
  if (std::this_thread::get_id() != From(data).main) From(data).resource_current_off_main = true;
  return true;
}

void GlClearColor(float r, float g, float b, float a) {
  shell->clears.push_back({r, g, b, a});
}
void GlNothing(unsigned) {}
void GlBind(unsigned, unsigned) {}
// Answers every query with 0, whichever name is asked for.
void GlGetIntegerv(unsigned, int* value) {
  *value = 0;
}
// One parameter gives 2, which the trace shows as texture_width, and the others give 1. Together
// with GlGetTexImage this describes a texture of two texels.
void GlTexLevel(unsigned, int, unsigned parameter, int* value) {
  *value = parameter == 0x1000 ? 2 : 1;
}
// Writes two texels of four bytes each, so the caller's buffer must hold at least 8 bytes; the
// call carries no size to check against.
void GlGetTexImage(unsigned, int, unsigned, unsigned, void* pixels) {
  const uint8_t texels[] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(pixels, texels, sizeof texels);
}

void* Resolve(void*, const char* name) {
  std::string_view n = name;
  if (n == "glClearColor") return reinterpret_cast<void*>(&GlClearColor);
  if (n == "glClear") return reinterpret_cast<void*>(&GlNothing);
  if (n == "glBindFramebuffer" || n == "glBindTexture") return reinterpret_cast<void*>(&GlBind);
  if (n == "glGetIntegerv") return reinterpret_cast<void*>(&GlGetIntegerv);
  if (n == "glGetTexLevelParameteriv") return reinterpret_cast<void*>(&GlTexLevel);
  if (n == "glGetTexImage") return reinterpret_cast<void*>(&GlGetTexImage);
  return nullptr;
}

// Knows only texture 7, the id used by the script's texture step, and ignores the requested size.
// The name and format set here are expected back in the trace.
bool TextureFrame(void* data, int64_t id, size_t, size_t, FlutterOpenGLTexture* out) {
  From(data).CheckMain();
  if (id != 7) return false;
  out->target = kTexture2D;
  out->name = 42;
  out->format = kRgba8;
  return true;
}

bool RunsOnCurrentThread(void* data) {
  return std::this_thread::get_id() == From(data).main;
}

// May be called on any thread. It only queues the task with its target time; running it is left to
// RunUntil on the main thread.
void PostTask(FlutterTask task, uint64_t target, void* data) {
  FakeShell& fake = From(data);
  {
    std::lock_guard lock(fake.mutex);
    fake.tasks.emplace_back(task, target);
  }
  fake.posts++;
  // Notified after the mutex is released, so the woken RunUntil can take it at once.
  fake.posted.notify_all();
}

void OnMessage(const FlutterPlatformMessage* message, void* data) {
  FakeShell& fake = From(data);
  fake.CheckMain();
  // Built from pointer and size because a payload may hold zero bytes: the scripted hex "00ff"
  // becomes a two-byte string, where reading it as a C string would give an empty one.
  std::string payload(reinterpret_cast<const char*>(message->message), message->message_size);
  fake.messages.push_back({message->channel, payload, message->response_handle});
  if (fake.inside_callback) fake.inside_callback(*message);
}

// Here user_data is the test's vector of answers, not the FakeShell. An empty reply still adds an
// element, so tests can tell it from no reply.
void OnReply(const uint8_t* data, size_t size, void* user_data) {
  shell->CheckMain();
  static_cast<std::vector<std::string>*>(user_data)->emplace_back(reinterpret_cast<const char*>(data), size);
}

// The batons the stand-in hands the shell, in order; any thread.
std::mutex batonsLock;
// Global, so it outlives a test; one that relies on positions in it has to clear it before the
// engine runs.
std::vector<intptr_t> batons;

// Only notes the baton. The test answers it later from its own thread with FlutterEngineOnVsync.
void OnVsyncRequest(void*, intptr_t baton) {
  std::lock_guard lock(batonsLock);
  batons.push_back(baton);
}

// Returns a copy, so the caller can index it while further batons are being added.
std::vector<intptr_t> Batons() {
  std::lock_guard lock(batonsLock);
  return batons;
}

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = std::filesystem::path(::testing::TempDir()) / (std::string("standin_") + name);
    // TearDown leaves the directory of a failed test in place, so an old trace could still be here
    // and would mix with the new one.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    setenv("TARNWICK_STANDIN_TRACE", (dir_ / "trace.jsonl").c_str(), 1);
    shell = &fake_;

    renderer_.type = kOpenGL;
    FlutterOpenGLRendererConfig& gl = renderer_.open_gl;
    // The embedder API uses struct_size to tell which members the caller's struct has, so it is
    // set on each struct handed over.
    gl.struct_size = sizeof(FlutterOpenGLRendererConfig);
    gl.make_current = MakeCurrent;
    gl.clear_current = ClearCurrent;
    gl.present = Present;
    gl.fbo_callback = Fbo;
    gl.make_resource_current = MakeResourceCurrent;
    gl.gl_proc_resolver = Resolve;
    gl.gl_external_texture_frame_callback = TextureFrame;

    runner_.struct_size = sizeof(FlutterTaskRunnerDescription);
    runner_.user_data = &fake_;
    runner_.runs_task_on_current_thread_callback = RunsOnCurrentThread;
    runner_.post_task_callback = PostTask;
    runners_.struct_size = sizeof(FlutterCustomTaskRunners);
    // One description serves both runners, so platform and render tasks run on the test's thread;
    // the trace reports this as same_description.
    runners_.platform_task_runner = &runner_;
    runners_.render_task_runner = &runner_;

    args_.struct_size = sizeof(FlutterProjectArgs);
    args_.assets_path = "/bundle/flutter_assets";
    args_.icu_data_path = "/bundle/icudtl.dat";
    args_.command_line_argc = 2;
    args_.command_line_argv = argv_;
    args_.platform_message_callback = OnMessage;
    args_.custom_task_runners = &runners_;
    args_.shutdown_dart_vm_when_done = true;
  }

  void TearDown() override {
    // Comes first because shutdown may still use the callbacks, which reach `shell` and the
    // fixture. A test that shuts the engine down itself must set the handle to null, or it would
    // be shut down a second time here.
    if (fake_.engine != nullptr) FlutterEngineShutdown(fake_.engine);
    shell = nullptr;
    // The environment belongs to the process, so a leftover script would steer the next test that
    // runs without one.
    unsetenv("TARNWICK_STANDIN_SCRIPT");
    unsetenv("TARNWICK_STANDIN_TRACE");
    // A failed test keeps its script and trace for a look.
    if (!HasFailure()) std::filesystem::remove_all(dir_);
  }

  // Has to precede the call that reads the script. The temporary stream is closed at the end of
  // its statement, so the file is complete before the variable names it. A second call replaces
  // the first script.
  void Script(const json& script) {
    std::ofstream(dir_ / "script.json") << script.dump();
    setenv("TARNWICK_STANDIN_SCRIPT", (dir_ / "script.json").c_str(), 1);
  }

  FlutterEngineResult Run() { return FlutterEngineRun(1, &renderer_, &args_, &fake_, &fake_.engine); }

  // Gives the traced lines of one call in file order, or all lines when `call` is empty. Each use
  // flushes and parses the whole file again, so its cost grows with the trace.
  std::vector<json> Trace(const std::string& call = "") {
    standin_flush_trace();
    std::vector<json> lines;
    std::ifstream file(dir_ / "trace.jsonl");
    for (std::string text; std::getline(file, text);) {
      json line = json::parse(text);
      EXPECT_TRUE(line.contains("t_us")) << text;
      if (call.empty() || line["call"] == call) lines.push_back(line);
    }
    return lines;
  }

  bool Traced(const std::string& call) { return !Trace(call).empty(); }

  std::filesystem::path dir_;
  FakeShell fake_;
  const char* argv_[2] = {"", ""};
  // The engine is given pointers to these members, so they live in the fixture and outlast the
  // shutdown in TearDown. Value initialisation leaves what SetUp does not set null or zero, which
  // is what the set_members check counts on.
  FlutterRendererConfig renderer_{};
  FlutterTaskRunnerDescription runner_{};
  FlutterCustomTaskRunners runners_{};
  FlutterProjectArgs args_{};
};

TEST_F(StandinTest, RunTracesTheShellsArgumentsAndTheScriptedOutcome) {
  struct Case {
    json script;
    FlutterEngineResult result;
    bool handle;
  };
  // The result and the handle are scripted apart from each other: 3 reports a failure yet still
  // gives a handle, and null_handle alone reports success without one.
  const Case cases[] = {
      {json::object(), kSuccess, true},
      {{{"run_result", 3}}, kInternalInconsistency, true},
      {{{"run_result", 1}, {"null_handle", true}}, kInvalidLibraryVersion, false},
      {{{"null_handle", true}}, kSuccess, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script.dump());
    Script(c.script);
    EXPECT_EQ(Run(), c.result);
    EXPECT_EQ(fake_.engine != nullptr, c.handle);
    if (fake_.engine != nullptr) {
      EXPECT_EQ(FlutterEngineShutdown(fake_.engine), kSuccess);
    }
    // Cleared for the next case: without this the run that gives no handle would seem to have
    // returned the pointer of the case before it.
    fake_.engine = nullptr;
  }
  // The cases differ only in their scripts and pass the same arguments, so checking the first run
  // is enough.
  json run = Trace("FlutterEngineRun").front();
  // Literal sizes rather than sizeof, so a change in the layout of the API structs shows up here.
  EXPECT_EQ(run["struct_size"], 288);
  EXPECT_EQ(run["assets_path"], "/bundle/flutter_assets");
  EXPECT_EQ(run["icu_data_path"], "/bundle/icudtl.dat");
  EXPECT_EQ(run["argv"], json::array({"", ""}));
  EXPECT_EQ(run["renderer"]["struct_size"], 96);
  EXPECT_EQ(run["renderer"]["gl_external_texture_frame_callback"], true);
  EXPECT_EQ(run["renderer"]["present_with_info"], false);
  EXPECT_EQ(run["custom_task_runners"]["platform_task_runner"]["struct_size"], 40);
  EXPECT_EQ(run["custom_task_runners"]["same_description"], true);
  EXPECT_EQ(run["set_members"], json::parse(R"(["assets_path", "icu_data_path", "command_line_argc",
      "command_line_argv", "platform_message_callback", "custom_task_runners", "shutdown_dart_vm_when_done"])"));
  // A handle that was shut down is refused, and traced as such.
  FlutterEngine stale = reinterpret_cast<FlutterEngine>(0x1234);
  EXPECT_EQ(FlutterEngineShutdown(stale), kInvalidArguments);
  EXPECT_EQ(Trace("FlutterEngineShutdown").back()["result"], kInvalidArguments);
}

TEST_F(StandinTest, RunRefusesWhatARealEngineWouldRefuse) {
  Script(json::object());
  // Calls the API directly because Run always passes version 1.
  EXPECT_EQ(FlutterEngineRun(2, &renderer_, &args_, &fake_, &fake_.engine), kInvalidLibraryVersion);
  renderer_.open_gl.present = nullptr;
  EXPECT_EQ(Run(), kInvalidArguments);
  // Each broken member is restored before the next is broken, so every refusal has a single cause.
  renderer_.open_gl.present = Present;
  args_.custom_task_runners = nullptr;
  EXPECT_EQ(Run(), kInvalidArguments);
  args_.custom_task_runners = &runners_;
  Script({{"aot", true}});
  EXPECT_EQ(Run(), kInvalidArguments) << "an AOT engine without AOT data";
  EXPECT_EQ(fake_.engine, nullptr);

  // The misspelt key is deliberate. nlohmann reads a braced list made only of pairs that start
  // with a string as an object and other lists as arrays, so this is
  // {"steps":[{"send":{"chanel":"x"}}]}, and the error names steps[0].
  Script({{"steps", {{{"send", {{"chanel", "x"}}}}}}});
  EXPECT_EQ(Run(), kInvalidArguments);
  json mistake = Trace("script_error").front();
  EXPECT_EQ(mistake["error"], "script.steps[0].send: unknown key \"chanel\"");
}

TEST_F(StandinTest, AotDataIsMadeOnceAndCollectedOnce) {
  Script({{"aot", true}, {"collect_aot_result", 3}});
  EXPECT_TRUE(FlutterEngineRunsAOTCompiledDartCode());
  FlutterEngineAOTDataSource source{};
  source.type = kFlutterEngineAOTDataSourceTypeElfPath;
  source.elf_path = "/bundle/libapp.so";
  FlutterEngineAOTData data = nullptr;
  ASSERT_EQ(FlutterEngineCreateAOTData(&source, &data), kSuccess);
  args_.aot_data = data;
  EXPECT_EQ(Run(), kSuccess);
  // The engine goes first, since it was started with this AOT data.
  EXPECT_EQ(FlutterEngineShutdown(fake_.engine), kSuccess);
  fake_.engine = nullptr;
  // The scripted result 3 is returned, yet the data counts as collected: the second call is
  // refused as an unknown argument.
  EXPECT_EQ(FlutterEngineCollectAOTData(data), kInternalInconsistency);
  EXPECT_EQ(FlutterEngineCollectAOTData(data), kInvalidArguments);
  EXPECT_EQ(Trace("FlutterEngineCreateAOTData").front()["elf_path"], "/bundle/libapp.so");
}

TEST_F(StandinTest, StepsReachTheShellOnlyThroughTasksOnItsThread) {
  // "later" is posted first but falls due after 300 ms. The wait step holds back the steps behind
  // it until m1 is answered, which the test does by hand below, so "after" is posted only then.
  Script({{"steps",
           {{{"task", {{"delay_ms", 300}, {"id", "later"}}}},
            {{"frame", {255, 0, 51}}},
            {{"send", {{"channel", "echo"}, {"text", "hi"}, {"id", "m1"}}}},
            {{"send", {{"channel", "inside"}, {"hex", "00ff"}, {"id", "m2"}}}},
            {{"send", {{"channel", "silent"}, {"response", false}}}},
            {{"texture", {{"id", 7}, {"width", 100}, {"height", 100}, {"pixels", 2}}}},
            {{"resource_context", true}},
            {{"wait", {{"call", "response"}, {"id", "m1"}}}},
            {{"task", {{"id", "after"}}}}}}});
  // The shell answers "inside" from within the callback, which a shell must
  // never do: the stand-in has to tell.
  fake_.inside_callback = [this](const FlutterPlatformMessage& message) {
    if (std::string(message.channel) == "inside") {
      FlutterEngineSendPlatformMessageResponse(fake_.engine, message.response_handle, nullptr, 0);
    }
  };
  ASSERT_EQ(Run(), kSuccess);
  // Answering m1 starts only when all three messages have arrived, which fixes their places: echo
  // at 0, inside at 1, silent at 2.
  ASSERT_TRUE(fake_.RunUntil([&] { return fake_.messages.size() == 3; }));
  const uint8_t reply[] = {'o', 'k'};
  const FlutterPlatformMessageResponseHandle* handle = fake_.messages[0].handle;
  EXPECT_EQ(fake_.messages[0].channel, "echo");
  EXPECT_EQ(fake_.messages[0].payload, "hi");
  // The script asked for no response to "silent", so its handle is null.
  EXPECT_EQ(fake_.messages[2].handle, nullptr);
  EXPECT_EQ(FlutterEngineSendPlatformMessageResponse(fake_.engine, handle, reply, 2), kSuccess);
  // The first answer used the handle up, so the same pointer is now refused.
  EXPECT_EQ(FlutterEngineSendPlatformMessageResponse(fake_.engine, handle, reply, 2), kInvalidArguments);
  ASSERT_TRUE(fake_.RunUntil([&] { return Traced("task_run") && Trace("task_run").size() == 2; }));
  ASSERT_TRUE(fake_.RunUntil([&] { return Traced("resource_context"); }));

  EXPECT_FALSE(fake_.off_main_callback);
  EXPECT_TRUE(fake_.resource_current_off_main);
  ASSERT_EQ(fake_.clears.size(), 1u);
  // Colour bytes are divided by 255, so 51 becomes 0.2; the script gives three components and
  // alpha comes out as 1.
  EXPECT_EQ(fake_.clears[0], (std::array<float, 4>{1.0f, 0.0f, 0.2f, 1.0f}));
  EXPECT_EQ(fake_.presents, 1);

  std::vector<json> responses = Trace("response");
  // One response each for m1 and m2. Neither the silent message nor the refused second answer to
  // m1 adds a line.
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0]["id"], "m2");
  EXPECT_EQ(responses[0]["in_callback"], true);
  EXPECT_EQ(responses[1]["id"], "m1");
  // The bytes of "ok" in hex: 'o' is 6f and 'k' is 6b.
  EXPECT_EQ(responses[1]["hex"], "6f6b");
  EXPECT_EQ(responses[1]["in_callback"], false);

  // "after" was posted only once m1's response was traced, so it runs second
  // even though "later" was posted first.
  std::vector<json> runs = Trace("task_run");
  EXPECT_EQ(runs[0]["id"], "after");
  EXPECT_EQ(runs[1]["id"], "later");
  // Not negative means that the task did not run before its target time.
  EXPECT_GE(runs[1]["late_us"].get<int64_t>(), 0);
  EXPECT_EQ(runs[1]["runs_on_current_thread"], true);
  EXPECT_EQ(runs[1]["posted_on_current_thread"], false);

  json texture = Trace("texture").front();
  EXPECT_EQ(texture["result"], true);
  EXPECT_EQ(texture["name"], 42);
  EXPECT_EQ(texture["format"], kRgba8);
  // The width is the one GlTexLevel reports, not the 100 that the script requested.
  EXPECT_EQ(texture["texture_width"], 2);
  EXPECT_EQ(texture["pixels_hex"], "0102030405060708");
  for (const json& run : Trace("FlutterEngineRunTask")) EXPECT_EQ(run["on_main"], true);
  EXPECT_EQ(FlutterEngineRunTask(fake_.engine, &fake_.ran.front()), kInvalidArguments) << "a task runs once";
}

TEST_F(StandinTest, AnswersTheShellsMessagesThroughTheirDataCallback) {
  // "ask" has a scripted JSON answer and "never" has its answer dropped; "other", sent below, is
  // not named at all and takes the default.
  Script({{"replies", {{{"channel", "ask"}, {"json", {{"answer", 42}}}}, {{"channel", "never"}, {"drop", true}}}}});
  ASSERT_EQ(Run(), kSuccess);
  std::vector<std::string> answers;
  // Each call makes a fresh handle bound to OnReply and `answers`. Sending uses the handle up, so
  // sending the same message again is refused, but the handle still has to be released by its
  // owner.
  auto send = [&](const char* channel) {
    FlutterPlatformMessageResponseHandle* handle = nullptr;
    EXPECT_EQ(FlutterPlatformMessageCreateResponseHandle(fake_.engine, OnReply, &answers, &handle), kSuccess);
    FlutterPlatformMessage message{sizeof(FlutterPlatformMessage), channel, nullptr, 0, handle};
    EXPECT_EQ(FlutterEngineSendPlatformMessage(fake_.engine, &message), kSuccess);
    EXPECT_EQ(FlutterEngineSendPlatformMessage(fake_.engine, &message), kInvalidArguments) << "sent twice";
    return handle;
  };
  FlutterPlatformMessageResponseHandle* asked = send("ask");
  // Released before the answer comes, as embedders do: the answer still comes.
  EXPECT_EQ(FlutterPlatformMessageReleaseResponseHandle(fake_.engine, asked), kSuccess);
  send("never");
  send("other");
  ASSERT_TRUE(fake_.RunUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers[0], R"({"answer":42})");
  EXPECT_EQ(answers[1], "") << "a channel with no reply of its own gets an empty one";
  EXPECT_FALSE(fake_.off_main_callback);
  // A negative check: the queue is served for 100 ms more to show that the dropped answer for
  // "never" does not turn up late.
  EXPECT_FALSE(fake_.RunUntil([&] { return answers.size() > 2; }, 100ms));
  EXPECT_EQ(FlutterPlatformMessageReleaseResponseHandle(fake_.engine, asked), kInvalidArguments);
  EXPECT_EQ(FlutterEngineShutdown(fake_.engine), kSuccess);
  fake_.engine = nullptr;
  // Three handles were made and only the one for "ask" was released.
  EXPECT_EQ(Trace("FlutterEngineShutdown").back()["unreleased_response_handles"], 2);
}

TEST_F(StandinTest, AnswersKeyEventsFromAPlatformTaskWithTheScriptedValue) {
  Script({{"key_handled", true}});
  ASSERT_EQ(Run(), kSuccess);
  // Static because the callback is a plain function pointer, so its lambda cannot capture. It is
  // cleared below since it keeps its contents if the test is repeated in one process.
  static std::vector<bool> answers;
  answers.clear();
  FlutterKeyEventCallback record = [](bool handled, void* data) {
    From(data).CheckMain();
    answers.push_back(handled);
  };
  FlutterKeyEvent event{sizeof(FlutterKeyEvent),           1.0, kFlutterKeyEventTypeDown, 0x00070004, 0x61, "a", false,
                        kFlutterKeyEventDeviceTypeKeyboard};
  EXPECT_EQ(FlutterEngineSendKeyEvent(fake_.engine, &event, record, &fake_), kSuccess);
  // Checked before RunUntil serves the queue, so an answer here could only have come from inside
  // the call.
  EXPECT_TRUE(answers.empty()) << "answered later, from a task, never inside the call";
  EXPECT_EQ(FlutterEngineSendKeyEvent(fake_.engine, &event, nullptr, nullptr), kSuccess) << "no answer wanted";
  ASSERT_TRUE(fake_.RunUntil([&] { return !answers.empty(); }));
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_FALSE(fake_.off_main_callback);

  FlutterKeyEvent small = event;
  // Smaller than the real struct, as a caller with a shorter struct would report it.
  small.struct_size = 48;
  EXPECT_EQ(FlutterEngineSendKeyEvent(fake_.engine, &small, record, &fake_), kInvalidArguments);
  EXPECT_EQ(FlutterEngineSendKeyEvent(fake_.engine, nullptr, record, &fake_), kInvalidArguments);
  EXPECT_FALSE(fake_.RunUntil([&] { return answers.size() > 1; }, 100ms)) << "a refused event gets no answer";
  std::vector<json> sent = Trace("FlutterEngineSendKeyEvent");
  // Refused events are traced as well: two accepted and two refused.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0]["character"], "a");
  EXPECT_EQ(sent[0]["callback"], true);
  EXPECT_EQ(sent[1]["callback"], false);
  // Only the first event was both accepted and given a callback.
  EXPECT_EQ(Trace("key_handled").size(), 1u);
}

TEST_F(StandinTest, FloodCountsEveryResponseOnce) {
  Script(
      {{"steps",
        {{{"flood",
           {{"count", 3000}, {"channels", {"a", "b", "c"}}, {"threads", 4}, {"text", "x"}, {"timeout_ms", 20000}}}}}}});
  ASSERT_EQ(Run(), kSuccess);
  size_t answered = 0;
  ASSERT_TRUE(fake_.RunUntil(
      [&] {
        // `answered` lives outside the lambda, so each pass handles only messages that came since
        // the last one and answers none twice. No lock is needed, as the messages are recorded by
        // tasks that RunUntil runs on this same thread between passes.
        for (; answered < fake_.messages.size(); ++answered) {
          FlutterEngineSendPlatformMessageResponse(fake_.engine, fake_.messages[answered].handle, nullptr, 0);
        }
        // Reading the whole trace each pass would cost more than the flood itself.
        return answered == 3000 && Traced("flood");
      },
      20s));
  json flood = Trace("flood").front();
  EXPECT_EQ(flood["responses"], 3000);
  EXPECT_EQ(flood["missing"], 0);
  EXPECT_EQ(flood["duplicates"], 0);
  EXPECT_EQ(flood["timed_out"], false);
  std::set<std::string> channels;
  for (const auto& message : fake_.messages) channels.insert(message.channel);
  EXPECT_EQ(channels, (std::set<std::string>{"a", "b", "c"}));
}

TEST_F(StandinTest, ShutdownStopsWaitingStepsAndEndsEveryCallback) {
  // Nothing traces the call "never", so the first wait gives up after 20 ms and lets the steps go
  // on, while the second would hold them for a minute.
  Script({{"steps",
           {{{"wait", {{"call", "never"}, {"timeout_ms", 20}}}},
            {{"wait", {{"call", "never"}, {"timeout_ms", 60000}}}},
            {{"frame", {0, 0, 0}}}}}});
  ASSERT_EQ(Run(), kSuccess);
  ASSERT_TRUE(fake_.RunUntil([&] { return Traced("wait_timeout"); }));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(FlutterEngineShutdown(fake_.engine), kSuccess);
  // Far below the 60 s of the second wait, so shutdown must have interrupted it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  int posts = fake_.posts.load();
  std::this_thread::sleep_for(50ms);
  // An unchanged count after a pause shows that nothing is posted once shutdown has returned.
  EXPECT_EQ(fake_.posts.load(), posts);
  // Still the first wait's line only: a wait cut short by shutdown is not reported as a timeout.
  EXPECT_EQ(Trace("wait_timeout").size(), 1u);
  // Tasks left in the shell's queue belong to no engine any more.
  FlutterTask stale{nullptr, 1};
  EXPECT_EQ(FlutterEngineRunTask(fake_.engine, &stale), kInvalidArguments);
  fake_.engine = nullptr;
}

TEST_F(StandinTest, AnimationDrawsOnceForEachBatonAnsweredOnTheMainThread) {
  {
    // Positions matter below, so batons from an earlier run must be gone before this engine
    // starts.
    std::lock_guard lock(batonsLock);
    batons.clear();
  }
  args_.vsync_callback = OnVsyncRequest;
  Script({{"steps", {{{"animate", {{"ms", 60000}}}}}}});
  ASSERT_EQ(Run(), kSuccess);
  uint64_t start = FlutterEngineGetCurrentTime();
  // One frame at 60 Hz in nanoseconds.
  constexpr uint64_t kPeriod = 16'666'667;
  // Pass n waits until baton n has been asked for and then answers it. After three answers the
  // shell has presented three frames and holds a fourth baton that is still open.
  for (size_t answered = 0; answered < 3; ++answered) {
    ASSERT_TRUE(fake_.RunUntil([&] { return Batons().size() > answered; })) << "the next frame is asked for";
    EXPECT_EQ(FlutterEngineOnVsync(fake_.engine, Batons()[answered], start, start + kPeriod), kSuccess);
    start += kPeriod;
  }
  ASSERT_TRUE(fake_.RunUntil([&] { return fake_.presents == 3 && Batons().size() == 4; }));

  // What a real engine refuses: a baton never given, one answered already, an answer off its thread.
  const intptr_t waiting = Batons()[3];
  EXPECT_EQ(FlutterEngineOnVsync(fake_.engine, 9999, start, start + kPeriod), kInvalidArguments);
  EXPECT_EQ(FlutterEngineOnVsync(fake_.engine, Batons()[0], start, start + kPeriod), kInvalidArguments);
  // Uses the baton that is still open, so the wrong thread is the only reason left to refuse. The
  // join makes this call finish before the next one, which keeps the order of the trace lines
  // fixed.
  std::thread([&] {
    EXPECT_EQ(FlutterEngineOnVsync(fake_.engine, waiting, start, start + kPeriod), kInvalidArguments);
  }).join();
  EXPECT_EQ(FlutterEngineOnVsync(fake_.engine, waiting, start + kPeriod, start), kInvalidArguments)
      << "a target before the start";
  std::vector<json> answers = Trace("FlutterEngineOnVsync");
  // Three accepted answers, then the four refused ones in call order, so indexes 3 to 6 match the
  // calls above.
  ASSERT_EQ(answers.size(), 7u);
  EXPECT_EQ(answers[0]["result"], 0);
  EXPECT_EQ(
      answers[0]["frame_target_time_nanos"].get<uint64_t>() - answers[0]["frame_start_time_nanos"].get<uint64_t>(),
      kPeriod);
  EXPECT_EQ(answers[3]["error"], "unknown baton");
  EXPECT_EQ(answers[4]["error"], "the baton was already answered");
  EXPECT_EQ(answers[5]["on_main"], false);
  EXPECT_FALSE(answers[5]["error"].is_null());
  EXPECT_FALSE(answers[6]["error"].is_null());

  // The baton still held counts at shutdown.
  EXPECT_EQ(FlutterEngineShutdown(fake_.engine), kSuccess);
  fake_.engine = nullptr;
  // The fourth baton is still unanswered because a refused answer does not use it up.
  EXPECT_EQ(Trace("FlutterEngineShutdown").front()["unanswered_batons"], 1);
  EXPECT_EQ(Trace("animation").front()["frames"], 3);
}

TEST_F(StandinTest, DisplayUpdatesAreTracedAndCheckedAsARealEngineWould) {
  ASSERT_EQ(Run(), kSuccess);
  FlutterEngineDisplay display{sizeof(FlutterEngineDisplay), 59, true, 144.0, 1920, 1080, 1.25};
  EXPECT_EQ(FlutterEngineNotifyDisplayUpdate(fake_.engine, kFlutterEngineDisplaysUpdateTypeStartup, &display, 1),
            kSuccess);
  FlutterEngineDisplay small = display;
  // Below the 56 bytes of the full struct, which the trace check further down shows.
  small.struct_size = 48;
  EXPECT_EQ(FlutterEngineNotifyDisplayUpdate(fake_.engine, kFlutterEngineDisplaysUpdateTypeStartup, &small, 1),
            kInvalidArguments);
  EXPECT_EQ(FlutterEngineNotifyDisplayUpdate(fake_.engine, kFlutterEngineDisplaysUpdateTypeStartup, nullptr, 1),
            kInvalidArguments);
  // The Count value marks the end of the enum and is no update type itself.
  EXPECT_EQ(FlutterEngineNotifyDisplayUpdate(fake_.engine, kFlutterEngineDisplaysUpdateTypeCount, &display, 1),
            kInvalidArguments);
  std::vector<json> updates = Trace("FlutterEngineNotifyDisplayUpdate");
  // Refused updates are traced too, so the valid one is at index 0.
  ASSERT_EQ(updates.size(), 4u);
  EXPECT_EQ(updates[0]["displays"][0], (json{{"struct_size", 56},
                                             {"display_id", 59},
                                             {"single_display", true},
                                             {"refresh_rate", 144.0},
                                             {"width", 1920},
                                             {"height", 1080},
                                             {"device_pixel_ratio", 1.25}}));
}

TEST_F(StandinTest, DemoColourFollowsThePointerAndTheKeys) {
  unsetenv("TARNWICK_STANDIN_SCRIPT");
  ASSERT_EQ(Run(), kSuccess);
  // Waits for a first frame because the checks below call clears.back(), which needs a non-empty
  // list.
  ASSERT_TRUE(fake_.RunUntil([&] { return !fake_.clears.empty(); }));
  FlutterWindowMetricsEvent metrics{};
  metrics.struct_size = sizeof metrics;
  metrics.width = 200;
  metrics.height = 100;
  metrics.pixel_ratio = 1;
  EXPECT_EQ(FlutterEngineSendWindowMetricsEvent(fake_.engine, &metrics), kSuccess);
  FlutterPointerEvent pointer{};
  pointer.struct_size = sizeof pointer;
  pointer.phase = kHover;
  pointer.x = 200;
  pointer.y = 50;
  EXPECT_EQ(FlutterEngineSendPointerEvent(fake_.engine, &pointer, 1), kSuccess);
  // Red follows x and green follows y as shares of the window: 200 / 200 gives 1.0 and 50 / 100
  // gives 0.5. It waits for the newest frame because earlier ones may show the state before the
  // pointer moved.
  ASSERT_TRUE(fake_.RunUntil([&] { return fake_.clears.back()[0] == 1.0f; }));
  EXPECT_NEAR(fake_.clears.back()[1], 0.5f, 0.01f);
  // Kept from before the key press: the test requires only that the key changes blue, not which
  // value it takes.
  float blue = fake_.clears.back()[2];
  std::string key = R"({"keymap":"linux","type":"keydown","keyCode":65,"scanCode":38})";
  FlutterPlatformMessage message{sizeof(FlutterPlatformMessage), "flutter/keyevent",
                                 reinterpret_cast<const uint8_t*>(key.data()), key.size(), nullptr};
  EXPECT_EQ(FlutterEngineSendPlatformMessage(fake_.engine, &message), kSuccess);
  EXPECT_TRUE(fake_.RunUntil([&] { return fake_.clears.back()[2] != blue; }));
  EXPECT_EQ(Trace("FlutterEngineSendPointerEvent").front()["x"], 200.0);
}

}  // namespace
