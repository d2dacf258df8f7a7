#include "shell/accessibility/at_status.h"

#include <utility>


namespace tarnwick::accessibility {
namespace {

bool property(GDBusProxy* proxy, const char* name) {
  GVariant* value = g_dbus_proxy_get_cached_property(proxy, name);
  if (value == nullptr) return false;
  const bool set = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  return set;
}

}  // namespace

AtStatus::AtStatus(std::function<void(bool present)> onChange,
                   std::function<void(const std::string& why)> onUnavailable)
    : onChange_(std::move(onChange)), onUnavailable_(std::move(onUnavailable)), cancellable_(g_cancellable_new()) {
  // Asynchronous, so that start-up never waits for the bus launcher.
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_NONE, nullptr, "org.a11y.Bus", "/org/a11y/bus",
                           "org.a11y.Status", cancellable_, &AtStatus::proxyReady, this);
}

AtStatus::~AtStatus() {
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
  if (known_ == static_cast<int>(present)) return;
  known_ = static_cast<int>(present);
  onChange_(present);
}

}  // namespace tarnwick::accessibility
