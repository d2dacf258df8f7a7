// libsystemd's sd-bus, opened at run time: the library and what it pulls in
// (gcrypt, lzma, zstd, lz4, cap) take a millisecond or two to load, which only
// the users of a bus (the settings portal's thread, an input method) pay, and
// only once they need it.
//
// Thread rule: Load may be called on any thread; the first call loads.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>

namespace tarnwick::internal::sdbus {

#define TARNWICK_SD_BUS_CALLS(X)    \
  X(sd_bus_call)                    \
  X(sd_bus_call_async)              \
  X(sd_bus_close_unref)             \
  X(sd_bus_get_events)              \
  X(sd_bus_get_fd)                  \
  X(sd_bus_get_timeout)             \
  X(sd_bus_match_signal_async)      \
  X(sd_bus_message_append)          \
  X(sd_bus_message_enter_container) \
  X(sd_bus_message_exit_container)  \
  X(sd_bus_message_get_member)      \
  X(sd_bus_message_is_method_error) \
  X(sd_bus_message_new_method_call) \
  X(sd_bus_message_peek_type)       \
  X(sd_bus_message_read)            \
  X(sd_bus_message_read_basic)      \
  X(sd_bus_message_set_auto_start)  \
  X(sd_bus_message_skip)            \
  X(sd_bus_message_unref)           \
  X(sd_bus_new)                     \
  X(sd_bus_open_user)               \
  X(sd_bus_process)                 \
  X(sd_bus_set_address)             \
  X(sd_bus_set_bus_client)          \
  X(sd_bus_slot_unref)              \
  X(sd_bus_start)

struct Calls {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is a function's name, declared and named here.
#define TARNWICK_SD_BUS_SLOT(name) decltype(&::name) name = nullptr;
  TARNWICK_SD_BUS_CALLS(TARNWICK_SD_BUS_SLOT)
#undef TARNWICK_SD_BUS_SLOT
};

// The bus calls; null when the library or one of its calls is missing. The
// library stays open for the process.
const Calls* Load();

// The loaded calls; only after Load has given them.
inline const Calls& Bus() {
  return *Load();
}

struct BusCloser {
  void operator()(sd_bus* bus) const { Bus().sd_bus_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;

struct MessageUnref {
  void operator()(sd_bus_message* message) const { Bus().sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { Bus().sd_bus_slot_unref(slot); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

}  // namespace tarnwick::internal::sdbus
