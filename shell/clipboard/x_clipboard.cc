#include "shell/clipboard/x_clipboard.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "shell/clipboard/text.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"

namespace tarnwick::clipboard {

struct XClipboard::atoms {
  xcb_atom_t clipboard = XCB_NONE;
  xcb_atom_t targets = XCB_NONE;
  xcb_atom_t timestamp = XCB_NONE;
  xcb_atom_t multiple = XCB_NONE;
  xcb_atom_t utf8String = XCB_NONE;
  xcb_atom_t text = XCB_NONE;
  xcb_atom_t textPlainUTF8 = XCB_NONE;
  xcb_atom_t incr = XCB_NONE;
  xcb_atom_t atomPair = XCB_NONE;
  xcb_atom_t clipboardManager = XCB_NONE;
  xcb_atom_t saveTargets = XCB_NONE;
  // Our window's properties: what an owner sends us, the clock tick, the targets to save.
  xcb_atom_t incoming = XCB_NONE;
  xcb_atom_t tick = XCB_NONE;
  xcb_atom_t toSave = XCB_NONE;
};

struct XClipboard::opened {
  explicit opened() = default;
};

namespace {

template <class Reply>
using replyPtr = std::unique_ptr<Reply, void (*)(void*)>;

template <class Reply>
replyPtr<Reply> owned(Reply* reply) {
  return replyPtr<Reply>(reply, std::free);
}

// Asks for all names at once, then collects the answers: one round trip.
bool internAtoms(xcb_connection_t* connection, const std::vector<std::pair<const char*, xcb_atom_t*>>& names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  for (const auto& [name, atom] : names) {
    cookies.push_back(xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name));
  }
  bool all = true;
  for (size_t i = 0; i < names.size(); ++i) {
    auto reply = owned(xcb_intern_atom_reply(connection, cookies[i], nullptr));
    if (!reply) {
      all = false;
      continue;
    }
    *names[i].second = reply->atom;
  }
  return all;
}

std::string hex(uint32_t id) {
  return fmt::format("0x{:x}", id);
}

constexpr int maxEventsPerDispatch = 256;

// The events a window of another client is watched for while we talk to it.
constexpr uint32_t watchedEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

}  // namespace

Expected<std::unique_ptr<XClipboard>> XClipboard::Open(const char* displayName) {
  internal::assertMainThread();
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(displayName, &screenNumber);
  if (int error = xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return Fail(fmt::format("cannot connect to the X server for the clipboard (xcb error {})", error));
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return Fail("the X server has no screen for the clipboard");
  }
  const xcb_window_t window = xcb_generate_id(connection);
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screens.data->root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  auto names = std::make_unique<atoms>();
  const bool interned = internAtoms(connection, {
                                                    {"CLIPBOARD", &names->clipboard},
                                                    {"TARGETS", &names->targets},
                                                    {"TIMESTAMP", &names->timestamp},
                                                    {"MULTIPLE", &names->multiple},
                                                    {"UTF8_STRING", &names->utf8String},
                                                    {"TEXT", &names->text},
                                                    {"text/plain;charset=utf-8", &names->textPlainUTF8},
                                                    {"INCR", &names->incr},
                                                    {"ATOM_PAIR", &names->atomPair},
                                                    {"CLIPBOARD_MANAGER", &names->clipboardManager},
                                                    {"SAVE_TARGETS", &names->saveTargets},
                                                    {"TARNWICK_CLIPBOARD", &names->incoming},
                                                    {"TARNWICK_TICK", &names->tick},
                                                    {"TARNWICK_SAVE_TARGETS", &names->toSave},
                                                });
  if (!interned) {
    xcb_disconnect(connection);
    return Fail("the X server did not name the clipboard's atoms");
  }
  return std::make_unique<XClipboard>(opened(), connection, window, std::move(names));
}

XClipboard::XClipboard(opened, xcb_connection_t* connection, xcb_window_t window, std::unique_ptr<atoms> atoms)
    : connection_(connection), window_(window), atoms_(std::move(atoms)) {
  // Without BIG-REQUESTS a request holds at most 256 KiB; leave room for the request's own header.
  const size_t maxRequestBytes = static_cast<size_t>(xcb_get_maximum_request_length(connection_)) * 4;
  pieceBytes_ = std::clamp<size_t>(maxRequestBytes - 1024, 4096, size_t{256} * 1024);
}

