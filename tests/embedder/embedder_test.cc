// The engine record against the engine stand-in library: what Run hands the
// engine, how results become errors, the engine calls and their records, and
// messages in both directions. The stand-in reads its script and trace paths
// when an engine is started, so each test starts engines of its own.
#include "shell/embedder/embedder.h"
#include "shell/embedder/embedder_proxy.h"
#include "standin/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::embedder {
namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

TEST(AsErrorTest, NamesTheOperationTheCodeAndItsMeaning) {
  struct Case {
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {1, "engine.Run() returned result code 1 (invalid library version)"},
      {2, "engine.Run() returned result code 2 (invalid arguments)"},
      {3, "engine.Run() returned result code 3 (internal inconsistency)"},
      {-1, "engine.Run() returned result code -1 (engine not running)"},
      {7, "engine.Run() returned result code 7 (unknown result code)"},
      {-2, "engine.Run() returned result code -2 (unknown result code)"},
  };
  for (const Case& c : cases) {
    Error error = AsError(static_cast<Result>(c.code), "engine.Run()");
    // An Error converts to true when it holds a failure. That is why a successful call reads
    // ASSERT_FALSE(Run()) throughout these tests.
    EXPECT_TRUE(error) << c.code;
    EXPECT_EQ(error.Text(), c.text);
  }
  // Success gives an empty Error whatever the label is, so a caller can pass a result straight
  // through AsError without checking it first.
  EXPECT_FALSE(AsError(ResultSuccess, "anything at all"));
}

// One engine record wired as start-up wires it, with this thread as the main
// thread: tasks the stand-in posts are queued here and run by RunTasksUntil.
class StandinTest : public ::testing::Test {
 protected:
  // The default member initialisers run before this body, so engine_ already exists when its paths
  // and callbacks are filled in here. Nothing is started yet: a test can still change callbacks or
  // the script before it calls Run.
  StandinTest() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Test name and process id together keep the traces of test processes running side by side
    // apart. A shared trace file would break the tests that count calls.
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("tarnwick-embedder-") + test->name() + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    tracePath_ = dir_ / "trace.jsonl";
    ::setenv("TARNWICK_STANDIN_TRACE", tracePath_.c_str(), 1);
    UseScript(json::object());

