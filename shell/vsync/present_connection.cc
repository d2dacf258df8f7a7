/*
 * Keeps a private xcb connection that asks for vblank events and tracks the monitors and the
 * window's centre. Open connects, then sets up Present and RandR; either may be absent, which
 * leaves its flag false. NotifyVblank records a serial in asked_, and Dispatch matches completions
 * against it before calling onVblank. Dispatch merely marks monitors or centre stale; Monitors and
 * WindowRefreshRate read them again when next called. Those round trips can leave events in xcb's
 * queue, which is why HasQueuedEvents has to be asked before the loop sleeps.
 */
#include "shell/vsync/present_connection.h"

#include <xcb/present.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace tarnwick::vsync {
namespace {

template <class T>
using owned = std::unique_ptr<T, PresentConnection::freeBlock>;

// The lowest seven bits of response_type name the event; the top bit marks one sent by a client.
constexpr uint8_t kEventCodeMask = 0x7f;

}  // namespace

void PresentConnection::freeBlock::operator()(void* block) const {
  std::free(block);  // NOLINT(cppcoreguidelines-no-malloc): xcb's blocks come from malloc
}

Expected<std::unique_ptr<PresentConnection>> PresentConnection::Open(const std::string& displayName, uint32_t window) {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
  // xcb_connect returns an object even when it fails, so the error has to be asked for and the
  // object still disconnected.
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return Fail("cannot connect to the X server of display " + displayName);
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // For display ":0.1" screenNumber is 1 and the iterator steps once; rem reaches 0 when the setup
  // has no such screen.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return Fail("the X server of display " + displayName + " has no screen " + std::to_string(screenNumber));
  }
  auto opened = std::make_unique<PresentConnection>(connection, window, screens.data->root);
  opened->setUpPresent();
  opened->setUpRandR();
  // Moves of the window, seen by this connection without touching what GLFW selected on its own.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection);
  return opened;
}

// The shift leaves 4096 serials before the next process id's range: id 1000 starts at 4096000, and
// its first request carries 4096001. Bits beyond 32 are dropped.
PresentConnection::PresentConnection(xcb_connection_t* connection, uint32_t window, uint32_t root)
    : connection_(connection), window_(window), root_(root), serial_(static_cast<uint32_t>(::getpid()) << 12) {}

PresentConnection::~PresentConnection() {
  pending_.reset();
  xcb_disconnect(connection_);
}

int PresentConnection::Descriptor() const {
  return xcb_get_file_descriptor(connection_);
}

bool PresentConnection::Connected() const {
  return xcb_connection_has_error(connection_) == 0;
}

void PresentConnection::setUpPresent() {
  // This block is cached by the connection and must not be freed, unlike the replies held in
  // owned.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_present_id);
  if (extension == nullptr || extension->present == 0) return;
  owned<xcb_present_query_version_reply_t> version(xcb_present_query_version_reply(
      connection_, xcb_present_query_version(connection_, XCB_PRESENT_MAJOR_VERSION, XCB_PRESENT_MINOR_VERSION),
      nullptr));
  if (!version) return;
  presentOpcode_ = extension->major_opcode;
  presentEvent_ = xcb_generate_id(connection_);
  // The checked request waits for the server's verdict, so a refused selection, such as one for a
  // bad window id, leaves present_ false before Open returns.
  owned<xcb_generic_error_t> refused(xcb_request_check(
      connection_,
      xcb_present_select_input_checked(connection_, presentEvent_, window_, XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY)));
  present_ = !refused;
}

void PresentConnection::setUpRandR() {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_randr_id);
  if (extension == nullptr || extension->present == 0) return;
  // GetScreenResourcesCurrent came with 1.3.
  owned<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 3), nullptr));
  if (!version || (version->major_version == 1 && version->minor_version < 3)) return;
  randr_ = true;
  randrEventBase_ = extension->first_event;
  xcb_randr_select_input(
      connection_, root_,
      XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
}