XClipboard::~XClipboard() {
  internal::assertMainThread();
  // A read still under way is dropped unanswered: its callers' answers then go out empty.
  xcb_disconnect(connection_);
}

int XClipboard::FileDescriptor() const {
  return xcb_get_file_descriptor(connection_);
}

// --- events

XClipboard::eventPtr XClipboard::nextEvent() {
  if (!queued_.empty()) {
    eventPtr event = std::move(queued_.front());
    queued_.pop_front();
    return event;
  }
  return eventPtr(xcb_poll_for_event(connection_), std::free);
}

bool XClipboard::HasQueuedEvents() {
  if (!queued_.empty()) return true;
  if (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_)) {
    queued_.emplace_back(event, std::free);
    return true;
  }
  return false;
}

void XClipboard::Dispatch() {
  internal::assertMainThread();
  // A bounded batch, so that a client flooding us with requests cannot hold the
  // main loop: what is left shows as queued events or on the descriptor next pass.
  for (int handled = 0; handled < maxEventsPerDispatch; ++handled) {
    eventPtr event = nextEvent();
    if (!event) break;
    handle(*event);
  }
  if (!lostConnection_ && xcb_connection_has_error(connection_) != 0) {
    lostConnection_ = true;
    internal::log::Line("clipboard: lost the connection to the X server");
    text_.reset();
    transfers_.clear();
    if (read_) finishRead(std::nullopt);
  }
  const clock::time_point now = clock::now();
  if (read_ && now >= read_->deadline) {
    failRead(read_->incremental ? fmt::format("stopped sending its text after {} bytes", read_->bytes.size())
                                : fmt::format("did not answer within {} s", patience.count() / 1000));
  }
  // An answer in pieces that its requestor stopped taking.
  std::vector<xcb_window_t> stalled;
  for (const pieceTransfer& sending : transfers_) {
    if (now >= sending.deadline) stalled.push_back(sending.requestor);
  }
  for (xcb_window_t requestor : stalled) dropTransfersTo(requestor);
  xcb_flush(connection_);
}

std::optional<XClipboard::clock::time_point> XClipboard::NextDeadline() const {
  std::optional<clock::time_point> next;
  if (read_) next = read_->deadline;
  for (const pieceTransfer& sending : transfers_) {
    if (!next || sending.deadline < *next) next = sending.deadline;
  }
  return next;
}

void XClipboard::handle(const xcb_generic_event_t& event) {
  // The top bit marks an event sent by another client; its kind is the same.
  switch (event.response_type & 0x7F) {
    case 0:
      onError(reinterpret_cast<const xcb_generic_error_t&>(event));
      break;
    case XCB_SELECTION_REQUEST:
      onSelectionRequest(reinterpret_cast<const xcb_selection_request_event_t&>(event));
      break;
    case XCB_SELECTION_NOTIFY:
      onSelectionNotify(reinterpret_cast<const xcb_selection_notify_event_t&>(event));
      break;
    case XCB_PROPERTY_NOTIFY:
      onPropertyNotify(reinterpret_cast<const xcb_property_notify_event_t&>(event));
      break;
    case XCB_SELECTION_CLEAR:
      onSelectionClear(reinterpret_cast<const xcb_selection_clear_event_t&>(event));
      break;
    case XCB_DESTROY_NOTIFY:
      onDestroyNotify(reinterpret_cast<const xcb_destroy_notify_event_t&>(event));
      break;
    default:
      break;
  }
}

void XClipboard::onError(const xcb_generic_error_t& error) {
  // What another client does with its windows is no failure of ours: a requestor
  // that has gone makes our answer fail, and its transfer ends there.
  if (error.error_code == XCB_WINDOW) dropTransfersTo(error.resource_id);
}

void XClipboard::onDestroyNotify(const xcb_destroy_notify_event_t& destroyed) {
  if (read_ && read_->owner == destroyed.window) {
    failRead("went away before it had sent its text");
    return;
  }
  dropTransfersTo(destroyed.window);
}

// --- our text, served to others

void XClipboard::SetText(std::string text) {
  internal::assertMainThread();
  text_ = std::make_shared<const std::string>(std::move(text));
  ownedSince_ = serverTime();
  xcb_set_selection_owner(connection_, window_, atoms_->clipboard, ownedSince_);
  xcb_flush(connection_);
}

void XClipboard::onSelectionClear(const xcb_selection_clear_event_t& clear) {
  // Another client took the clipboard: our text is no longer offered, though
  // answers already going out in pieces carry their own copy to the end.
  if (clear.selection == atoms_->clipboard && clear.owner == window_) text_.reset();
}