    engine_->AssetsPath = "/bundle/flutter_assets";
    engine_->IcuDataPath = "/bundle/icudtl.dat";
    engine_->ElfSnapshotPath = "/bundle/libapp.so";
    // The thread id is taken once, when the fixture is built. GoogleTest builds the fixture and
    // runs the test body on the same thread, so the test counts as the main thread.
    engine_->TaskRunnerRunOnCurrentThread = [main = std::this_thread::get_id()] {
      return std::this_thread::get_id() == main;
    };
    // The unnamed second argument is dropped, so tasks run in the order they were posted, whatever
    // it says.
    engine_->TaskRunnerPostTask = [this](FlutterTask task, uint64_t) {
      {
        // The inner block ends the lock before the notify, so the woken thread does not run
        // straight into a mutex that is still held.
        std::lock_guard lock(tasksLock_);
        tasks_.push_back(task);
      }
      tasksPosted_.notify_all();
    };
    // No lock guards received_. The callback has to arrive on the test's thread, which reads the
    // vector in its RunTasksUntil conditions.
    engine_->PlatfromMessage = [this](std::shared_ptr<const PlatformMessage> message) {
      received_.push_back(std::move(message));
    };
  }

  ~StandinTest() override {
    // Shutdown has to happen in this body. Members are destroyed in reverse order, so the task
    // queue, its lock and its condition variable go before engine_, and an engine still running
    // then could post into destroyed members. Engines never started or already closed are skipped.
    if (engine_->Engine != nullptr && !engine_->closed) {
      DropError(engine_->Shutdown(), "the test has checked what it needs; this only stops the engine");
    }
    ::unsetenv("TARNWICK_STANDIN_SCRIPT");
    ::unsetenv("TARNWICK_STANDIN_TRACE");
    // Removed after Shutdown, because stopping an engine adds lines to the trace in this
    // directory.
    std::filesystem::remove_all(dir_);
  }

  // Affects engines started afterwards, not one already running. Each call writes a file of its
  // own: the constructor's empty script is script0.json, and the first one a test sets is
  // script1.json.
  void UseScript(const json& script) {
    std::filesystem::path path = dir_ / ("script" + std::to_string(scripts_++) + ".json");
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before the environment names it.
    std::ofstream(path) << script.dump();
    ::setenv("TARNWICK_STANDIN_SCRIPT", path.c_str(), 1);
  }

  Error Run(const std::vector<std::string>& vmArgs = {}) { return engine_->Run(&cell_, vmArgs); }

  // Returns the lines for one call in the order they were written, from the start of the test and
  // across all engines it started. With several engines, compare counts before and after. A call
  // that was never made, or a trace file not yet there, gives an empty vector.
  std::vector<json> Trace(const std::string& call) const {
    standin_flush_trace();
    std::vector<json> lines;
    std::ifstream in(tracePath_);
    for (std::string line; std::getline(in, line);) {
      json parsed = json::parse(line);
      if (parsed["call"] == call) lines.push_back(std::move(parsed));
    }
    return lines;
  }

  // Plays the main loop: runs the posted tasks here until done() holds or 5 s pass.
  bool RunTasksUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is checked before each task, so tasks still queued when it first holds stay
    // unrun. It is evaluated without tasksLock_, on this thread.
    while (!done()) {
      std::unique_lock lock(tasksLock_);
      // The predicate covers a task posted before the wait began as well as spurious wake-ups.
      // False means the queue was still empty at the deadline.
      if (!tasksPosted_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) return false;
      FlutterTask task = tasks_.front();
      tasks_.pop_front();
      // Released before the task runs: a task may post another one, and TaskRunnerPostTask takes
      // the same non-recursive mutex, which would deadlock.
      lock.unlock();
      // A failing task marks the test as failed, but the loop goes on, so the condition can still
      // be reached and later checks still report.
      if (Error failed = engine_->RunTask(task)) ADD_FAILURE() << failed.Text();
    }
    return true;
  }

  std::unique_ptr<FlutterEngine> engine_ = NewFlutterEngine();
  // Run takes the address of this pointer. As a member it keeps the same address for the whole
  // life of the fixture, unlike a local in a helper function.
  FlutterEngine* cell_ = engine_.get();
  std::vector<std::shared_ptr<const PlatformMessage>> received_;

 private:
  std::filesystem::path dir_;
  std::filesystem::path tracePath_;
  int scripts_ = 0;
  // Guards tasks_ alone. The other members are used without a lock and belong to the test's
  // thread.
  std::mutex tasksLock_;
  std::condition_variable tasksPosted_;
  std::deque<FlutterTask> tasks_;
};