void PresentConnection::NotifyVblank(uint64_t targetMsc) {
  if (!present_) return;
  // Divisor 1 and remainder 0 ask for the next vblank, whatever its number.
  if (targetMsc != 0) {
    xcb_present_notify_msc(connection_, window_, ++serial_, targetMsc, 0, 0);
  } else {
    xcb_present_notify_msc(connection_, window_, ++serial_, 0, 1, 0);
  }
  asked_.push_back(serial_);
  // Requests the server never answered (a window that went away) are not kept for ever.
  constexpr size_t kMostOutstanding = 8;
  // A ninth unanswered request pushes out the oldest serial; should its completion still come,
  // Dispatch finds no match and ignores it.
  if (asked_.size() > kMostOutstanding) asked_.pop_front();
  // xcb buffers requests; without the flush this one could stay unsent while the loop sleeps
  // waiting for its answer.
  xcb_flush(connection_);
}

// Looks at xcb's queue without reading the socket; while pending_ is held, further calls answer
// true and take nothing more.
bool PresentConnection::HasQueuedEvents() {
  // Peeking takes the event off the queue; there is no way to look without taking, so a
  // taken one is not lost: Dispatch is always run right after a true answer here.
  if (!pending_) pending_.reset(xcb_poll_for_queued_event(connection_));
  return pending_ != nullptr;
}

void PresentConnection::Dispatch(const std::function<void(uint64_t ustMicros, uint64_t msc)>& onVblank) {
  while (true) {
    // The held event goes first, so events keep their order of arrival; moving it out empties
    // pending_, and later rounds poll the connection, which reads the socket too.
    owned<xcb_generic_event_t> event =
        pending_ ? std::move(pending_) : owned<xcb_generic_event_t>(xcb_poll_for_event(connection_));
    if (!event) return;
    const uint8_t code = event->response_type & kEventCodeMask;
    if (code == 0) {
      // An error: one of a Present request means Present does not serve this window.
      const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event.get());
      if (error->major_code == presentOpcode_) {
        present_ = false;
        // Makes the next TakeChanged return true, which is how Vsync learns to fall back to its
        // timer.
        changed_ = true;
      }
    } else if (code == XCB_GE_GENERIC) {
      const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event.get());
      if (present_ && generic->extension == presentOpcode_ &&
          generic->event_type == XCB_PRESENT_EVENT_COMPLETE_NOTIFY) {
        const auto* complete = reinterpret_cast<const xcb_present_complete_notify_event_t*>(event.get());
        // Every client that listens on the window hears every completion there:
        // only the answers to requests of ours count.
        const auto ours = std::find(asked_.begin(), asked_.end(), complete->serial);
        if (complete->kind == XCB_PRESENT_COMPLETE_KIND_NOTIFY_MSC && complete->window == window_ &&
            ours != asked_.end()) {
          // Erased before the callback: onVblank may lead back to NotifyVblank, whose push_back
          // invalidates the iterator.
          asked_.erase(ours);
          onVblank(complete->ust, complete->msc);
        }
      }
    } else if (code == XCB_CONFIGURE_NOTIFY) {
      // Only flagged here, so a burst of moves during a drag costs one re-read, when
      // WindowRefreshRate is next called.
      centreStale_ = true;
      changed_ = true;
    } else if (randr_ && (code == randrEventBase_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                          code == randrEventBase_ + XCB_RANDR_NOTIFY)) {
      monitorsStale_ = true;
      changed_ = true;
    }
  }
}