std::optional<XClipboard::answer> XClipboard::convert(xcb_atom_t target) const {
  if (!text_) return std::nullopt;
  const atoms& a = *atoms_;
  if (target == a.targets) {
    const std::array<xcb_atom_t, 7> offered = {a.targets,       a.timestamp, a.multiple,     a.utf8String,
                                               XCB_ATOM_STRING, a.text,      a.textPlainUTF8};
    answer list{XCB_ATOM_ATOM, 32, {}};
    list.bytes.assign(reinterpret_cast<const char*>(offered.data()), offered.size() * sizeof(xcb_atom_t));
    return list;
  }
  if (target == a.timestamp) {
    answer time{XCB_ATOM_INTEGER, 32, {}};
    time.bytes.assign(reinterpret_cast<const char*>(&ownedSince_), sizeof ownedSince_);
    return time;
  }
  if (target == a.utf8String || target == a.text) return answer{a.utf8String, 8, *text_};
  if (target == a.textPlainUTF8) return answer{a.textPlainUTF8, 8, *text_};
  if (target == XCB_ATOM_STRING) return answer{XCB_ATOM_STRING, 8, utf8ToLatin1(*text_)};
  return std::nullopt;
}

void XClipboard::onSelectionRequest(const xcb_selection_request_event_t& request) {
  // An event sent to window 0 or 1 goes to the window under the pointer or the
  // focus: a forged request naming them gets no answer at all.
  if (request.requestor == XCB_WINDOW_NONE || request.requestor == XCB_SEND_EVENT_DEST_ITEM_FOCUS) return;
  // A client from before the ICCCM names no property: the target's name serves.
  const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
  bool answered = false;
  if (request.selection == atoms_->clipboard && request.owner == window_ && text_) {
    if (request.target == atoms_->multiple) {
      answered = request.property != XCB_NONE && answerMultiple(request.requestor, property);
    } else if (auto converted = convert(request.target)) {
      write(request.requestor, property, std::move(*converted));
      answered = true;
    }
  }
  // Every request and reply here is unchecked: when the requestor has gone, the
  // server's error arrives as an event and is dropped, never ending the process.
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = answered ? property : XCB_NONE;
  std::array<char, 32> wire{};
  static_assert(sizeof notify <= wire.size());
  std::memcpy(wire.data(), &notify, sizeof notify);
  xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, wire.data());
  xcb_flush(connection_);
}

bool XClipboard::answerMultiple(xcb_window_t requestor, xcb_atom_t property) {
  auto reply = owned(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, requestor, property, atoms_->atomPair, 0, 0x1FFFFFFF), nullptr));
  if (!reply || reply->format != 32 || reply->type != atoms_->atomPair) return false;
  const auto count = static_cast<size_t>(xcb_get_property_value_length(reply.get())) / sizeof(xcb_atom_t);
  std::vector<xcb_atom_t> pairs(count - count % 2);
  std::memcpy(pairs.data(), xcb_get_property_value(reply.get()), pairs.size() * sizeof(xcb_atom_t));
  for (size_t i = 0; i < pairs.size(); i += 2) {
    auto converted = pairs[i + 1] != XCB_NONE && pairs[i] != atoms_->multiple ? convert(pairs[i]) : std::nullopt;
    if (converted) {
      write(requestor, pairs[i + 1], std::move(*converted));
    } else {
      pairs[i + 1] = XCB_NONE;  // refused, as the ICCCM says: its property replaced by None
    }
  }
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, atoms_->atomPair, 32,
                      static_cast<uint32_t>(pairs.size()), pairs.data());
  return true;
}

void XClipboard::write(xcb_window_t requestor, xcb_atom_t property, answer converted) {
  const size_t unit = converted.format / 8;
  if (converted.bytes.size() <= pieceBytes_ || converted.format != 8) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, converted.type, converted.format,
                        static_cast<uint32_t>(converted.bytes.size() / unit), converted.bytes.data());
    return;
  }
  // Too large for one request: announce the size under INCR, then send a piece
  // each time the requestor deletes the property it has read.
  xcb_change_window_attributes(connection_, requestor, XCB_CW_EVENT_MASK, &watchedEvents);
  const auto size = static_cast<uint32_t>(std::min<size_t>(converted.bytes.size(), UINT32_MAX));
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, atoms_->incr, 32, 1, &size);
  // A new transfer to the same property replaces the old one, which its requestor has given up.
  std::erase_if(transfers_, [&](const pieceTransfer& t) { return t.requestor == requestor && t.property == property; });
  transfers_.push_back(pieceTransfer{requestor, property, converted.type,
                                     std::make_shared<const std::string>(std::move(converted.bytes)), 0, false,
                                     clock::now() + patience});
}