TEST_F(StandinTest, BatonsReachTheVsyncCallbackAndOnVsyncAnswersThem) {
  std::mutex lock;
  std::vector<intptr_t> batons;
  engine_->VsyncCallback = [&](intptr_t baton) {
    std::lock_guard guard(lock);
    batons.push_back(baton);
  };
  // An animation of 60000 ms far outlasts the 5 s wait below, so the engine still wants frames
  // while the test looks for a baton.
  UseScript({{"steps", {{{"animate", {{"ms", 60000}}}}}}});
  ASSERT_FALSE(Run());
  // The callback has to be set before Run for this member to be filled in.
  // RunHandsTheEngineItsProjectAndCallbacks leaves it unset and expects a list without it.
  EXPECT_THAT(Trace("FlutterEngineRun")[0]["set_members"].get<std::vector<std::string>>(),
              ::testing::Contains("vsync_callback"));
  const auto asked = [&] {
    std::lock_guard guard(lock);
    return batons.size();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (asked() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Exactly one, although the animation goes on: the engine does not ask again until its baton has
  // been answered.
  ASSERT_EQ(asked(), 1u);
  // Read under the lock: the answer lets the engine ask again from its thread.
  const intptr_t baton = [&] {
    std::lock_guard guard(lock);
    return batons[0];
  }();
  const uint64_t start = FlutterEngineGetCurrentTime();
  // Times are in nanoseconds on the engine's own clock; 16,666,667 ns is one frame at 60 Hz.
  EXPECT_FALSE(engine_->OnVsync(baton, start, start + 16'666'667));
  // A baton is good for one answer. Using it again is refused with code 2, and the refused call is
  // traced as well, which makes two lines below.
  EXPECT_EQ(engine_->OnVsync(baton, start, start + 16'666'667).Text(),
            "engine.OnVsync() returned result code 2 (invalid arguments)");
  std::vector<json> answers = Trace("FlutterEngineOnVsync");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["frame_start_time_nanos"], start);
  EXPECT_EQ(answers[0]["frame_target_time_nanos"], start + 16'666'667);

  EXPECT_FALSE(engine_->NotifyDisplayUpdate(
      {Display{.ID = 7, .Single = true, .RefreshRate = 143.856, .Width = 2560, .Height = 1440, .PixelRatio = 1.5}}));
  // The struct size of 56 is seven members of 8 bytes each on a 64-bit build, with the bool padded
  // to 8.
  json display = Trace("FlutterEngineNotifyDisplayUpdate")[0]["displays"][0];
  EXPECT_EQ(display, json::parse(R"({"struct_size": 56, "display_id": 7, "single_display": true,
      "refresh_rate": 143.856, "width": 2560, "height": 1440, "device_pixel_ratio": 1.5})"));
  // Stopped here: the engine's thread asks for batons through the callback, which holds this test's locals.
  EXPECT_FALSE(engine_->Shutdown());
}

TEST_F(StandinTest, RunTurnsTheEngineOutcomeIntoAnError) {
  struct Case {
    int runResult;
    bool nullHandle;
    const char* text;  // empty: started
  };
  // A null handle outranks the result code. Result 0 without a handle still becomes code 2, and
  // result 1 without a handle reports 2 rather than 1. Result 3 with a handle keeps its own code.
  const Case cases[] = {
      {0, false, ""},
      {0, true, "engine.Run() returned result code 2 (invalid arguments)"},
      {1, true, "engine.Run() returned result code 2 (invalid arguments)"},
      {3, false, "engine.Run() returned result code 3 (internal inconsistency)"},
  };
  for (const Case& c : cases) {
    UseScript({{"run_result", c.runResult}, {"null_handle", c.nullHandle}});
    // A fresh engine for each case, since the script is read at start. The fixture's own engine_
    // is never started here, so its destructor leaves it alone.
    auto engine = NewFlutterEngine();
    FlutterEngine* cell = engine.get();
    Error outcome = engine->Run(&cell, {});
    EXPECT_EQ(outcome.Text(), c.text) << c.runResult << " " << c.nullHandle;
    EXPECT_EQ(engine->Engine == nullptr, c.nullHandle);
    // In the case of result 3 the handle is kept even though Run failed, so that engine needs its
    // Shutdown too.
    if (engine->Engine != nullptr) {
      EXPECT_FALSE(engine->Shutdown());
    }
  }
}

TEST_F(StandinTest, RunHandsTheEngineItsProjectAndCallbacks) {
  ASSERT_FALSE(Run());
  std::vector<json> runs = Trace("FlutterEngineRun");
  ASSERT_EQ(runs.size(), 1u);
  const json& run = runs[0];
  EXPECT_EQ(run["version"], 1);
  EXPECT_EQ(run["struct_size"], 288);
  EXPECT_EQ(run["assets_path"], "/bundle/flutter_assets");
  EXPECT_EQ(run["icu_data_path"], "/bundle/icudtl.dat");
  // No VM arguments: a count of 0 with an array all the same.
  EXPECT_EQ(run["command_line_argc"], 0);
  EXPECT_EQ(run["argv_null"], false);
  EXPECT_EQ(run["aot_data"], false);
  // The list is exact apart from its order: a project member that Run newly fills in, or stops
  // filling in, fails here and has to be changed in this list.
  EXPECT_THAT(run["set_members"].get<std::vector<std::string>>(),
              UnorderedElementsAre("assets_path", "icu_data_path", "command_line_argv", "platform_message_callback",
                                   "custom_task_runners", "shutdown_dart_vm_when_done", "log_message_callback",
                                   "on_pre_engine_restart_callback", "update_semantics_callback2"));
  // The engine's interface wants one of each pair: fbo_callback or fbo_with_frame_info_callback,
  // present or present_with_info. The plain forms are the ones set, so their counterparts have to
  // stay false.
  EXPECT_EQ(run["renderer"], json::parse(R"({"type": 0, "struct_size": 96, "make_current": true,
      "clear_current": true, "present": true, "fbo_callback": true, "make_resource_current": true,
      "fbo_reset_after_present": false, "surface_transformation": false, "gl_proc_resolver": true,
      "gl_external_texture_frame_callback": true, "fbo_with_frame_info_callback": false,
      "present_with_info": false})"));
  // One description serves both the platform and the render runner, with the same identifier 0, so
  // both kinds of task come to the main thread's queue. Its size of 40 is five members of 8 bytes.
  json runner = {{"struct_size", 40},
                 {"user_data", true},
                 {"runs_task_on_current_thread_callback", true},
                 {"post_task_callback", true},
                 {"identifier", 0}};
  EXPECT_EQ(run["custom_task_runners"], (json{{"struct_size", 32},
                                              {"platform_task_runner", runner},
                                              {"render_task_runner", runner},
                                              {"same_description", true},
                                              {"thread_priority_setter", false}}));
  // The fixture always sets ElfSnapshotPath, but the path alone does not lead to AOT data: the
  // script has to say the engine runs AOT code.
  EXPECT_THAT(Trace("FlutterEngineCreateAOTData"), IsEmpty());

  ASSERT_FALSE(engine_->Shutdown());
  EXPECT_TRUE(engine_->closed);
  EXPECT_THAT(Trace("FlutterEngineCollectAOTData"), IsEmpty());
}

TEST_F(StandinTest, VMArgumentsReachTheEngineInOrder) {
  ASSERT_FALSE(Run({"", "--verbose", ""}));
  std::vector<json> runs = Trace("FlutterEngineRun");
  ASSERT_EQ(runs.size(), 1u);
  // Empty strings count as arguments and keep their place. Dropping them would send 1 argument
  // instead of 3 and shift the rest.
  EXPECT_EQ(runs[0]["command_line_argc"], 3);
  EXPECT_EQ(runs[0]["argv"], json::parse(R"(["", "--verbose", ""])"));
}

TEST_F(StandinTest, AOTDataIsMadeFromTheELFPathAndCollectedAtShutdown) {
  UseScript({{"aot", true}});
  ASSERT_FALSE(Run());
  // The data is made from ElfSnapshotPath during Run and handed on in the project, which the
  // aot_data flag below confirms.
  std::vector<json> created = Trace("FlutterEngineCreateAOTData");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["type"], 0);
  EXPECT_EQ(created[0]["elf_path"], "/bundle/libapp.so");
  EXPECT_EQ(Trace("FlutterEngineRun").at(0)["aot_data"], true);

  ASSERT_FALSE(engine_->Shutdown());
  std::vector<json> collected = Trace("FlutterEngineCollectAOTData");
  ASSERT_EQ(collected.size(), 1u);
  EXPECT_EQ(collected[0]["known"], true);
}

