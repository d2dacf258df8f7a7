// The input method against a scripted IBus peer on a private dbus-daemon: the
// peer holds back its answer to CreateInputContext, as a loaded or starting
// method does, while keys are typed into a focused field.
#include "shell/ime/input_method.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/loop/event_loop.h"

extern char** environ;

namespace tarnwick::ime {
namespace {

using namespace std::chrono_literals;

constexpr const char* kContextPath = "/org/freedesktop/IBus/InputContext_1";

// A dbus-daemon of the test's own, gone with it.
class PrivateBus {
 public:
  PrivateBus() {
    char folder[] = "/tmp/tarnwick-ime-test-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    dir_ = folder;
    const std::string config = dir_ + "/bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir_
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>";
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Its complaints (it may not raise its descriptor limit here) are not the test's.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string configArg = "--config-file=" + config;
    std::vector<char*> argv{const_cast<char*>("dbus-daemon"), configArg.data(), const_cast<char*>("--nofork"),
                            const_cast<char*>("--print-address=1"), nullptr};
    const int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      pid_ = 0;
      close(out[0]);
      return;
    }
    FILE* printed = fdopen(out[0], "r");
    char line[512] = {};
    if (fgets(line, sizeof line, printed) != nullptr) address_ = line;
    fclose(printed);
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
  }
  ~PrivateBus() {
    if (pid_ != 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  std::string dir_;
  std::string address_;
  pid_t pid_ = 0;
};

// Serves org.freedesktop.IBus with one input context. It takes every press
// (showing preeditOnPress first, when set), leaves every release, writes down
// each call and answers CreateInputContext only when told to.
class ScriptedMethod {
 public:
  explicit ScriptedMethod(const std::string& address) {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return;
    bus_.reset(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0 ||
        sd_bus_request_name(raw, "org.freedesktop.IBus", 0) < 0 ||
        sd_bus_add_fallback(raw, nullptr, "/", &ScriptedMethod::onCall, this) < 0) {
      bus_.reset();
    }
  }

  bool serving() const { return bus_ != nullptr; }

  // Answers the CreateInputContext that waits, with the context or an error.
  void answerCreate(bool refuse = false) {
    ASSERT_NE(create_, nullptr);
    if (refuse) {
      sd_bus_reply_method_errorf(create_, "org.freedesktop.DBus.Error.Failed", "no");
    } else {
      sd_bus_reply_method_return(create_, "o", kContextPath);
    }
    create_ = sd_bus_message_unref(create_);
  }
  bool createAsked() const { return create_ != nullptr; }

  void process() {
    while (sd_bus_process(bus_.get(), nullptr) > 0) {
    }
  }

  // Sends one of the context's signals to the client.
  template <class... Args>
  void emit(const char* member, const char* types, Args... args) {
    ASSERT_GE(sd_bus_emit_signal(bus_.get(), kContextPath, "org.freedesktop.IBus.InputContext", member, types, args...),
              0);
  }

  std::string preeditOnPress;

  // The context's calls in the order they came, a key as "key <char>[ up]",
  // the text around the caret as "SetSurroundingText <text> <cursor> <anchor>".
  std::vector<std::string> calls;

  ~ScriptedMethod() { sd_bus_message_unref(create_); }
  ScriptedMethod(const ScriptedMethod&) = delete;
  ScriptedMethod& operator=(const ScriptedMethod&) = delete;

 private:
  static int onCall(sd_bus_message* call, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<ScriptedMethod*>(userdata);
    const std::string member = sd_bus_message_get_member(call);
    if (member == "CreateInputContext") {
      self.create_ = sd_bus_message_ref(call);
      return 1;
    }
    if (member == "ProcessKeyEvent") {
      uint32_t keyval = 0;
      uint32_t keycode = 0;
      uint32_t state = 0;
      sd_bus_message_read(call, "uuu", &keyval, &keycode, &state);
      const bool release = (state & (1U << 30)) != 0;
      self.calls.push_back("key " + std::string(1, static_cast<char>(keyval)) + (release ? " up" : ""));
      if (!release && !self.preeditOnPress.empty()) {
        sd_bus_emit_signal(self.bus_.get(), kContextPath, "org.freedesktop.IBus.InputContext", "UpdatePreeditText",
                           "vub", "(sa{sv}sv)", "IBusText", 0, self.preeditOnPress.c_str(), "(sa{sv}av)",
                           "IBusAttrList", 0, 0, 0U, 1);
      }
      return sd_bus_reply_method_return(call, "b", release ? 0 : 1);
    }
    if (member == "SetSurroundingText") {
      const char* text = "?";
      uint32_t cursor = 0;
      uint32_t anchor = 0;
      if (sd_bus_message_enter_container(call, 'v', "(sa{sv}sv)") > 0 &&
          sd_bus_message_enter_container(call, 'r', "sa{sv}sv") > 0) {
        sd_bus_message_skip(call, "sa{sv}");
        sd_bus_message_read(call, "s", &text);
        sd_bus_message_skip(call, "v");
        sd_bus_message_exit_container(call);
        sd_bus_message_exit_container(call);
      }
      sd_bus_message_read(call, "uu", &cursor, &anchor);
      self.calls.push_back(member + " " + text + " " + std::to_string(cursor) + " " + std::to_string(anchor));
      return sd_bus_reply_method_return(call, "");
    }
    self.calls.push_back(member);
    return sd_bus_reply_method_return(call, "");
  }

  struct busCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
  };
  std::unique_ptr<sd_bus, busCloser> bus_;
  sd_bus_message* create_ = nullptr;
};

class InputMethodTest : public testing::Test {
 protected:
  void SetUp() override {
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon to run the method's bus";
    ASSERT_TRUE(peer.serving());
    ime::InputMethod::Hooks hooks{
        .deliver =
            [this](const Key& key, bool) {
              delivered.push_back(std::string(1, static_cast<char>(key.key)) +
                                  (key.action == GLFW_RELEASE ? " up" : ""));
            },
        .commit = [](const std::string&) {},
        .preedit = [this](const std::string& text, uint32_t) { preedits.push_back(text); },
        .flush = [] {},
        .keepPreedit = [] {},
        // The test's X keycodes are the characters themselves.
        .keySymAndState = [](int xKeycode) { return std::pair<uint32_t, uint32_t>(xKeycode, 0); },
        .surroundingText = [this] { return field; },
        .deleteSurroundingText = [this](int32_t offset, uint32_t count) { deleted.emplace_back(offset, count); },
    };
    method = InputMethod::Start(Endpoint{bus.address(), false}, *loop, std::move(hooks), true);
    ASSERT_NE(method, nullptr);
    method->SetClient(true);
    pumpUntil([&] { return peer.createAsked(); });
    ASSERT_TRUE(peer.createAsked());
  }