void XClipboard::sendNextPiece(pieceTransfer& sending) {
  const size_t length = std::min(pieceBytes_, sending.data->size() - sending.offset);
  // The last piece is the empty one that tells the requestor it has all.
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, sending.requestor, sending.property, sending.type, 8,
                      static_cast<uint32_t>(length), sending.data->data() + sending.offset);
  sending.offset += length;
  sending.finished = length == 0;
  sending.deadline = clock::now() + patience;
}

void XClipboard::dropTransfersTo(xcb_window_t requestor) {
  const size_t before = transfers_.size();
  std::erase_if(transfers_, [&](const pieceTransfer& t) { return t.requestor == requestor; });
  if (transfers_.size() != before) releaseWindow(requestor);
}

void XClipboard::releaseWindow(xcb_window_t window) {
  if (window == window_) return;
  if (read_ && read_->owner == window) return;
  if (std::ranges::any_of(transfers_, [&](const pieceTransfer& t) { return t.requestor == window; })) return;
  const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
  xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &none);
}

void XClipboard::onPropertyNotify(const xcb_property_notify_event_t& notify) {
  if (notify.window == window_) {
    // The owner's next piece of an incremental answer.
    if (read_ && read_->incremental && notify.atom == atoms_->incoming && notify.state == XCB_PROPERTY_NEW_VALUE) {
      auto piece = takeProperty();
      if (!piece) {
        failRead("sent a piece that could not be read");
        return;
      }
      if (piece->bytes.empty()) {
        finishRead(decode(read_->type, read_->bytes));
        return;
      }
      read_->bytes += piece->bytes;
      read_->deadline = clock::now() + patience;
    }
    return;
  }
  if (notify.state != XCB_PROPERTY_DELETE) return;
  for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
    if (it->requestor != notify.window || it->property != notify.atom) continue;
    if (it->finished) {
      // Deleted after the empty piece: the requestor has it all.
      const xcb_window_t requestor = it->requestor;
      transfers_.erase(it);
      releaseWindow(requestor);
    } else {
      sendNextPiece(*it);
    }
    xcb_flush(connection_);
    return;
  }
}

// --- reading what another client owns

xcb_window_t XClipboard::selectionOwner(xcb_atom_t selection) {
  auto reply =
      owned(xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr));
  return reply ? reply->owner : XCB_NONE;
}

void XClipboard::ReadText(ReadDone done) {
  internal::assertMainThread();
  if (read_) {
    read_->waiting.push_back(std::move(done));
    return;
  }
  // Only a round trip to the server: who owns the clipboard.
  const xcb_window_t owner = lostConnection_ ? XCB_NONE : selectionOwner(atoms_->clipboard);
  if (owner == XCB_NONE) {
    done(std::string());
    return;
  }
  if (owner == window_) {
    done(text_ ? validUTF8(*text_) : std::string());
    return;
  }
  read_ = clipboardRead{};
  read_->waiting.push_back(std::move(done));
  read_->owner = owner;
  // Its going away ends the read at once rather than after the wait.
  xcb_change_window_attributes(connection_, owner, XCB_CW_EVENT_MASK, &watchedEvents);
  xcb_delete_property(connection_, window_, atoms_->incoming);
  convertSelection(atoms_->utf8String);
}

void XClipboard::convertSelection(xcb_atom_t target) {
  read_->target = target;
  read_->deadline = clock::now() + patience;
  xcb_convert_selection(connection_, window_, atoms_->clipboard, target, atoms_->incoming, XCB_CURRENT_TIME);
  xcb_flush(connection_);
}

