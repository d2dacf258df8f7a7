// The engine's semantics records built from a script's update, as an engine
// hands them to update_semantics_callback2: they live while this object does.
//
// A node size below the full record stands for an older engine: the members
// past it are filled with garbage, so a shell that reads beyond a record's
// struct_size is caught rather than served.
//
// Thread rule: a plain value; build and use it on one thread.
#pragma once

#include <vector>

#include "shell/embedder/engine_api.h"
#include "standin/script.h"

namespace standin {

class SemanticsRecords {
 public:
  // The update must outlive the records: their strings point into it.
  explicit SemanticsRecords(const script::Semantics& update);
  SemanticsRecords(const SemanticsRecords&) = delete;
  SemanticsRecords& operator=(const SemanticsRecords&) = delete;

  const FlutterSemanticsUpdate2* Update() const { return &update_; }

 private:
  std::vector<FlutterSemanticsNode2> nodes_;
  std::vector<FlutterSemanticsFlags> flags_;
  std::vector<FlutterSemanticsNode2*> node_pointers_;
  std::vector<FlutterSemanticsCustomAction2> actions_;
  std::vector<FlutterSemanticsCustomAction2*> action_pointers_;
  FlutterSemanticsUpdate2 update_{};
};

}  // namespace standin
