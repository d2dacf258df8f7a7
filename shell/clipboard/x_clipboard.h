// The clipboard on an X connection of the shell's own (xcb), served from the
// main loop's wait.
//
// Why not GLFW's: its read blocks until the owner answers, for ever if it never
// does, and reassembles incremental (INCR) transfers in quadratic time; its
// answer to a paste goes out through Xlib, which ends the process when the
// pasting window has gone; and it reads STRING as if it were UTF-8. Here every
// request to another client is one that cannot fail fatally (xcb reports errors
// as events, which are dropped), every read is answered later from the main
// loop and given up after two seconds without progress, INCR goes both ways in
// linear time, and STRING is ISO 8859-1 as the ICCCM says.
//
// What it serves of its own text: UTF8_STRING, STRING (Latin-1, "?" for what
// Latin-1 lacks), TEXT, text/plain;charset=utf-8, TARGETS, TIMESTAMP and
// MULTIPLE; text larger than one request goes out incrementally.
//
// Thread rules: everything on the main thread. The main loop waits on
// FileDescriptor, calls Dispatch when it is readable, when HasQueuedEvents says
// so or when NextDeadline has come.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/clipboard/clipboard.h"
#include "shell/plugin/errors.h"

namespace tarnwick::clipboard {

// A read under way.
struct clipboardRead {
  std::vector<ReadDone> waiting;
  xcb_window_t owner = XCB_NONE;
  xcb_atom_t target = XCB_NONE;
  bool incremental = false;
  std::string bytes;
  xcb_atom_t type = XCB_NONE;
  std::chrono::steady_clock::time_point deadline;
};

// An answer to another client's paste that goes out in pieces.
struct pieceTransfer {
  xcb_window_t requestor = XCB_NONE;
  xcb_atom_t property = XCB_NONE;
  xcb_atom_t type = XCB_NONE;
  std::shared_ptr<const std::string> data;
  size_t offset = 0;
  // The empty piece that ends it has gone out.
  bool finished = false;
  std::chrono::steady_clock::time_point deadline;
};

class XClipboard : public Clipboard {
 public:
  using clock = std::chrono::steady_clock;

  // How long a read or an incremental answer may go without progress before it is given up.
  static constexpr std::chrono::milliseconds patience = std::chrono::seconds(2);

  // Connects to displayName (null: $DISPLAY, as GLFW does) and makes the window
  // that owns our text and receives what others send.
  [[nodiscard]] static Expected<std::unique_ptr<XClipboard>> Open(const char* displayName);
  ~XClipboard() override;
  XClipboard(const XClipboard&) = delete;
  XClipboard& operator=(const XClipboard&) = delete;

  void SetText(std::string text) override;
  void ReadText(ReadDone done) override;

  // The connection's descriptor, for the main loop's wait.
  int FileDescriptor() const;
  // True when events wait in the connection's own queue, where the descriptor
  // does not show them (read there while a reply was awaited).
  bool HasQueuedEvents();
  // Handles every event there is, then gives up the reads and answers whose
  // time has run out.
  void Dispatch();
  // When Dispatch must run even if nothing arrives; none while nothing is under way.
  std::optional<clock::time_point> NextDeadline() const;
  // True once the server has closed the connection: nothing more comes from it.
  bool LostConnection() const { return lostConnection_; }

  // Hands the text we own to the clipboard manager, if one runs, so that it
  // outlives the application; waits at most bound for the manager to say it
  // has it. At the end of the run.
  void HandOver(std::chrono::milliseconds bound);

  struct atoms;
  struct opened;  // only Open makes one
  XClipboard(opened, xcb_connection_t* connection, xcb_window_t window, std::unique_ptr<atoms> atoms);

 private:
  using eventPtr = std::unique_ptr<xcb_generic_event_t, void (*)(void*)>;
  // A converted answer: the property's type, format and items.
  struct answer {
    xcb_atom_t type = XCB_NONE;
    uint8_t format = 8;
    std::string bytes;  // for format 32, the 32-bit items in host order
  };

  eventPtr nextEvent();
  void handle(const xcb_generic_event_t& event);
  void onSelectionRequest(const xcb_selection_request_event_t& request);
  void onSelectionNotify(const xcb_selection_notify_event_t& notify);
  void onPropertyNotify(const xcb_property_notify_event_t& notify);
  void onSelectionClear(const xcb_selection_clear_event_t& clear);
  void onDestroyNotify(const xcb_destroy_notify_event_t& destroyed);
  void onError(const xcb_generic_error_t& error);

  // The answer for target, or none when we do not offer it.
  std::optional<answer> convert(xcb_atom_t target) const;
  // Writes the answer to the requestor's property, in pieces when it is large.
  void write(xcb_window_t requestor, xcb_atom_t property, answer converted);
  // Converts every pair of a MULTIPLE request; false when its pairs cannot be read.
  bool answerMultiple(xcb_window_t requestor, xcb_atom_t property);
  void sendNextPiece(pieceTransfer& sending);
  void dropTransfersTo(xcb_window_t requestor);
  // Stops the events we asked of another client's window, unless something still needs them.
  void releaseWindow(xcb_window_t window);

  void convertSelection(xcb_atom_t target);
  // Takes the property the owner wrote (and so deletes it); none when it cannot be read.
  std::optional<answer> takeProperty();
  void finishRead(const std::optional<std::string>& text);
  void failRead(const std::string& why);
  std::string decode(xcb_atom_t type, const std::string& bytes) const;

  // The server's time now, from a property change on our window.
  xcb_timestamp_t serverTime();
  xcb_window_t selectionOwner(xcb_atom_t selection);

  xcb_connection_t* connection_;
  xcb_window_t window_;
  std::unique_ptr<atoms> atoms_;
  // The largest piece of an answer written in one request.
  size_t pieceBytes_;
  // Events read while waiting for a reply, handled before anything newer.
  std::deque<eventPtr> queued_;

  // Our text while we own the clipboard.
  std::shared_ptr<const std::string> text_;
  xcb_timestamp_t ownedSince_ = XCB_CURRENT_TIME;
  std::vector<pieceTransfer> transfers_;
  std::optional<clipboardRead> read_;
  // True from the request to the clipboard manager until its answer.
  bool savingToManager_ = false;
  bool lostConnection_ = false;
};

}  // namespace tarnwick::clipboard