// Sends requests in batches: first the CRTC queries, then, as each CRTC reply is read, the query
// for its first output, whose replies are collected last. A failed resources reply leaves the list
// empty until RandR's next notification.
void PresentConnection::readMonitors() {
  monitorsStale_ = false;
  monitors_.clear();
  if (!randr_) return;
  owned<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
      connection_, xcb_randr_get_screen_resources_current(connection_, root_), nullptr));
  if (!resources) return;
  // The mode and CRTC arrays point into the resources reply, so it has to outlive the loops that
  // read them.
  const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
  const int modeCount = xcb_randr_get_screen_resources_current_modes_length(resources.get());
  const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
  const int crtcCount = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
  // All the CRTCs are asked at once: one round trip, not one per monitor.
  std::vector<xcb_randr_get_crtc_info_cookie_t> cookies;
  cookies.reserve(static_cast<size_t>(crtcCount));
  for (int i = 0; i < crtcCount; ++i) {
    cookies.push_back(xcb_randr_get_crtc_info(connection_, crtcs[i], resources->config_timestamp));
  }
  struct shown {
    Monitor monitor;
    xcb_randr_get_output_info_cookie_t output{};
    bool hasOutput = false;
  };
  std::vector<shown> found;
  for (int i = 0; i < crtcCount; ++i) {
    owned<xcb_randr_get_crtc_info_reply_t> crtc(
        xcb_randr_get_crtc_info_reply(connection_, cookies[static_cast<size_t>(i)], nullptr));
    // A CRTC that is switched off shows no mode and is no monitor; one whose query failed is left
    // out as well.
    if (!crtc || crtc->mode == XCB_NONE || crtc->width == 0 || crtc->height == 0) continue;
    shown entry;
    entry.monitor = Monitor{crtcs[i], crtc->x, crtc->y, crtc->width, crtc->height, 0, 0};
    // A CRTC names its mode by id, and the timings sit in the resources' mode list; with no match
    // the rate stays 0, unknown.
    for (int m = 0; m < modeCount; ++m) {
      if (modes[m].id == crtc->mode) {
        entry.monitor.refreshRate =
            RefreshRate(modes[m].dot_clock, modes[m].htotal, modes[m].vtotal, modes[m].mode_flags);
      }
    }
    if (xcb_randr_get_crtc_info_outputs_length(crtc.get()) > 0) {
      entry.output = xcb_randr_get_output_info(connection_, xcb_randr_get_crtc_info_outputs(crtc.get())[0],
                                               resources->config_timestamp);
      entry.hasOutput = true;
    }
    found.push_back(entry);
  }
  for (shown& entry : found) {
    if (entry.hasOutput) {
      owned<xcb_randr_get_output_info_reply_t> output(
          xcb_randr_get_output_info_reply(connection_, entry.output, nullptr));
      if (output) entry.monitor.widthMM = output->mm_width;
    }
    monitors_.push_back(entry.monitor);
  }
}

void PresentConnection::readWindowCentre() {
  centreStale_ = false;
  const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(connection_, window_);
  // The window's own origin is translated to root coordinates, because the position in the
  // geometry reply is relative to the parent, which may be a window manager's frame. Both requests
  // go out before either reply is awaited.
  const xcb_translate_coordinates_cookie_t placeCookie = xcb_translate_coordinates(connection_, window_, root_, 0, 0);
  owned<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection_, geometryCookie, nullptr));
  owned<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(connection_, placeCookie, nullptr));
  // On failure the previous centre stays in use.
  if (!geometry || !place) return;
  // A window 800 wide at root x 1920 has its centre at 1920 + 400 = 2320.
  centreX_ = place->dst_x + geometry->width / 2;
  centreY_ = place->dst_y + geometry->height / 2;
}

const std::vector<Monitor>& PresentConnection::Monitors() {
  if (monitorsStale_) readMonitors();
  return monitors_;
}

double PresentConnection::WindowRefreshRate() {
  const std::vector<Monitor>& monitors = Monitors();
  if (centreStale_) readWindowCentre();
  const Monitor* under = MonitorAt(monitors, centreX_, centreY_);
  // A window off every monitor is paced by the first, as the server's fake vblanks would be.
  if (under == nullptr && !monitors.empty()) under = &monitors.front();
  // With no monitors, or an unknown rate, the 0 becomes 60 Hz in FramePeriodNanos.
  return under != nullptr ? under->refreshRate : 0;
}

bool PresentConnection::TakeChanged() {
  // A connection that broke is a change for good.
  const bool changed = changed_ || !Connected();
  changed_ = false;
  return changed;
}

}  // namespace tarnwick::vsync