  // A key's press and release, GLFW's key and X keycode both the character.
  void type(char c) {
    method->Key(c, c, GLFW_PRESS, 0);
    method->Key(c, c, GLFW_RELEASE, 0);
  }

  // Runs the main loop and the peer until done, or for at most limit.
  void pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 2s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      loop->WaitForEvents(
          [](std::span<pollfd> fds, double timeout) { EventLoop::PollWait(fds, std::min(timeout, 0.002)); });
      if (peerAnswers) peer.process();
    }
  }
  void pumpFor(std::chrono::milliseconds time) {
    pumpUntil([] { return false; }, time);
  }

  PrivateBus bus;
  ScriptedMethod peer{bus.address()};
  std::unique_ptr<EventLoop> loop = newEventLoop([] {}, [](const FlutterTask&) { return Error(); });
  std::unique_ptr<InputMethod> method;
  std::vector<std::string> delivered;
  std::vector<std::string> preedits;
  // Off while the method is to fall silent: its calls wait unread.
  bool peerAnswers = true;
  // What the field shows the method, and the deletions the method asked for.
  std::optional<surrounding::SurroundingText> field = surrounding::SurroundingText{"ab", 1, 1};
  std::vector<std::pair<int32_t, uint32_t>> deleted;
};

TEST_F(InputMethodTest, KeysTypedWhileTheContextIsMadeWaitForItThenGoToTheMethodInOrder) {
  type('g');
  type('k');
  EXPECT_EQ(delivered, std::vector<std::string>{});
  peer.answerCreate();
  pumpUntil([&] { return peer.calls.size() >= 7; });
  // Focused in first (told the field's text), then each key as typed; the method
  // took both presses, so neither they nor their releases reach the framework.
  EXPECT_EQ(peer.calls, (std::vector<std::string>{"SetCapabilities", "FocusIn", "SetSurroundingText ab 1 1", "key g",
                                                  "key g up", "key k", "key k up"}));
  pumpFor(20ms);
  EXPECT_EQ(delivered, std::vector<std::string>{});
}

TEST_F(InputMethodTest, AKeyThatOutwaitsTheContextGoesOnAndTheMethodNeverSeesIt) {
  type('g');
  pumpUntil([&] { return delivered.size() >= 2; }, 1s);
  EXPECT_EQ(delivered, (std::vector<std::string>{"g", "g up"}));
  peer.answerCreate();
  pumpUntil([&] { return peer.calls.size() >= 3; });
  type('k');
  pumpUntil([&] { return peer.calls.size() >= 5; });
  EXPECT_EQ(peer.calls,
            (std::vector<std::string>{"SetCapabilities", "FocusIn", "SetSurroundingText ab 1 1", "key k", "key k up"}));
  EXPECT_EQ(delivered, (std::vector<std::string>{"g", "g up"}));
}