TEST_F(StandinTest, AOTAndShutdownFailuresAreLabelled) {
  UseScript({{"aot", true}, {"create_aot_result", 2}});
  EXPECT_EQ(Run().Text(), "C.FlutterEngineCreateAOTData() returned result code 2 (invalid arguments)");
  // A failure to make the AOT data ends Run early, before the engine library is asked to start
  // anything.
  EXPECT_THAT(Trace("FlutterEngineRun"), IsEmpty());

  struct Case {
    json script;
    const char* text;
    size_t collects;
  };
  const Case cases[] = {
      {{{"aot", true}, {"collect_aot_result", 3}},
       "engine.Shutdown() returned result code 3 (internal inconsistency)",
       1},
      // A failed engine shutdown leaves the AOT data alone.
      {{{"aot", true}, {"shutdown_result", 1}},
       "engine.Shutdown() returned result code 1 (invalid library version)",
       0},
  };
  // The trace covers the whole test, so each case is measured as a difference. The first case
  // moves the count from 0 to 1; the second leaves it at 1 and so collects 0.
  size_t collectsBefore = Trace("FlutterEngineCollectAOTData").size();
  for (const Case& c : cases) {
    UseScript(c.script);
    auto engine = NewFlutterEngine();
    FlutterEngine* cell = engine.get();
    ASSERT_FALSE(engine->Run(&cell, {}));
    EXPECT_EQ(engine->Shutdown().Text(), c.text);
    // Even a failed Shutdown marks the record closed.
    EXPECT_TRUE(engine->closed);
    // The lock is released on the failing path too.
    EXPECT_TRUE(engine->sync.try_lock());
    // Gives back the lock that try_lock just took; destroying a mutex while it is held is
    // undefined behaviour.
    engine->sync.unlock();
    size_t collects = Trace("FlutterEngineCollectAOTData").size();
    EXPECT_EQ(collects - collectsBefore, c.collects) << c.text;
    collectsBefore = collects;
  }
}

