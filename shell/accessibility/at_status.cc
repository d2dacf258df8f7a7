/*
 * Gets a proxy for org.a11y.Status, reduces two of its properties to one yes-or-no answer and
 * reports that through callbacks. The constructor only starts the request; proxyReady takes the
 * finished proxy, connects the change signal and makes the first reading, and later signals lead
 * back to the same read(). The destructor stops whatever is still pending.
 */
#include "shell/accessibility/at_status.h"

#include <utility>

namespace tarnwick::accessibility {
namespace {

// Looks in the proxy's local cache, so there is no bus round trip. A property that is absent or
// not a boolean counts as false.
bool property(GDBusProxy* proxy, const char* name) {
  GVariant* value = g_dbus_proxy_get_cached_property(proxy, name);
  if (value == nullptr) return false;
  const bool set = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  return set;
}

// The session bus of the environment, or the per-user bus in the runtime directory.
bool sessionBusNamed() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  gchar* path = g_build_filename(runtime, "bus", nullptr);
  const bool there = g_file_test(path, G_FILE_TEST_EXISTS) != FALSE;
  g_free(path);
  return there;
}

}  // namespace

AtStatus::AtStatus(std::function<void(bool present)> onChange,
                   std::function<void(const std::string& why)> onUnavailable)
    : onChange_(std::move(onChange)), onUnavailable_(std::move(onUnavailable)), cancellable_(g_cancellable_new()) {
  // The report waits for an idle turn, so onUnavailable never runs inside the constructor.
  if (!sessionBusNamed()) {
    // GLib would otherwise try to start a session bus of its own (dbus-launch) for the asking.
    unavailableIdle_ = g_idle_add_once(
        [](gpointer self) {
          auto* status = static_cast<AtStatus*>(self);
          // Cleared first, so that the destructor does not remove a source that has already fired.
          status->unavailableIdle_ = 0;
          status->onUnavailable_("no session bus is named");
        },
        this);
    return;
  }
  // Asynchronous, so that start-up never waits for the bus launcher.
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_NONE, nullptr, "org.a11y.Bus", "/org/a11y/bus",
                           "org.a11y.Status", cancellable_, &AtStatus::proxyReady, this);
}

AtStatus::~AtStatus() {
  if (unavailableIdle_ != 0) g_source_remove(unavailableIdle_);
  // A pending request still completes after this, with G_IO_ERROR_CANCELLED; proxyReady then
  // leaves its self pointer alone.
  g_cancellable_cancel(cancellable_);
  if (proxy_ != nullptr) {
    g_signal_handlers_disconnect_by_data(proxy_, this);
    g_object_unref(proxy_);
  }
  g_object_unref(cancellable_);
}

void AtStatus::proxyReady(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
  if (proxy == nullptr) {
    // A cancelled watch belongs to an object that is gone already.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) != FALSE;
    const std::string why = error->message != nullptr ? error->message : "";
    g_error_free(error);
    if (!cancelled) static_cast<AtStatus*>(self)->onUnavailable_(why);
    return;
  }
  auto* status = static_cast<AtStatus*>(self);
  status->proxy_ = proxy;
  g_signal_connect(proxy, "g-properties-changed", G_CALLBACK(&AtStatus::propertiesChanged), status);
  status->read();
}

void AtStatus::propertiesChanged(GDBusProxy*, GVariant*, GStrv, gpointer self) {
  static_cast<AtStatus*>(self)->read();
}

void AtStatus::read() {
  const bool present = property(proxy_, "IsEnabled") || property(proxy_, "ScreenReaderEnabled");
  // The initial -1 equals neither 0 nor 1, so a first reading of false is reported too.
  if (known_ == static_cast<int>(present)) return;
  known_ = static_cast<int>(present);
  onChange_(present);
}

}  // namespace tarnwick::accessibility
