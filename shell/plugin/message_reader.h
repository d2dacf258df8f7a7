// Reading a message a few bytes at a time, for the standard codec's read
// functions (shell/plugin/standard_message_codec.h). A header of its own because
// its inline members would cost every file that includes the codec, and only
// files that read values themselves need them.
//
// Thread rule: a reader belongs to the one decode that uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick::plugin {

// The unread remainder of a message being decoded. It only moves forward and
// never past the end of the message.
class MessageReader {
 public:
  explicit MessageReader(std::span<const uint8_t> message) : unread_(message) {}

  size_t Unread() const { return unread_.size(); }
  // The next n bytes, consumed; nothing is consumed when fewer than n are left.
  // Inline: the decoder takes a few bytes at a time, several times per value.
  std::optional<std::span<const uint8_t>> Take(size_t n) {
    if (n > unread_.size()) return std::nullopt;
    const auto taken = unread_.first(n);
    unread_ = unread_.subspan(n);
    return taken;
  }
  // As Take, without the optional: the first of the n bytes in `bytes`, false
  // with nothing consumed when fewer are left. For the decoder, which takes a few
  // bytes at a time, several times per value, and pays for the optional's stores.
  bool Take(size_t n, const uint8_t*& bytes) {
    if (n > unread_.size()) return false;
    bytes = unread_.data();
    unread_ = unread_.subspan(n);
    return true;
  }
  // Consumes n bytes, or all that are left when fewer remain.
  void Skip(size_t n) { unread_ = unread_.subspan(n < unread_.size() ? n : unread_.size()); }

 private:
  std::span<const uint8_t> unread_;
};

}  // namespace tarnwick::plugin