TEST_F(StandinTest, EngineCallsCarryTheirRecords) {
  ASSERT_FALSE(Run());
  // The engine's clock counts nanoseconds and pointer events carry microseconds, hence the
  // division. Rounding down keeps the order, so the event's timestamp must lie between before and
  // after, ends included.
  uint64_t before = FlutterEngineGetCurrentTime() / 1000;
  ASSERT_FALSE(engine_->SendPointerEvent({.Phase = PointerPhaseMove,
                                          .X = 10.5,
                                          .Y = 20.25,
                                          .SignalKind = PointerSignalKindScroll,
                                          .ScrollDeltaX = 3,
                                          .ScrollDeltaY = -4,
                                          .Buttons = PointerButtonMousePrimary | PointerButtonMouseMiddle}));
  uint64_t after = FlutterEngineGetCurrentTime() / 1000;
  ASSERT_FALSE(engine_->SendWindowMetricsEvent({.Width = 800, .Height = 600, .PixelRatio = 1.5}));
  ASSERT_FALSE(engine_->UpdateSystemLocale("de", "DE", ""));
  const uint8_t payload[] = {0x01, 0xfe};
  ASSERT_FALSE(engine_->SendPlatformMessage({.Channel = "tarnwick/test", .Message = {payload, payload + 2}}));
  ASSERT_FALSE(engine_->SendPlatformMessage({.Channel = "tarnwick/empty", .Message = {}}));

  json pointer = Trace("FlutterEngineSendPointerEvent").at(0);
  EXPECT_EQ(pointer["struct_size"], 112);
  EXPECT_EQ(pointer["events_count"], 1);
  EXPECT_EQ(pointer["phase"], 3);
  EXPECT_EQ(pointer["x"], 10.5);
  EXPECT_EQ(pointer["y"], 20.25);
  EXPECT_EQ(pointer["device"], 0);
  EXPECT_EQ(pointer["device_kind"], 1);
  EXPECT_EQ(pointer["signal_kind"], 1);
  EXPECT_EQ(pointer["scroll_delta_x"], 3.0);
  EXPECT_EQ(pointer["scroll_delta_y"], -4.0);
  // The primary button is bit value 1 and the middle one 4, so together they give 5.
  EXPECT_EQ(pointer["buttons"], 5);
  EXPECT_GE(pointer["timestamp"].get<uint64_t>(), before);
  EXPECT_LE(pointer["timestamp"].get<uint64_t>(), after);

  json metrics = Trace("FlutterEngineSendWindowMetricsEvent").at(0);
  EXPECT_EQ(metrics["struct_size"], 80);
  EXPECT_EQ(metrics["width"], 800);
  EXPECT_EQ(metrics["height"], 600);
  EXPECT_EQ(metrics["pixel_ratio"], 1.5);
  EXPECT_EQ(metrics["left"], 0);
  EXPECT_EQ(metrics["top"], 0);

  json locales = Trace("FlutterEngineUpdateLocales").at(0);
  EXPECT_EQ(locales["locales_count"], 1);
  // An empty script code goes out as an empty string, while the variant, which UpdateSystemLocale
  // has no argument for, goes out as null.
  EXPECT_EQ(locales["locales"], json::parse(R"([{"struct_size": 40, "language_code": "de",
      "country_code": "DE", "script_code": "", "variant_code": null}])"));

  std::vector<json> sent = Trace("FlutterEngineSendPlatformMessage");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["struct_size"], 40);
  EXPECT_EQ(sent[0]["channel"], "tarnwick/test");
  EXPECT_EQ(sent[0]["hex"], "01fe");
  EXPECT_EQ(sent[0]["response_handle"], false);
  EXPECT_EQ(sent[1]["hex"], "");
  EXPECT_EQ(sent[1]["result"], 0);
}