// A method that falls silent past the verdict's limit: the key goes on as typed,
// and the pre-edit the method makes of it once it wakes is not shown on top of
// it; once the method has answered the reset, its pre-edits are shown again.
TEST_F(InputMethodTest, WhatASilentMethodSendsForAKeyThatWentOnWithoutItIsDropped) {
  peer.answerCreate();
  pumpUntil([&] { return peer.calls.size() >= 3; });
  peer.preeditOnPress = "x";
  peerAnswers = false;
  type('g');
  pumpUntil([&] { return delivered.size() >= 2; }, 1s);
  EXPECT_EQ(delivered, (std::vector<std::string>{"g", "g up"}));
  peerAnswers = true;
  pumpUntil([&] { return std::ranges::count(peer.calls, "Reset") == 1; });
  pumpFor(50ms);
  EXPECT_EQ(peer.calls, (std::vector<std::string>{"SetCapabilities", "FocusIn", "SetSurroundingText ab 1 1", "key g",
                                                  "key g up", "Reset"}));
  EXPECT_EQ(preedits, std::vector<std::string>{});
  type('k');
  pumpUntil([&] { return !preedits.empty(); });
  EXPECT_EQ(preedits, std::vector<std::string>{"x"});
  EXPECT_EQ(delivered, (std::vector<std::string>{"g", "g up"}));
}

TEST_F(InputMethodTest, KeysWaitingForTheContextGoOnAtOnceWhenNoFieldWillHaveIt) {
  type('g');
  method->SetWindowFocus(false);
  EXPECT_EQ(delivered, (std::vector<std::string>{"g", "g up"}));
  method->SetWindowFocus(true);
  type('k');
  method->SetClient(false);
  EXPECT_EQ(delivered, (std::vector<std::string>{"g", "g up", "k", "k up"}));
  // The context comes with no field to focus on: the method gets none of those keys.
  peer.answerCreate();
  pumpUntil([&] { return !peer.calls.empty(); });
  pumpFor(20ms);
  EXPECT_EQ(peer.calls, std::vector<std::string>{"SetCapabilities"});
}

// The field's text goes to the method from focus-in on, and again only when it
// changed (at a change of the field's state, and before a key that may read it),
// or when the method asks for it.
TEST_F(InputMethodTest, TheTextAroundTheCaretGoesToTheMethodOncePerChangeOrRequest) {
  peer.answerCreate();
  pumpUntil([&] { return peer.calls.size() >= 3; });
  method->SurroundingTextChanged();
  type('g');
  pumpUntil([&] { return peer.calls.size() >= 5; });
  peer.emit("RequireSurroundingText", "");
  pumpUntil([&] { return peer.calls.size() >= 6; });
  method->SurroundingTextChanged();
  field = surrounding::SurroundingText{"a\u00e9b", 2, 0};
  method->SurroundingTextChanged();
  method->SurroundingTextChanged();
  field->utf8 = "xy";
  type('k');
  pumpUntil([&] { return peer.calls.size() >= 10; });
  // Focused in again, the method is told the text anew.
  method->SetWindowFocus(false);
  method->SetWindowFocus(true);
  pumpUntil([&] { return peer.calls.size() >= 14; });
  pumpFor(20ms);
  EXPECT_EQ(peer.calls, (std::vector<std::string>{
                            "SetCapabilities", "FocusIn", "SetSurroundingText ab 1 1", "key g", "key g up",
                            "SetSurroundingText ab 1 1", "SetSurroundingText a\u00e9b 2 0", "SetSurroundingText xy 2 0",
                            "key k", "key k up", "Reset", "FocusOut", "FocusIn", "SetSurroundingText xy 2 0"}));
}

TEST_F(InputMethodTest, TheMethodsDeletionsGoToTheFieldItIsFocusedOn) {
  peer.answerCreate();
  pumpUntil([&] { return peer.calls.size() >= 2; });
  peer.emit("DeleteSurroundingText", "iu", -1, 1U);
  pumpUntil([&] { return !deleted.empty(); });
  method->SetClient(false);
  peer.emit("DeleteSurroundingText", "iu", -2, 3U);
  pumpFor(50ms);
  EXPECT_EQ(deleted, (std::vector<std::pair<int32_t, uint32_t>>{{-1, 1}}));
}

}  // namespace
}  // namespace tarnwick::ime
