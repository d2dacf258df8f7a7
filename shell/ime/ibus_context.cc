/*
 * Talks to an input method over D-Bus without waiting for it. Connect opens the bus, Create asks
 * for an input context, and once path_ holds its path the other methods may send to it. Requests
 * go out through call, which keeps a pendingCall until the answer; Process drives sd-bus, which
 * hands answers to onReply and signals to onSignal, and these run the caller's functions. A
 * failure of the connection, or of building or sending a call, ends in fail, which sets lost_ for
 * good; after that no call is sent.
 */
#include "shell/ime/ibus_context.h"

#include <poll.h>
#include <time.h>

#include <fmt/format.h>
#include <cstdint>

#include <cstring>
#include <exception>
#include <iterator>
#include <string_view>
#include <utility>

#include "shell/internal/log.h"
#include "shell/internal/sd_bus.h"

namespace tarnwick::ime {
namespace {

using internal::sdbus::Bus;

constexpr const char* kService = "org.freedesktop.IBus";
constexpr const char* kPortalService = "org.freedesktop.portal.IBus";
constexpr const char* kPortalInterface = "org.freedesktop.IBus.Portal";
constexpr const char* kDaemonPath = "/org/freedesktop/IBus";
constexpr const char* kContextInterface = "org.freedesktop.IBus.InputContext";
constexpr uint32_t kCapPreeditText = 1U << 0;
constexpr uint32_t kCapFocus = 1U << 3;
constexpr uint32_t kCapSurroundingText = 1U << 5;
// Calls other than keys: a method that answers none of them in this long is gone.
constexpr std::chrono::milliseconds kCallTimeout{2000};
// Keys go on without the method's verdict after 100 ms; a later answer is dropped.
constexpr std::chrono::milliseconds kKeyCallTimeout{1000};

// The text of an IBusText variant: (s "IBusText", a{sv} attachments, s text, v attributes).
bool readText(sd_bus_message* message, std::string& text) {
  const char* name = nullptr;
  const char* value = nullptr;
  if (Bus().sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, "(sa{sv}sv)") <= 0) return false;
  if (Bus().sd_bus_message_enter_container(message, SD_BUS_TYPE_STRUCT, "sa{sv}sv") <= 0) return false;
  if (Bus().sd_bus_message_read(message, "s", &name) < 0) return false;
  if (Bus().sd_bus_message_skip(message, "a{sv}") < 0) return false;
  if (Bus().sd_bus_message_read(message, "s", &value) < 0) return false;
  // The attributes are skipped because sd-bus refuses to leave a container with unread items, and
  // callers read on behind the variant.
  if (Bus().sd_bus_message_skip(message, "v") < 0) return false;
  if (Bus().sd_bus_message_exit_container(message) < 0) return false;
  if (Bus().sd_bus_message_exit_container(message) < 0) return false;
  // value points into the message, so the text is copied; assigned last, it stays untouched when a
  // read fails.
  text = value;
  return true;
}

// The callbacks run inside sd-bus's C frames, which an exception must not cross.
template <class F>
void guarded(const char* what, const F& run) {
  try {
    run();
  } catch (const std::exception& e) {
    internal::log::Printf("recovered from panic in the input method's {}: {}", what, e.what());
    internal::log::StackTrace();
  } catch (...) {
    internal::log::Printf("recovered from panic in the input method's {}: unknown exception", what);
    internal::log::StackTrace();
  }
}

}  // namespace

struct IBusContext::connection {
  sd_bus* bus;
};

// Closing does not flush: messages still queued are dropped instead of blocking on the peer.
void IBusContext::busDeleter::operator()(sd_bus* bus) const {
  Bus().sd_bus_close_unref(bus);
}

// signals_ is declared after bus_, so the match is released while the bus still exists.
void IBusContext::slotDeleter::operator()(sd_bus_slot* slot) const {
  Bus().sd_bus_slot_unref(slot);
}

