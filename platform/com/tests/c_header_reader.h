// Reads the few kinds of C declaration the COM layer's published values stand in: constant
// macros (object- and function-like, integer arithmetic with casts), enum members, DEFINE_GUID
// identifiers, struct layouts under the 64-bit Windows data model the headers describe, and the
// entry order of an interface's vtable struct. Blocks under "#if 0" are left out; other
// conditionals are read as if every branch held.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hq/guid.h"

namespace hq::com::test {

struct CField {
  size_t offset = 0;
  size_t size = 0;
};

struct CLayout {
  size_t size = 0;
  size_t align = 1;
  std::map<std::string, CField> fields;  // nested members flattened, by name
  size_t directFields = 0;               // members declared at the top level
};

class CHeaderReader {
 public:
  // Reads every file; false (with `error()`) when one cannot be read.
  bool read(const std::vector<std::string>& paths);
  const std::string& error() const { return error_; }

  // The value of a macro or enum member, as 64-bit arithmetic; nothing when it is not defined
  // or its definition is not an integer expression.
  std::optional<int64_t> value(const std::string& name) const;
  std::optional<Guid> guid(const std::string& name) const;
  // The layout of `struct TAG { ... }`; nothing when no such struct is found or a member's
  // type is not one the reader knows.
  std::optional<CLayout> layout(const std::string& tag);
  // The entries of `typedef struct NAME { ... }` whose members are function pointers, in order.
  std::vector<std::string> vtableEntries(const std::string& name) const;

 private:
  struct Macro {
    std::vector<std::string> params;
    bool functionLike = false;
    std::string body;
  };

  // Tokens [begin, end) of tokens_.
  struct Range {
    size_t begin;
    size_t end;
  };

  std::optional<int64_t> evaluate(const std::string& text, int depth) const;
  // The tokens between the braces of `struct TAG { ... }`.
  std::optional<Range> structBody(const std::string& tag) const;

  std::vector<std::string> tokens_;  // the declarations outside directives
  std::map<std::string, Macro> macros_;
  std::string error_;
};

}  // namespace hq::com::test