TEST_F(StandinTest, EachEngineCallNamesItselfInItsError) {
  // A handle the stand-in never made: every call is refused with code 2.
  engine_->Engine = reinterpret_cast<::FlutterEngine>(uintptr_t{0xdead0});
  const std::string refused = " returned result code 2 (invalid arguments)";
  const uint8_t byte = 0;
  struct Case {
    std::string label;
    Error error;
  };
  // The calls are made while this table is being built, so each Error is already there when the
  // loop compares it.
  const Case cases[] = {
      {"engine.SendPointerEvent", engine_->SendPointerEvent({})},
      {"engine.SendWindowMetricsEvent()", engine_->SendWindowMetricsEvent({.Width = 1, .Height = 1, .PixelRatio = 1})},
      {"engine.UpdateSystemLocale()", engine_->UpdateSystemLocale("en", "US", "Latn")},
      {"engine.SendPlatformMessage()", engine_->SendPlatformMessage({.Channel = "c", .Message = {}})},
      {"engine.SendPlatformMessageResponse()", engine_->SendPlatformMessageResponse(0x10, {&byte, 1})},
      {"engine.RunTask()", engine_->RunTask({})},
      {"engine.SendKeyEvent()", engine_->SendKeyEvent({}, nullptr)},
      {"engine.RegisterExternalTexture()", engine_->RegisterExternalTexture(1)},
      {"engine.UnregisterExternalTexture()", engine_->UnregisterExternalTexture(1)},
      {"engine.MarkExternalTextureFrameAvailable()", engine_->MarkExternalTextureFrameAvailable(1)},
      {"C.FlutterPlatformMessageCreateResponseHandle()", engine_->SendPlatformMessageWithReply("c", {}, nullptr)},
  };
  // The last entry carries the label of the C function: sending with a reply first needs a
  // response handle, and it is that step that is refused.
  for (const Case& c : cases) EXPECT_EQ(c.error.Text(), c.label + refused);
  // Set back to null so that the fixture's destructor does not try to shut down the made-up
  // handle.
  engine_->Engine = nullptr;
}

TEST_F(StandinTest, NothingReachesTheEngineAfterShutdown) {
  ASSERT_FALSE(Run());
  ASSERT_FALSE(engine_->Shutdown());

  const char* notRunning = "engine.SendPlatformMessage() returned result code -1 (engine not running)";
  EXPECT_EQ(engine_->SendPlatformMessage({.Channel = "late", .Message = {1}}).Text(), notRunning);

  std::vector<Error> replies;
  Error refused = engine_->SendPlatformMessageWithReply(
      "late", {}, [&](Expected<std::vector<uint8_t>> reply) { replies.push_back(reply.error()); });
  const char* withReplyNotRunning =
      "engine.SendPlatformMessageWithReply() returned result code -1 (engine not running)";
  EXPECT_EQ(refused.Text(), withReplyNotRunning);
  // The refusal comes twice, as the return value and through the reply callback. A sender that
  // acts on both would handle one failure two times.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].Text(), withReplyNotRunning);

  EXPECT_THAT(Trace("FlutterEngineSendPlatformMessage"), IsEmpty());
  EXPECT_THAT(Trace("FlutterPlatformMessageCreateResponseHandle"), IsEmpty());

  // What a plugin tearing down may still cause on the main thread: its own texture
  // calls, and window callbacks when it lets GLFW dispatch events.
  const struct {
    const char* call;
    // The calls are wrapped so that each runs inside the loop.
    std::function<Error()> send;
  } late[] = {
      {"engine.SendPointerEvent", [&] { return engine_->SendPointerEvent({.Phase = PointerPhaseHover}); }},
      {"engine.SendWindowMetricsEvent()", [&] { return engine_->SendWindowMetricsEvent({800, 600, 1}); }},
      {"engine.UpdateSystemLocale()", [&] { return engine_->UpdateSystemLocale("en", "GB", ""); }},
      {"engine.RegisterExternalTexture()", [&] { return engine_->RegisterExternalTexture(1); }},
      {"engine.UnregisterExternalTexture()", [&] { return engine_->UnregisterExternalTexture(1); }},
      {"engine.MarkExternalTextureFrameAvailable()", [&] { return engine_->MarkExternalTextureFrameAvailable(1); }},
  };
  for (const auto& c : late) {
    EXPECT_EQ(c.send().Text(), std::string(c.call) + " returned result code -1 (engine not running)");
  }
  for (const char* call :
       {"FlutterEngineSendPointerEvent", "FlutterEngineSendWindowMetricsEvent", "FlutterEngineUpdateLocales",
        "FlutterEngineRegisterExternalTexture", "FlutterEngineUnregisterExternalTexture",
        "FlutterEngineMarkExternalTextureFrameAvailable"}) {
    EXPECT_THAT(Trace(call), IsEmpty()) << call;
  }
}