Expected<std::unique_ptr<IBusContext>> IBusContext::Connect(const Endpoint& endpoint, Events events) {
  if (internal::sdbus::Load() == nullptr) return Fail("libsystemd's sd-bus is missing");
  sd_bus* raw = nullptr;
  if (int r = Bus().sd_bus_new(&raw); r < 0) return Fail(fmt::format("making a bus: {}", std::strerror(-r)));
  // The context owns the bus from here, so the Fail below releases both. That failure comes back
  // as the result only; events.lost does not run.
  auto context = std::make_unique<IBusContext>(connection{raw}, endpoint.portal, std::move(events));
  // ibus-daemon's bus, like a message bus, wants Hello before anything else.
  int r = Bus().sd_bus_set_address(raw, endpoint.address.c_str());
  if (r >= 0) r = Bus().sd_bus_set_bus_client(raw, 1);
  if (r >= 0) r = Bus().sd_bus_start(raw);
  if (r < 0) return Fail(fmt::format("connecting to the input method's bus: {}", std::strerror(-r)));
  return context;
}

IBusContext::IBusContext(connection made, bool portal, Events events)
    : events_(std::move(events)),
      service_(portal ? kPortalService : kService),
      creator_(portal ? kPortalInterface : "org.freedesktop.IBus"),
      bus_(made.bus) {}

IBusContext::~IBusContext() = default;

void IBusContext::Create() {
  // creating_ is never cleared, so after a failed attempt a new IBusContext is needed.
  if (creating_ || lost_) return;
  creating_ = true;
  call(
      kDaemonPath, creator_, "CreateInputContext",
      [](sd_bus_message* m) { return Bus().sd_bus_message_append(m, "s", "tarnwick"); },
      [this](sd_bus_message* reply) {
        const char* path = nullptr;
        // A timeout also arrives as a method error, so a silent method ends here after
        // kCallTimeout.
        if (Bus().sd_bus_message_is_method_error(reply, nullptr) || Bus().sd_bus_message_read(reply, "o", &path) < 0) {
          fail("the input method made no input context");
          return;
        }
        sd_bus_slot* slot = nullptr;
        // The match is requested before any call to the context, so that signals those calls cause
        // are not missed. No sender is given: object path and interface select the signals.
        if (Bus().sd_bus_match_signal_async(
                bus_.get(), &slot, nullptr, path, kContextInterface, nullptr,
                [](sd_bus_message* m, void* u, sd_bus_error*) { return onSignal(m, u); }, nullptr, this) < 0) {
          fail("watching the input context's signals failed");
          return;
        }
        signals_.reset(slot);
        // path belongs to the reply and must be copied. Setting path_ turns Ready true, so it
        // waits until the match request has succeeded.
        path_ = path;
        call(
            path_.c_str(), kContextInterface, "SetCapabilities",
            [](sd_bus_message* m) {
              // The bits make 1 + 8 + 32 = 41.
              return Bus().sd_bus_message_append(m, "u", kCapPreeditText | kCapFocus | kCapSurroundingText);
            },
            nullptr, kCallTimeout);
        // SetCapabilities is already queued, so whatever ready sends follows it; its answer is not
        // awaited.
        if (events_.ready) events_.ready();
      },
      kCallTimeout);
}

void IBusContext::FocusIn() {
  contextCall("FocusIn");
}

void IBusContext::FocusOut() {
  contextCall("FocusOut");
}

void IBusContext::Reset(std::function<void()> answered) {
  if (!answered) {
    contextCall("Reset");
    return;
  }
  // Without a usable context, answered is dropped and never runs.
  if (!Ready() || lost_) return;
  call(
      path_.c_str(), kContextInterface, "Reset", nullptr,
      [answered = std::move(answered)](sd_bus_message*) { answered(); }, kCallTimeout);
}

void IBusContext::SetContentType(uint32_t purpose, uint32_t hints) {
  if (!Ready() || lost_) return;
  // A property with no method of its own: it is written through the properties interface.
  call(
      path_.c_str(), "org.freedesktop.DBus.Properties", "Set",
      [=](sd_bus_message* m) {
        return Bus().sd_bus_message_append(m, "ssv", kContextInterface, "ContentType", "(uu)", purpose, hints);
      },
      nullptr, kCallTimeout);
}

void IBusContext::SetCursorLocation(int x, int y, int width, int height) {
  if (!Ready() || lost_) return;
  call(
      path_.c_str(), kContextInterface, "SetCursorLocation",
      [=](sd_bus_message* m) { return Bus().sd_bus_message_append(m, "iiii", x, y, width, height); }, nullptr,
      kCallTimeout);
}

