/*
 * Every event method only names its event and wraps the matching plugin call in a lambda; the
 * loop, the thread check and the exception handling sit in each. The name serves the log alone.
 */
#include "shell/window/window_events.h"

#include <boost/core/demangle.hpp>

#include <exception>
#include <string>
#include <typeinfo>
#include <utility>

#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"

namespace tarnwick {

// Null pointers are dropped here, which lets each dereference the entries without a check.
void WindowEventListeners::Add(std::shared_ptr<PluginWindowEvents> listener) {
  if (listener) listeners_.push_back(std::move(listener));
}

// The body can stay out of the header because the template is private and its calls are all below.
template <class F>
void WindowEventListeners::each(const char* event, const F& deliver) {
  internal::assertMainThread();
  // A plugin must not cause an Add from inside its handler: growing the vector would invalidate
  // this loop's iterators.
  for (const std::shared_ptr<PluginWindowEvents>& listener : listeners_) {
    // typeid needs the object itself; applied to listener it would name the shared_ptr.
    const PluginWindowEvents& plugin = *listener;
    auto recovered = [&](const std::string& what) {
      internal::log::Printf("recovered from panic in the {} event of plugin {}: {}", event,
                            boost::core::demangle(typeid(plugin).name()), what);
      internal::log::StackTrace();
    };
    // The try sits inside the loop, so with three plugins of which the second throws, the third
    // still gets the event.
    try {
      deliver(*listener);
    } catch (const std::exception& e) {
      recovered(e.what());
    } catch (...) {
      recovered("unknown exception");
    }
  }
}

void WindowEventListeners::Key(int key, int scancode, int action, int mods) {
  each("key", [&](PluginWindowEvents& l) { l.OnKey(key, scancode, action, mods); });
}

void WindowEventListeners::Char(unsigned int codepoint) {
  each("character", [&](PluginWindowEvents& l) { l.OnChar(codepoint); });
}

void WindowEventListeners::CursorEnter(bool entered) {
  each("cursor enter", [&](PluginWindowEvents& l) { l.OnCursorEnter(entered); });
}

void WindowEventListeners::CursorPos(double x, double y) {
  each("cursor position", [&](PluginWindowEvents& l) { l.OnCursorPos(x, y); });
}

void WindowEventListeners::MouseButton(int button, int action, int mods) {
  each("mouse button", [&](PluginWindowEvents& l) { l.OnMouseButton(button, action, mods); });
}

void WindowEventListeners::Scroll(double xoffset, double yoffset) {
  each("scroll", [&](PluginWindowEvents& l) { l.OnScroll(xoffset, yoffset); });
}

void WindowEventListeners::Focus(bool focused) {
  each("focus", [&](PluginWindowEvents& l) { l.OnFocus(focused); });
}

void WindowEventListeners::Size(int width, int height) {
  each("size", [&](PluginWindowEvents& l) { l.OnSize(width, height); });
}

}  // namespace tarnwick
