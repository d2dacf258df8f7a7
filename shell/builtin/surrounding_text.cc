#include "shell/builtin/surrounding_text.h"

#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>

namespace tarnwick::surrounding {
namespace {

bool pairAt(const std::u16string& text, size_t at) {
  return at + 1 < text.size() && U16_IS_LEAD(text[at]) && U16_IS_TRAIL(text[at + 1]);
}

// The index within the text, moved to the start of a surrogate pair it would split.
size_t boundary(int64_t index, const std::u16string& text) {
  auto at = static_cast<size_t>(std::clamp<int64_t>(index, 0, static_cast<int64_t>(text.size())));
  if (at > 0 && pairAt(text, at - 1)) --at;
  return at;
}

// Code points in [from, to); an unpaired surrogate is one (it goes out as U+FFFD).
size_t codePoints(const std::u16string& text, size_t from, size_t to) {
  size_t count = 0;
  for (size_t at = from; at < to; at += pairAt(text, at) ? 2 : 1) ++count;
  return count;
}

size_t forward(const std::u16string& text, size_t at, size_t points, size_t ceiling) {
  for (; points > 0 && at < ceiling; --points) at += pairAt(text, at) && at + 2 <= ceiling ? 2 : 1;
  return at;
}

size_t back(const std::u16string& text, size_t at, size_t points, size_t floor) {
  for (; points > 0 && at > floor; --points) at -= at >= floor + 2 && pairAt(text, at - 2) ? 2 : 1;
  return at;
}

bool separatesParagraphs(char16_t unit) {
  return unit == u'\n' || unit == u'\r' || unit == u'\u2029';
}

// The field's text as the method sees it: without the pre-edit, whose place is
// one point, where the caret then is.
struct committedView {
  std::u16string text;
  size_t cursor = 0;
  size_t anchor = 0;
  // Where the pre-edit was taken out, and its length; length 0 for none.
  size_t preeditAt = 0;
  size_t preeditLength = 0;
};

committedView committed(const FieldText& field) {
  committedView view{.text = field.text};
  const size_t base = boundary(field.selectionBase, field.text);
  const size_t extent = boundary(field.selectionExtent, field.text);
  if (field.preeditBase < 0 || field.preeditExtent < field.preeditBase) {
    view.cursor = extent;
    view.anchor = base;
    return view;
  }
  const size_t start = boundary(field.preeditBase, field.text);
  const size_t end = std::max(start, boundary(field.preeditExtent, field.text));
  view.text.erase(start, end - start);
  view.preeditAt = start;
  view.preeditLength = end - start;
  const auto place = [&](size_t at) { return at <= start ? at : at < end ? start : at - (end - start); };
  view.cursor = place(extent);
  view.anchor = place(base);
  return view;
}

SurroundingText aroundIn(const FieldText& field) {
  committedView view = committed(field);
  const std::u16string& text = view.text;
  if (codePoints(text, std::min(view.cursor, view.anchor), std::max(view.cursor, view.anchor)) > kContext) {
    view.anchor = view.cursor;
  }
  const size_t low = std::min(view.cursor, view.anchor);
  const size_t high = std::max(view.cursor, view.anchor);
  size_t paragraphStart = low;
  while (paragraphStart > 0 && !separatesParagraphs(text[paragraphStart - 1])) --paragraphStart;
  size_t paragraphEnd = high;
  while (paragraphEnd < text.size() && !separatesParagraphs(text[paragraphEnd])) ++paragraphEnd;
  const size_t start = back(text, low, kContext, paragraphStart);
  const size_t end = forward(text, high, kContext, paragraphEnd);
  SurroundingText around;
  icu::UnicodeString(text.data() + start, static_cast<int32_t>(end - start)).toUTF8String(around.utf8);
  around.cursor = static_cast<uint32_t>(codePoints(text, start, view.cursor));
  around.anchor = static_cast<uint32_t>(codePoints(text, start, view.anchor));
  return around;
}

}  // namespace

SurroundingText Around(const FieldText& field) {
  // Only the stretch that can be sent is copied and scanned, not a long document
  // with every key: kContext code points take at most 2 * kContext units (and a
  // pair cut at the stretch's end is left out whole).
  constexpr size_t reach = 2 * kContext + 2;
  const std::u16string& text = field.text;
  size_t base = boundary(field.selectionBase, text);
  size_t extent = boundary(field.selectionExtent, text);
  const bool preedit = field.preeditBase >= 0 && field.preeditExtent >= field.preeditBase;
  const size_t preeditStart = preedit ? boundary(field.preeditBase, text) : 0;
  const size_t preeditEnd = preedit ? std::max(preeditStart, boundary(field.preeditExtent, text)) : 0;
  // A selection of more units than that holds more than kContext code points
  // even without the pre-edit: it goes collapsed at the caret in any case.
  if (std::max(base, extent) - std::min(base, extent) > reach + (preeditEnd - preeditStart)) base = extent;
  size_t from = std::min(base, extent);
  size_t to = std::max(base, extent);
  if (preedit) {
    from = std::min(from, preeditStart);
    to = std::max(to, preeditEnd);
  }
  const size_t windowStart = boundary(static_cast<int64_t>(from) - static_cast<int64_t>(reach), text);
  const size_t windowEnd = boundary(static_cast<int64_t>(to + reach), text);
  const std::u16string window = text.substr(windowStart, windowEnd - windowStart);
  const auto shifted = [&](size_t at) { return static_cast<int64_t>(at - windowStart); };
  return aroundIn({.text = window,
                   .selectionBase = shifted(base),
                   .selectionExtent = shifted(extent),
                   .preeditBase = preedit ? shifted(preeditStart) : -1,
                   .preeditExtent = preedit ? shifted(preeditEnd) : -1});
}

std::vector<std::pair<size_t, size_t>> Deletion(const FieldText& field, int32_t offset, uint32_t count) {
  const committedView view = committed(field);
  const std::u16string& text = view.text;
  const auto total = static_cast<int64_t>(codePoints(text, 0, text.size()));
  const auto caret = static_cast<int64_t>(codePoints(text, 0, view.cursor));
  // Both ends are cut to the text: a range reaching past the start deletes only
  // what lies before the caret, never more after it.
  const int64_t first = std::clamp<int64_t>(caret + offset, 0, total);
  const int64_t last = std::clamp<int64_t>(caret + offset + static_cast<int64_t>(count), 0, total);
  if (first >= last) return {};
  const size_t start = forward(text, 0, static_cast<size_t>(first), text.size());
  const size_t end = forward(text, start, static_cast<size_t>(last - first), text.size());
  if (view.preeditLength == 0) return {{start, end}};
  const size_t at = view.preeditAt;
  const size_t length = view.preeditLength;
  std::vector<std::pair<size_t, size_t>> ranges;
  if (end > at) ranges.emplace_back(std::max(start, at) + length, end + length);
  if (start < at) ranges.emplace_back(start, std::min(end, at));
  return ranges;
}

}  // namespace tarnwick::surrounding
