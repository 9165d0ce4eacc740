// A metadata server's answer as plain objects (docs/metadata.md, "Answers"): what the XML said,
// before any keyword table is applied. Texts are UTF-8 as libxml2 hands them over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hq::eomres {

using NamedText = std::pair<std::string, std::string>;

struct AnswerObject {
  std::string type;                     // the element name
  std::string id;
  std::vector<NamedText> attributes;    // in answer order, Id left out
  std::vector<NamedText> properties;    // PropertyName and DefaultValue, in answer order
  std::vector<std::pair<std::string, std::vector<std::string>>> associations;  // name, listed ids

  const std::string* attribute(std::string_view name) const;
};

struct Answer {
  std::vector<AnswerObject> objects;
  std::unordered_map<std::string, size_t> byId;

  const AnswerObject* find(std::string_view id) const;
};

// Bound of the answer as it arrives (UTF-16 bytes), and of its XML text (the most UTF-8 an answer
// within that bound converts to), checked before it is parsed.
inline constexpr size_t kMaxAnswerBytes = 128u << 20;
inline constexpr size_t kMaxAnswerXmlBytes = kMaxAnswerBytes / 2 * 3;

// Reads the answer's XML: false, with a one-line reason, for text above the bound, text that is
// not well-formed or declares a document type, or a shape the answer format does not have.
bool readAnswerXml(std::string_view xml, Answer* out, std::string* reason);

}  // namespace hq::eomres