// The variadic arguments must follow the signatures exactly: name, 0 attachments, the text, then
// the inner variant with its name, 0 attachments and 0 attributes, and last cursor and anchor
// behind the outer variant. append runs before call returns, so it may capture by reference.
void IBusContext::SetSurroundingText(const std::string& utf8, uint32_t cursor, uint32_t anchor) {
  if (!Ready() || lost_) return;
  call(
      path_.c_str(), kContextInterface, "SetSurroundingText",
      [&](sd_bus_message* m) {
        // An IBusText without attachments or attributes.
        return Bus().sd_bus_message_append(m, "vuu", "(sa{sv}sv)", "IBusText", 0, utf8.c_str(), "(sa{sv}av)",
                                           "IBusAttrList", 0, 0, cursor, anchor);
      },
      nullptr, kCallTimeout);
}

void IBusContext::contextCall(const char* member) {
  if (!Ready() || lost_) return;
  call(path_.c_str(), kContextInterface, member, nullptr, nullptr, kCallTimeout);
}

void IBusContext::ProcessKeyEvent(uint32_t keyval, uint32_t keycode, uint32_t state,
                                  std::function<void(bool taken)> answer) {
  // answer is dropped here, so a caller that waits for it must check Ready first.
  if (!Ready() || lost_) return;
  call(
      path_.c_str(), kContextInterface, "ProcessKeyEvent",
      [=](sd_bus_message* m) { return Bus().sd_bus_message_append(m, "uuu", keyval, keycode, state); },
      [this, answer = std::move(answer)](sd_bus_message* reply) mutable {
        int taken = 0;
        // An error or timeout counts as not taken. A silent method can cost 1000 ms here and 2000
        // ms more for the ping, so answer(false) may come 3000 ms after the key.
        if (Bus().sd_bus_message_is_method_error(reply, nullptr) || Bus().sd_bus_message_read(reply, "b", &taken) < 0) {
          taken = 0;
        }
        if (taken != 0) {
          answer(true);
          return;
        }
        // A ping sent now comes back after whatever the method sent before it
        // read the ping: the text this key commits, where the answer came first.
        call(
            kDaemonPath, "org.freedesktop.DBus.Peer", "Ping", nullptr,
            [answer = std::move(answer)](sd_bus_message*) { answer(false); }, kCallTimeout);
      },
      kKeyCallTimeout);
}

// Builds one request, records it in pending_ and queues it with sd-bus. append may be empty for a
// call without arguments, onReplied for an answer nobody needs. A message that cannot even be
// built counts as loss of the connection.
void IBusContext::call(const char* path, const char* interface, const char* member,
                       const std::function<int(sd_bus_message*)>& append,
                       std::function<void(sd_bus_message*)> onReplied, std::chrono::milliseconds timeout) {
  if (lost_) return;
  sd_bus_message* raw = nullptr;
  int r = Bus().sd_bus_message_new_method_call(bus_.get(), &raw, service_, path, interface, member);
  if (r < 0) {
    fail(fmt::format("making the call {}: {}", member, std::strerror(-r)));
    return;
  }
  internal::sdbus::MessagePtr message(raw);
  r = Bus().sd_bus_message_set_auto_start(message.get(), 0);
  if (r >= 0 && append) r = append(message.get());
  if (r < 0) {
    fail(fmt::format("making the call {}: {}", member, std::strerror(-r)));
    return;
  }
  // sd-bus keeps this entry's address as userdata, so it must not move; a std::list holds it in
  // place while others come and go. self lets onReply erase it without a search.
  pendingCall& pending = pending_.emplace_back(pendingCall{this, {}, std::move(onReplied)});
  pending.self = std::prev(pending_.end());
  // With no slot asked for, sd-bus keeps the callback itself until the answer or the timeout,
  // given in microseconds: 2000 ms becomes 2,000,000.
  r = Bus().sd_bus_call_async(
      bus_.get(), nullptr, message.get(), [](sd_bus_message* m, void* u, sd_bus_error*) { return onReply(m, u); },
      &pending, static_cast<uint64_t>(std::chrono::microseconds(timeout).count()));
  if (r < 0) {
    // No callback will run for a call that was not sent, so its entry is removed here.
    pending_.erase(pending.self);
    fail(fmt::format("sending the call {}: {}", member, std::strerror(-r)));
  }
}

