/*
 * Follows the server's keyboard over an xcb connection of its own and gives the layout for the
 * group now in effect. Connect sets up XKB, selects keymap events and reads a first keymap and
 * state. CurrentLayout asks for the state on each call, then looks for keymap events queued ahead
 * of the reply, rereads the keymap if there are some, and rebuilds the layout only when the keymap
 * or the group has changed. After a failure it keeps returning the last layout without asking
 * again.
 */
#include "shell/internal/xkb_keyboard.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
// The XKB protocol header is C and names a field "explicit", a C++ keyword.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#include <xkbcommon/xkbcommon-x11.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "shell/internal/glfw_binding.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"

namespace tarnwick::internal::xkbkeyboard {

// What Connect gathers before a keyboard exists; the owning pointer releases the xcb connection on
// each early return.
struct XkbKeyboard::connection {
  std::unique_ptr<xcb_connection_t, freeConnection> connection;
  int32_t device;
  uint8_t firstEvent;
};

namespace {

// xcb's replies and events are malloc'ed.
struct freeMalloced {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using malloced = std::unique_ptr<T, freeMalloced>;

// Every change to the keymap: a new keyboard (setxkbmap) or a changed map (xmodmap, xkbcomp).
constexpr uint16_t keymapEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
// Passed both as the parts affected and as the parts wanted, which switches reporting on for all
// of them.
constexpr uint16_t allMapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                 XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                 XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_KEY_BEHAVIORS |
                                 XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;

// A checked request followed by xcb_request_check waits for the server's verdict, so a refusal is
// known before Connect goes on. The empty Error returned on success tests false.
Error selectKeymapEvents(xcb_connection_t* connection, int32_t device) {
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  xcb_void_cookie_t cookie =
      xcb_xkb_select_events_aux_checked(connection, static_cast<xcb_xkb_device_spec_t>(device), keymapEvents, 0,
                                        keymapEvents, allMapParts, allMapParts, &details);
  if (malloced<xcb_generic_error_t> error{xcb_request_check(connection, cookie)}) {
    return Error("the X server refused to report keymap changes (X error " + std::to_string(error->error_code) + ")");
  }
  return {};
}

}  // namespace

Expected<std::unique_ptr<XkbKeyboard>> XkbKeyboard::Connect() {
  assertMainThread();
  Display* display = glfw::Call(glfwGetX11Display);
  if (display == nullptr) return Fail("no X display for the keyboard");
  const std::string name = DisplayString(display);
  connection made{std::unique_ptr<xcb_connection_t, freeConnection>(xcb_connect(name.c_str(), nullptr)), -1, 0};
  xcb_connection_t* c = made.connection.get();
  // xcb_connect gives an object even when it fails, so the failure shows only here, and the object
  // must still be released.
  if (xcb_connection_has_error(c) != 0) return Fail("cannot connect to the X display " + log::Foreign(name));
  if (xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &made.firstEvent,
                                  nullptr) != 1) {
    return Fail("the X server has no usable XKB extension");
  }
  made.device = xkb_x11_get_core_keyboard_device_id(c);
  if (made.device == -1) return Fail("the X server names no core keyboard");
  // Selected before the keymap is read, so that no change falls between the two.
  if (Error error = selectKeymapEvents(c, made.device)) return Fail(error);
  auto keyboard = std::make_unique<XkbKeyboard>(std::move(made));
  if (Error error = keyboard->readKeymap()) return Fail(error);
  return keyboard;
}

XkbKeyboard::XkbKeyboard(connection made)
    : connection_(std::move(made.connection)),
      context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)),
      device_(made.device),
      firstEvent_(made.firstEvent) {}

// Builds the keymap and its state in locals and replaces the members only once both exist, so a
// failed reread leaves the previous pair in place.
Error XkbKeyboard::readKeymap() {
  // The constructor has no way to report a failed context, so it is caught here, on the read that
  // Connect makes.
  if (!context_) return Error("libxkbcommon cannot make a context");
  std::unique_ptr<xkb_keymap, freeKeymap> keymap(
      xkb_x11_keymap_new_from_device(context_.get(), connection_.get(), device_, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return Error("cannot read the keyboard's keymap from the X server");
  std::unique_ptr<xkb_state, freeState> state(xkb_x11_state_new_from_device(keymap.get(), connection_.get(), device_));
  if (!state) return Error("cannot read the keyboard's state from the X server");
  keymap_ = std::move(keymap);
  state_ = std::move(state);
  group_ = XKB_LAYOUT_INVALID;  // the layout is made anew for the new keymap
  return {};
}

// Events that came before the last reply: any keymap event means the keymap is read anew.
bool XkbKeyboard::takeInKeymapChanges() {
  bool changed = false;
  // Takes only what xcb has queued already, without reading the socket. The loop runs on after a
  // match, so that a burst of events costs a single reread.
  while (malloced<xcb_generic_event_t> event{xcb_poll_for_queued_event(connection_.get())}) {
    // The high bit marks an event sent by another client: with firstEvent_ at 85, both 85 and 213
    // (85 + 128) match.
    if ((event->response_type & 0x7f) != firstEvent_) continue;
    // Every XKB event has its own type in the byte after the event code.
    const uint8_t xkbType = event->pad0;
    changed |= xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY;
  }
  return changed;
}

const keyboardlayout::KeyboardLayout& XkbKeyboard::CurrentLayout() {
  assertMainThread();
  if (failed_) return layout_;
  xcb_connection_t* c = connection_.get();
  // The reply comes after every event the server made before it: the keymap
  // events are queued by the time it is here.
  xcb_generic_error_t* rawError = nullptr;
  malloced<xcb_xkb_get_state_reply_t> state{
      xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, static_cast<xcb_xkb_device_spec_t>(device_)), &rawError)};
  malloced<xcb_generic_error_t> error{rawError};
  // Null for a protocol error as well as for a broken connection; either is final, since failed_
  // makes later calls return at once.
  if (!state) {
    failed_ = true;
    log::Line("WARNING the keyboard's X connection failed; keys keep the layout last read");
    return layout_;
  }
  if (takeInKeymapChanges()) {
    if (Error failure = readKeymap()) {
      failed_ = true;
      log::Line("WARNING " + failure.Text() + "; keys keep the layout last read");
      return layout_;
    }
  }
  // The base and latched groups are signed in the reply and the locked one is not, hence the
  // casts: a base group of -1 is passed as 0xffffffff.
  xkb_state_update_mask(state_.get(), state->baseMods, state->latchedMods, state->lockedMods,
                        static_cast<xkb_layout_index_t>(state->baseGroup),
                        static_cast<xkb_layout_index_t>(state->latchedGroup), state->lockedGroup);
  const xkb_layout_index_t group = xkb_state_serialize_layout(state_.get(), XKB_STATE_LAYOUT_EFFECTIVE);
  // Group 0 followed by 0 keeps the layout, 0 followed by 1 rebuilds it. After a reread group_ is
  // XKB_LAYOUT_INVALID, so even an unchanged 0 rebuilds.
  if (group != group_) {
    layout_ = keyboardlayout::KeyboardLayout(keymap_.get(), state_.get());
    group_ = group;
  }
  return layout_;
}

}  // namespace tarnwick::internal::xkbkeyboard
