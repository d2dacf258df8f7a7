// A Present client of the tests' own: records the X server's vblanks, so that
// a test can check the shell's frame starts against vblanks it did not report.
//
//   vblank_recorder SECONDS [WINDOW]
//
// Prints one line "ust msc" per vblank (ust in microseconds on the monotonic
// clock) for SECONDS, of the window with that X id (any client may ask Present
// about any window), or of a window of its own that is never mapped (Xvfb's
// vblanks reach it all the same). It asks for the next vblank as soon as it
// has read one, so it hears every vblank unless it is held up for a period.
#include <xcb/present.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct freeBlock {
  void operator()(void* block) const { std::free(block); }  // NOLINT(cppcoreguidelines-no-malloc): xcb's blocks
};

// Every client that listens on a window hears every completion there; its own
// requests carry this serial.
constexpr uint32_t kSerial = 0x7ec0'4d00;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: vblank_recorder SECONDS [WINDOW]\n");
    return 2;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::stod(argv[1]));
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    std::fprintf(stderr, "vblank_recorder: no X connection\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_window_t window = 0;
  if (argc == 3) {
    window = static_cast<xcb_window_t>(std::stoul(argv[2], nullptr, 0));
  } else {
    window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  }
  const xcb_query_extension_reply_t* present = xcb_get_extension_data(connection, &xcb_present_id);
  if (present == nullptr || present->present == 0) {
    std::fprintf(stderr, "vblank_recorder: no Present extension\n");
    return 1;
  }
  std::unique_ptr<xcb_present_query_version_reply_t, freeBlock> version(
      xcb_present_query_version_reply(connection, xcb_present_query_version(connection, 1, 2), nullptr));
  const xcb_present_event_t events = xcb_generate_id(connection);
  xcb_present_select_input(connection, events, window, XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
  xcb_present_notify_msc(connection, window, kSerial, 0, 1, 0);
  xcb_flush(connection);
  std::printf("ready\n");
  std::fflush(stdout);
  while (std::chrono::steady_clock::now() < until) {
    std::unique_ptr<xcb_generic_event_t, freeBlock> event(xcb_wait_for_event(connection));
    if (!event) return 1;
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC) continue;
    const auto* complete = reinterpret_cast<const xcb_present_complete_notify_event_t*>(event.get());
    if (complete->extension != present->major_opcode || complete->event_type != XCB_PRESENT_EVENT_COMPLETE_NOTIFY ||
        complete->serial != kSerial) {
      continue;
    }
    std::printf("%llu %llu\n", static_cast<unsigned long long>(complete->ust),
                static_cast<unsigned long long>(complete->msc));
    std::fflush(stdout);
    // Divisor 1, remainder 0: the next vblank, as the shell asks; a target by
    // number that the window has passed would complete at once, off any vblank.
    xcb_present_notify_msc(connection, window, kSerial, 0, 1, 0);
    xcb_flush(connection);
  }
  xcb_disconnect(connection);
  return 0;
}
