// The text around the caret as an input method sees it, and the edit its
// deletion of surrounding characters makes. The method counts code points; the
// field counts UTF-16 units. The method's own pre-edit is no part of the text it
// sees (it knows the pre-edit already): the caret sits where the pre-edit starts.
//
// Pure functions on a copy of the field's state; the text input plugin applies
// what they give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::surrounding {

// Code points sent on each side of the selection at most, within its paragraph:
// enough for a method to read the word or phrase before the caret, and not the
// whole of a long document with every edit.
inline constexpr size_t kContext = 256;

struct SurroundingText {
  std::string utf8;
  // Code points into utf8: where the caret is, and the other end of the selection.
  uint32_t cursor = 0;
  uint32_t anchor = 0;
  bool operator==(const SurroundingText&) const = default;
};

// A field's state in UTF-16 units; preeditBase/Extent are the method's pre-edit
// (-1 for none). Indices outside the text, or splitting a surrogate pair, are
// taken at the nearest character boundary inside it.
struct FieldText {
  const std::u16string& text;
  int64_t selectionBase = 0;
  int64_t selectionExtent = 0;
  int64_t preeditBase = -1;
  int64_t preeditExtent = -1;
};

// The caret's paragraph without the pre-edit, at most kContext code points on
// each side of the selection. A selection longer than kContext is sent collapsed
// at the caret. Only that stretch of the text is copied and scanned, so a long
// document costs no more per key than a short field.
SurroundingText Around(const FieldText& field);

// The UTF-16 ranges [start, end) of field.text that deleting count code points
// from offset code points after the caret covers, the pre-edit skipped: at most
// one before the pre-edit and one after it, the later first, so that each can
// be erased in turn. The range is cut to the text's ends.
std::vector<std::pair<size_t, size_t>> Deletion(const FieldText& field, int32_t offset, uint32_t count);

}  // namespace tarnwick::surrounding
