// One input context of the input method, over the IBus protocol on its bus
// (ibus-daemon's own, or the session bus where Fcitx5 serves the same protocol,
// or where a sandbox's portal relays it), through sd-bus: it reads and writes
// the connection only when asked, so the main loop's wait can watch its
// descriptor and nothing blocks on the method.
//
// Every call is asynchronous; its answer and the context's signals arrive from
// Process. No call ever starts a service (auto-start is off on every message).
//
// Thread rule: main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "shell/ime/ibus_address.h"
#include "shell/plugin/errors.h"

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace tarnwick::ime {

class IBusContext {
 public:
  // What the context reports; each runs from Process.
  struct Events {
    // The input context exists: keys and focus may go to it from now on.
    std::function<void()> ready;
    // Text to put in place of the pre-edit (or the selection).
    std::function<void(const std::string& utf8)> commit;
    // The pre-edit now; cursor counts characters (code points) into it.
    std::function<void(const std::string& utf8, uint32_t cursor, bool visible)> preedit;
    // A key the method hands back after it said it took it; keycode is the X keycode - 8.
    std::function<void(uint32_t keyval, uint32_t keycode, uint32_t state)> forwardKey;
    // The method reads the text around the caret: it wants SetSurroundingText
    // now and after each change.
    std::function<void()> surroundingTextRequired;
    // Delete count characters (code points) from offset characters after the caret.
    std::function<void(int32_t offset, uint32_t count)> deleteSurroundingText;
    // The connection has failed or closed: nothing more comes.
    std::function<void(const std::string& why)> lost;
  };

  // Opens the endpoint's bus; the connection completes in Process. Fails when
  // the bus library is missing or the address is refused.
  [[nodiscard]] static Expected<std::unique_ptr<IBusContext>> Connect(const Endpoint& endpoint, Events events);
  ~IBusContext();
  IBusContext(const IBusContext&) = delete;
  IBusContext& operator=(const IBusContext&) = delete;

  // Asks for the input context, with pre-edit, focus and surrounding-text capabilities; ready
  // reports it. Once only; later calls do nothing.
  void Create();
  bool Ready() const { return !path_.empty(); }
  // Asked for and not yet answered: ready (or lost) comes next.
  bool Creating() const { return creating_ && path_.empty() && !lost_; }

  void FocusIn();
  void FocusOut();
  // answered, if given, runs on the method's answer (or the call's failure):
  // whatever the method sent before it is older than the reset.
  void Reset(std::function<void()> answered = {});
  // The field's kind (see content_type.h), which the method composes for.
  void SetContentType(uint32_t purpose, uint32_t hints);
  // The text around the caret; cursor and anchor count characters (code points) into it.
  void SetSurroundingText(const std::string& utf8, uint32_t cursor, uint32_t anchor);
  // Where the candidate window goes: the composing text's rect, in screen pixels.
  void SetCursorLocation(int x, int y, int width, int height);
  // keycode: the X keycode - 8; state: X modifiers, with 1 << 30 for a release.
  // answer gets whether the method took the key. A key it leaves is answered only
  // once the method's signals sent before its answer have arrived (Fcitx5 sends
  // the text a key commits after answering for it). Not answered when the
  // connection is lost.
  void ProcessKeyEvent(uint32_t keyval, uint32_t keycode, uint32_t state, std::function<void(bool taken)> answer);

  // The descriptor to wait on, the poll events to wait for and until when
  // (monotonic) at the latest; all three change after each call and each Process.
  int Fd() const;
  short PollEvents() const;
  std::optional<std::chrono::steady_clock::time_point> Deadline() const;
  // Reads and writes what the connection has, running the answers and events.
  void Process();

  struct connection;  // only Connect makes a context
  IBusContext(connection made, bool portal, Events events);

 private:
  struct pendingCall {
    IBusContext* owner;
    std::list<pendingCall>::iterator self;
    std::function<void(sd_bus_message* reply)> onReply;
  };
  static int onReply(sd_bus_message* reply, void* userdata);
  static int onSignal(sd_bus_message* signal, void* userdata);

  // Calls member on the context's interface (or the daemon's, without a context path).
  void call(const char* path, const char* interface, const char* member,
            const std::function<int(sd_bus_message*)>& append, std::function<void(sd_bus_message*)> onReplied,
            std::chrono::milliseconds timeout);
  void contextCall(const char* member);
  void fail(const std::string& why);

  Events events_;
  // Who serves the input context, and the interface that makes it: the method
  // itself, or the portal that relays it.
  const char* service_;
  const char* creator_;
  // Declared before the bus, so the bus (and with it every slot that points
  // into this list) goes first.
  std::list<pendingCall> pending_;
  struct busDeleter {
    void operator()(sd_bus* bus) const;
  };
  struct slotDeleter {
    void operator()(sd_bus_slot* slot) const;
  };
  std::unique_ptr<sd_bus, busDeleter> bus_;
  std::unique_ptr<sd_bus_slot, slotDeleter> signals_;
  std::string path_;
  bool creating_ = false;
  bool lost_ = false;
};

}  // namespace tarnwick::ime