int IBusContext::onReply(sd_bus_message* reply, void* userdata) {
  auto* pending = static_cast<pendingCall*>(userdata);
  IBusContext& owner = *pending->owner;
  // The function is moved out before its entry is erased, so it outlives the entry and may add
  // calls to pending_ itself, as the key answer does with its ping.
  std::function<void(sd_bus_message*)> onReplied = std::move(pending->onReply);
  owner.pending_.erase(pending->self);
  if (onReplied) guarded("answer", [&] { onReplied(reply); });
  return 0;
}

int IBusContext::onSignal(sd_bus_message* signal, void* userdata) {
  auto& owner = *static_cast<IBusContext*>(userdata);
  const char* member = Bus().sd_bus_message_get_member(signal);
  if (member == nullptr) return 0;
  const std::string_view name = member;
  guarded("signal", [&] {
    std::string text;
    if (name == "CommitText") {
      if (readText(signal, text) && owner.events_.commit) owner.events_.commit(text);
    } else if (name == "UpdatePreeditText") {
      uint32_t cursor = 0;
      int visible = 0;
      // cursor and visible lie behind the text variant, so they can be read only after readText
      // has consumed it.
      if (readText(signal, text) && Bus().sd_bus_message_read(signal, "ub", &cursor, &visible) >= 0 &&
          owner.events_.preedit) {
        owner.events_.preedit(text, cursor, visible != 0);
      }
    } else if (name == "RequireSurroundingText") {
      if (owner.events_.surroundingTextRequired) owner.events_.surroundingTextRequired();
    } else if (name == "DeleteSurroundingText") {
      // offset is signed: -2 with count 2 means the two characters before the caret.
      int32_t offset = 0;
      uint32_t count = 0;
      if (Bus().sd_bus_message_read(signal, "iu", &offset, &count) >= 0 && owner.events_.deleteSurroundingText) {
        owner.events_.deleteSurroundingText(offset, count);
      }
    } else if (name == "ForwardKeyEvent") {
      uint32_t keyval = 0;
      uint32_t keycode = 0;
      uint32_t state = 0;
      if (Bus().sd_bus_message_read(signal, "uuu", &keyval, &keycode, &state) >= 0 && owner.events_.forwardKey) {
        owner.events_.forwardKey(keyval, keycode, state);
      }
    }
  });
  return 0;
}

int IBusContext::Fd() const {
  return Bus().sd_bus_get_fd(bus_.get());
}

short IBusContext::PollEvents() const {
  const int events = lost_ ? 0 : Bus().sd_bus_get_events(bus_.get());
  return static_cast<short>(events < 0 ? 0 : events);
}

std::optional<std::chrono::steady_clock::time_point> IBusContext::Deadline() const {
  uint64_t until = 0;
  // UINT64_MAX is sd-bus's way to say no deadline; any other value is an absolute time, not a span
  // from now.
  if (lost_ || Bus().sd_bus_get_timeout(bus_.get(), &until) < 0 || until == UINT64_MAX) return std::nullopt;
  // sd-bus counts on CLOCK_MONOTONIC, which is the steady clock's on Linux.
  return std::chrono::steady_clock::time_point(std::chrono::microseconds(until));
}

// Repeats until sd-bus has nothing left to do, as one sd_bus_process call handles at most one
// message. Callbacks run inside it, so they must neither destroy the context, whose lost_ is read
// afterwards, nor call Process: sd-bus refuses nested processing with an error, which would count
// as a loss.
void IBusContext::Process() {
  if (lost_) return;
  for (;;) {
    const int r = Bus().sd_bus_process(bus_.get(), nullptr);
    if (r < 0) {
      fail(fmt::format("the input method's bus failed: {}", std::strerror(-r)));
      return;
    }
    if (r == 0 || lost_) return;
  }
}

// lost_ is set before the event runs, so calls made from inside it do nothing and the event comes
// once. A failed send reports from within the method that made it, not only from Process.
void IBusContext::fail(const std::string& why) {
  if (lost_) return;
  lost_ = true;
  if (events_.lost) events_.lost(why);
}

}  // namespace tarnwick::ime
