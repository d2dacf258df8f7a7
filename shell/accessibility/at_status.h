// Whether an assistive technology is present: the accessibility bus's
// org.a11y.Status properties IsEnabled and ScreenReaderEnabled on the session
// bus, read once and watched for changes.
//
// Thread rule: main thread; the callbacks come from GLib's default main
// context, which the main loop pumps.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

namespace tarnwick::accessibility {

class AtStatus {
 public:
  // onChange gets true while either property is true; it is called once the
  // first reading is in and again on every change of the answer. Without a
  // session bus it is never called, and onUnavailable is, once, with the reason.
  AtStatus(std::function<void(bool present)> onChange, std::function<void(const std::string& why)> onUnavailable);
  ~AtStatus();
  AtStatus(const AtStatus&) = delete;
  AtStatus& operator=(const AtStatus&) = delete;

 private:
  static void proxyReady(GObject* source, GAsyncResult* result, gpointer self);
  static void propertiesChanged(GDBusProxy* proxy, GVariant* changed, GStrv invalidated, gpointer self);
  void read();

  std::function<void(bool)> onChange_;
  std::function<void(const std::string&)> onUnavailable_;
  GCancellable* cancellable_;
  GDBusProxy* proxy_ = nullptr;
  int known_ = -1;  // -1 before the first reading
  guint unavailableIdle_ = 0;
};

}  // namespace tarnwick::accessibility
