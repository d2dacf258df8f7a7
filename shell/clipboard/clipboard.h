// The clipboard as the platform plugin uses it: it sets the text, and reads it
// without ever waiting on the application that holds it.
//
// Thread rules: main thread only, like the main loop that serves the answers.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tarnwick::clipboard {

// The clipboard's text in UTF-8, "" when nobody offers text; none when its owner
// failed to hand it over (a line has then said how).
using ReadDone = std::function<void(std::optional<std::string> text)>;

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Offers text to other applications until one of them takes the clipboard over.
  virtual void SetText(std::string text) = 0;
  // Gives the clipboard's text to done: at once when the answer is known, or
  // from a later pass of the main loop. Reads asked for while one is under way
  // share its answer.
  virtual void ReadText(ReadDone done) = 0;
};

}  // namespace tarnwick::clipboard
