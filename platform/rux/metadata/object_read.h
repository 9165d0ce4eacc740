// An object read of the metadata server as the object service reads it: the object, its
// attributes and associations, and the objects those associations list (docs/metadata.md,
// "Object reads"). Read with libxml2 without a DTD, entities or network, and size-capped.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hq/status.h"

namespace hq::rux {

struct ReadObject {
  std::u16string type;
  std::vector<std::pair<std::u16string, std::u16string>> attributes;  // "Id" among them
  // Each association's objects in the answer's order. An object the answer lists but does not
  // hold (a second-level reference) has its Id only.
  std::vector<std::pair<std::u16string, std::vector<const ReadObject*>>> associations;

  const std::u16string* attribute(std::u16string_view name) const;
  const std::vector<const ReadObject*>* association(std::u16string_view name) const;
};

struct ObjectRead {
  std::deque<ReadObject> objects;  // the object read first; then the objects its answer holds
};

// The largest answer read, in UTF-16 units.
inline constexpr size_t kObjectReadMaxUnits = 8u << 20;

// HQ_OK, or HQ_E_METADATA_ANSWER (*why says what) for an answer that is not an Objects element
// with an object first, holds a DTD, is not well-formed or is larger than the cap.
Status readObjectAnswer(std::u16string_view answer, ObjectRead* out, std::string* why);

}  // namespace hq::rux