void XClipboard::onSelectionNotify(const xcb_selection_notify_event_t& notify) {
  if (notify.requestor != window_) return;
  if (notify.selection == atoms_->clipboardManager) {
    savingToManager_ = false;
    return;
  }
  // An answer that comes after its read was given up finds no read, or one for another target.
  if (!read_ || read_->incremental || notify.selection != atoms_->clipboard || notify.target != read_->target) return;
  if (notify.property == XCB_NONE) {
    // An owner of the days before UTF-8 offers ISO 8859-1 only.
    if (read_->target == atoms_->utf8String) {
      convertSelection(XCB_ATOM_STRING);
    } else {
      finishRead(std::string());
    }
    return;
  }
  auto taken = takeProperty();
  if (!taken) {
    failRead("answered with a property that could not be read");
    return;
  }
  if (taken->type == atoms_->incr) {
    // Deleting the property (done as it was read) asks for the first piece.
    read_->incremental = true;
    read_->type = read_->target;
    read_->deadline = clock::now() + patience;
    if (taken->format == 32 && taken->bytes.size() >= 4) {
      uint32_t size = 0;
      std::memcpy(&size, taken->bytes.data(), sizeof size);
      // A size hint only: an owner may send more or less, and a hint is no reason to reserve gigabytes.
      read_->bytes.reserve(std::min<uint32_t>(size, 64U << 20));
    }
    xcb_flush(connection_);
    return;
  }
  finishRead(decode(taken->type, taken->bytes));
}

std::optional<XClipboard::answer> XClipboard::takeProperty() {
  auto reply = owned(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 1, window_, atoms_->incoming, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1FFFFFFF), nullptr));
  if (!reply) return std::nullopt;
  answer taken{reply->type, reply->format, {}};
  const int length = xcb_get_property_value_length(reply.get());
  if (length > 0) taken.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
  if (reply->type != atoms_->incr && reply->type != XCB_NONE && reply->format != 8) taken.bytes.clear();
  if (read_ && read_->incremental && reply->type != XCB_NONE) read_->type = reply->type;
  return taken;
}

std::string XClipboard::decode(xcb_atom_t type, const std::string& bytes) const {
  if (type == XCB_ATOM_STRING) return latin1ToUTF8(bytes);
  return validUTF8(bytes);
}

void XClipboard::finishRead(const std::optional<std::string>& text) {
  clipboardRead done = std::move(*read_);
  read_.reset();
  releaseWindow(done.owner);
  xcb_flush(connection_);
  for (const ReadDone& waiting : done.waiting) waiting(text);
}

void XClipboard::failRead(const std::string& why) {
  internal::log::Printf("clipboard: the clipboard's owner (window {}) {}; read as no text", hex(read_->owner), why);
  xcb_delete_property(connection_, window_, atoms_->incoming);
  finishRead(std::nullopt);
}

// --- the server's clock and the clipboard manager

xcb_timestamp_t XClipboard::serverTime() {
  // Appending nothing changes no property but still makes the server send a
  // PropertyNotify, stamped with its time.
  xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, atoms_->tick, XCB_ATOM_INTEGER, 32, 0, nullptr);
  xcb_flush(connection_);
  // Only the server answers here; other events that come first wait their turn.
  while (xcb_generic_event_t* raw = xcb_wait_for_event(connection_)) {
    eventPtr event(raw, std::free);
    if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
      const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(*event);
      if (notify.window == window_ && notify.atom == atoms_->tick) return notify.time;
    }
    queued_.push_back(std::move(event));
  }
  return XCB_CURRENT_TIME;
}

void XClipboard::HandOver(std::chrono::milliseconds bound) {
  internal::assertMainThread();
  if (!text_ || lostConnection_) return;
  if (selectionOwner(atoms_->clipboard) != window_) return;
  const xcb_window_t manager = selectionOwner(atoms_->clipboardManager);
  if (manager == XCB_NONE) return;
  // The targets worth keeping: the manager asks for each and serves them in our stead.
  const std::array<xcb_atom_t, 4> keep = {atoms_->utf8String, XCB_ATOM_STRING, atoms_->text, atoms_->textPlainUTF8};
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atoms_->toSave, XCB_ATOM_ATOM, 32, keep.size(),
                      keep.data());
  xcb_convert_selection(connection_, window_, atoms_->clipboardManager, atoms_->saveTargets, atoms_->toSave,
                        ownedSince_);
  xcb_flush(connection_);
  savingToManager_ = true;
  const clock::time_point end = clock::now() + bound;
  while (savingToManager_) {
    Dispatch();
    if (!savingToManager_ || lostConnection_) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - clock::now()).count();
    if (left <= 0) break;
    if (HasQueuedEvents()) continue;
    pollfd fd{FileDescriptor(), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
  if (savingToManager_) {
    savingToManager_ = false;
    internal::log::Printf("clipboard: the clipboard manager (window {}) did not take the copied text within {} ms",
                          hex(manager), bound.count());
  }
}

}  // namespace tarnwick::clipboard