TEST_F(StandinTest, KeyEventsCarryTheirRecordAndTheirAnswerReachesTheMainThreadOnce) {
  UseScript({{"key_handled", true}});
  ASSERT_FALSE(Run());
  uint64_t before = FlutterEngineGetCurrentTime() / 1000;
  std::vector<Expected<bool>> answers;
  ASSERT_FALSE(engine_->SendKeyEvent({.Type = internal::heldkeys::KeyType::Down,
                                      .Physical = 0x00070004,
                                      .Logical = 0x61,
                                      .Character = "A",
                                      .Synthesized = false},
                                     [&](Expected<bool> handled) {
                                       // Shows that the answer is handed over on the main thread,
                                       // so the callback may touch the vector without a lock.
                                       EXPECT_TRUE(engine_->TaskRunnerRunOnCurrentThread());
                                       answers.push_back(handled);
                                     }));
  ASSERT_FALSE(engine_->SendKeyEvent({.Type = internal::heldkeys::KeyType::Up,
                                      .Physical = 0x000700e1,
                                      .Logical = 0x00200000102,
                                      .Character = "",
                                      .Synthesized = true},
                                     nullptr));
  ASSERT_TRUE(RunTasksUntil([&] { return !answers.empty(); }));
  ASSERT_TRUE(answers[0].has_value());
  EXPECT_TRUE(*answers[0]);

  std::vector<json> sent = Trace("FlutterEngineSendKeyEvent");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["struct_size"], 56);
  EXPECT_EQ(sent[0]["type"], 2);
  EXPECT_EQ(sent[0]["physical"], 0x00070004);
  EXPECT_EQ(sent[0]["logical"], 0x61);
  EXPECT_EQ(sent[0]["character"], "A");
  EXPECT_EQ(sent[0]["synthesized"], false);
  EXPECT_EQ(sent[0]["device_type"], 1);
  EXPECT_EQ(sent[0]["callback"], true);
  // Compared as a double because key events carry their timestamp in that type, in microseconds
  // like pointer events.
  EXPECT_GE(sent[0]["timestamp"].get<double>(), static_cast<double>(before));
  EXPECT_EQ(sent[1]["type"], 1);
  EXPECT_EQ(sent[1]["character"], nullptr) << "no character goes out as null";
  EXPECT_EQ(sent[1]["synthesized"], true);
  EXPECT_EQ(sent[1]["callback"], false);

  // An answer for a key nobody waits for (given twice, or after its engine went) is dropped.
  testing::internal::CaptureStdout();
  // The user data is a number that names the waiting callback, not an address. An id that is not
  // waiting, such as 999999, is therefore looked up and dropped without being dereferenced.
  proxy_key_event_callback(false, reinterpret_cast<void*>(uintptr_t{999999}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tarnwick: dropped an answer of the engine to a key event that no longer waits for one\n");
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(StandinTest, KeyEventsStillWaitingAtShutdownOrSentAfterItHearOfIt) {
  ASSERT_FALSE(Run());
  const KeyEvent escape{internal::heldkeys::KeyType::Down, 0x00070029, 0x0010000001b, "", false};
  std::vector<Expected<bool>> answers;
  auto record = [&](Expected<bool> handled) { answers.push_back(handled); };
  // Its answer is a task that never runs: the engine stops first.
  ASSERT_FALSE(engine_->SendKeyEvent(escape, record));
  ASSERT_FALSE(engine_->Shutdown());
  Error refused = engine_->SendKeyEvent(escape, record);
  const char* notRunning = "engine.SendKeyEvent() returned result code -1 (engine not running)";
  EXPECT_EQ(refused.Text(), notRunning);
  // One answer comes from Shutdown, which fails the key still waiting, and one from the refused
  // send. Both carry the same error, so a sender need not tell the cases apart.
  ASSERT_EQ(answers.size(), 2u);
  for (const Expected<bool>& answer : answers) {
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().Text(), notRunning);
  }
  EXPECT_EQ(Trace("FlutterEngineSendKeyEvent").size(), 1u);
}

TEST_F(StandinTest, IncomingMessagesArriveWithTheirHandleOrWithout) {
  UseScript({{"steps", json::parse(R"([
      {"send": {"channel": "tarnwick/no-answer", "hex": "0a0b", "response": false}},
      {"send": {"channel": "tarnwick/answer", "response": true, "id": "m2"}}])")}});
  ASSERT_FALSE(Run());
  ASSERT_TRUE(RunTasksUntil([&] { return received_.size() == 2; }));

  const PlatformMessage& first = *received_[0];
  EXPECT_EQ(first.Channel, "tarnwick/no-answer");
  EXPECT_THAT(first.Message, ElementsAre(0x0a, 0x0b));
  // A handle of 0 stands for a message that wants no answer, and ExpectsResponse goes by that.
  EXPECT_EQ(first.ResponseHandle, 0u);
  EXPECT_FALSE(first.ExpectsResponse());

  const PlatformMessage& second = *received_[1];
  EXPECT_EQ(second.Channel, "tarnwick/answer");
  EXPECT_THAT(second.Message, IsEmpty());
  EXPECT_TRUE(second.ExpectsResponse());
  const uint8_t answer[] = {0x09};
  ASSERT_FALSE(engine_->SendPlatformMessageResponse(second.ResponseHandle, answer));
  std::vector<json> responses = Trace("response");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]["id"], "m2");
  EXPECT_EQ(responses[0]["hex"], "09");
}

TEST_F(StandinTest, MessagesStillUnansweredAreAnsweredEmptyBeforeTheEngineShutsDown) {
  UseScript({{"steps", json::parse(R"([
      {"send": {"channel": "tarnwick/answered", "response": true, "id": "m1"}},
      {"send": {"channel": "tarnwick/forgotten", "response": true, "id": "m2"}},
      {"send": {"channel": "tarnwick/no-answer", "response": false}}])")}});
  ASSERT_FALSE(Run());
  ASSERT_TRUE(RunTasksUntil([&] { return received_.size() == 3; }));
  const uint8_t answer[] = {0x09};
  ASSERT_FALSE(engine_->SendPlatformMessageResponse(received_[0]->ResponseHandle, answer));

  ASSERT_FALSE(engine_->Shutdown());
  std::vector<json> responses = Trace("response");
  // The answer to m1 is the first line and the empty one that Shutdown sends for m2 the second.
  // The third message asked for no response and gets none.
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[1]["id"], "m2");
  EXPECT_EQ(responses[1]["hex"], "");
  EXPECT_EQ(Trace("FlutterEngineShutdown").at(0)["unanswered_messages"], 0);
  // The order matters: a response handle can only be answered while its engine is still running,
  // so the empty answers have to go out before the engine's own shutdown call.
  EXPECT_LT(responses[1]["t_us"], Trace("FlutterEngineShutdown").at(0)["t_us"]);

  // A late reply finds the engine gone and reaches nothing.
  EXPECT_EQ(engine_->SendPlatformMessageResponse(received_[1]->ResponseHandle, answer).Text(),
            "engine.SendPlatformMessageResponse() returned result code -1 (engine not running)");
  EXPECT_EQ(Trace("response").size(), 2u);
}

TEST_F(StandinTest, RepliesToOutgoingMessagesReachTheirSenderOrHearOfShutdown) {
  UseScript({{"replies", json::parse(R"([{"channel": "tarnwick/echo", "hex": "abcd"},
                                         {"channel": "tarnwick/silent", "drop": true}])")}});
  ASSERT_FALSE(Run());
  std::vector<Expected<std::vector<uint8_t>>> echo, silent;
  const uint8_t ping[] = {0x01};
  ASSERT_FALSE(engine_->SendPlatformMessageWithReply("tarnwick/echo", ping, [&](auto reply) {
    EXPECT_TRUE(engine_->TaskRunnerRunOnCurrentThread());
    echo.push_back(std::move(reply));
  }));
  ASSERT_FALSE(engine_->SendPlatformMessageWithReply("tarnwick/silent", ping,
                                                     [&](auto reply) { silent.push_back(std::move(reply)); }));
  ASSERT_TRUE(RunTasksUntil([&] { return !echo.empty(); }));
  ASSERT_TRUE(echo[0].has_value());
  EXPECT_THAT(*echo[0], ElementsAre(0xab, 0xcd));

  std::vector<json> sent = Trace("FlutterEngineSendPlatformMessage");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["response_handle"], true);
  EXPECT_EQ(sent[0]["hex"], "01");
  // Our references to both handles are released once the messages are sent.
  EXPECT_EQ(Trace("FlutterPlatformMessageReleaseResponseHandle").size(), 2u);
  // The dropped reply leaves its sender waiting: no timeout or error reaches it while the engine
  // runs.
  EXPECT_THAT(silent, IsEmpty());

  ASSERT_FALSE(engine_->Shutdown());
  EXPECT_EQ(Trace("FlutterEngineShutdown").at(0)["unreleased_response_handles"], 0);
  // Shutdown calls the callback that is still waiting, with an error, so its sender hears exactly
  // once. The one for echo has been used already and is not called again.
  ASSERT_EQ(silent.size(), 1u);
  ASSERT_FALSE(silent[0].has_value());
  EXPECT_EQ(silent[0].error().Text(),
            "engine.SendPlatformMessageWithReply() returned result code -1 (engine not running)");
  EXPECT_EQ(echo.size(), 1u);
}

}  // namespace
}  // namespace tarnwick::embedder
