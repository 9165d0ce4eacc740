/*
 * Turns C headers into a flat token list for declarations and a map of macros, then answers
 * questions from those two stores. read() strips comments, joins continued lines, follows the
 * conditionals and fills the stores; value(), guid(), layout() and vtableEntries() search them, so
 * they find just what an earlier read() took in. Macro bodies stay text until a value is asked
 * for, when evaluate() parses them and calls itself for macros they name. structBody() finds the
 * member tokens for both layout() and vtableEntries(). Only read() sets the error text.
 */
#include "platform/com/tests/c_header_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace hq::com::test {
namespace {

std::string withoutComments(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in.compare(i, 2, "/*") == 0) {
      const size_t end = in.find("*/", i + 2);
      // An unclosed comment swallows the rest of the text.
      if (end == std::string::npos) break;
      // The space keeps the words on either side apart. Line breaks inside the comment vanish with
      // it, so a directive goes on after a comment that spans lines.
      out += ' ';
      // Points at the closing '/', which the loop's own increment then steps over.
      i = end + 1;
    } else if (in.compare(i, 2, "//") == 0) {
      while (i < in.size() && in[i] != '\n') ++i;
      // The inner loop stopped on the line break and the outer increment skips it, so it is put
      // back here; otherwise the next line would join this one.
      out += '\n';
    } else {
      out += in[i];
    }
  }
  return out;
}

// Splits text into words, the two shift operators and single characters, dropping white space:
// "(1<<4)" gives "(", "1", "<<", "4", ")". Numbers come out as words, suffix included.
std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    // Unsigned, because the character tests are undefined for negative values.
    const unsigned char c = text[i];
    if (std::isspace(c)) {
      ++i;
    } else if (std::isalnum(c) || c == '_') {
      size_t end = i;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                   text[end] == '_'))
        ++end;
      out.push_back(text.substr(i, end - i));
      i = end;
    } else if (text.compare(i, 2, "<<") == 0 || text.compare(i, 2, ">>") == 0) {
      out.push_back(text.substr(i, 2));
      i += 2;
    } else {
      out.push_back(std::string(1, text[i]));
      ++i;
    }
  }
  return out;
}

// Words that make a parenthesised group a cast rather than an operand.
const std::set<std::string> kTypeWords = {
    "HRESULT", "SCODE", "VARIANT_BOOL", "DISPID", "unsigned", "signed", "long", "int", "short",
    "char", "__LONG32", "ULONG", "LONG", "DWORD", "WORD", "USHORT", "SHORT", "UINT", "INT"};

struct TypeShape {
  size_t size;
  size_t align;
};

// Scalar types of the 64-bit Windows data model (LLP64: long is 32 bits).
const std::map<std::string, TypeShape> kScalars = {
    {"BYTE", {1, 1}}, {"CHAR", {1, 1}}, {"char", {1, 1}}, {"unsigned char", {1, 1}},
    {"WORD", {2, 2}}, {"USHORT", {2, 2}}, {"SHORT", {2, 2}}, {"VARTYPE", {2, 2}},
    {"VARIANT_BOOL", {2, 2}}, {"unsigned short", {2, 2}}, {"short", {2, 2}},
    {"DWORD", {4, 4}}, {"ULONG", {4, 4}}, {"LONG", {4, 4}}, {"UINT", {4, 4}}, {"INT", {4, 4}},
    {"SCODE", {4, 4}}, {"HRESULT", {4, 4}}, {"FLOAT", {4, 4}}, {"DISPID", {4, 4}},
    {"unsigned __LONG32", {4, 4}}, {"LONGLONG", {8, 8}}, {"ULONGLONG", {8, 8}},
    {"DOUBLE", {8, 8}}, {"DATE", {8, 8}}, {"CY", {8, 8}}, {"PVOID", {8, 8}}, {"BSTR", {8, 8}},
    {"ULONG_PTR", {8, 8}}, {"DECIMAL", {16, 8}},
};

// Rounds up to a multiple of `align`, which must not be zero: for 10 and 8, 17 / 8 * 8 = 16, while
// 16 stays 16.
size_t alignUp(size_t n, size_t align) { return (n + align - 1) / align * align; }

}  // namespace

// Adds to what earlier calls read. On a file that cannot be opened it stops, keeping what the
// files before it gave.
bool CHeaderReader::read(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::ifstream file(path);
    if (!file) {
      error_ = "cannot read " + path;
      return false;
    }
    std::stringstream content;
    content << file.rdbuf();
    std::istringstream lines(withoutComments(content.str()));
    // One entry per open conditional: whether it is an "#if 0" block and which branch is read.
    struct Open {
      bool never;
      bool active;
    };
    std::vector<Open> open;
    std::string line;
    while (std::getline(lines, line)) {
      // Continuations are joined before the line is looked at, so a macro body spread over several
      // lines is stored whole.
      while (!line.empty() && line.back() == '\\') {
        std::string next;
        if (!std::getline(lines, next)) break;
        line.pop_back();
        line += next;
      }
      const size_t first = line.find_first_not_of(" \t");
      const bool directive = first != std::string::npos && line[first] == '#';
      const std::vector<std::string> words =
          directive ? tokens(line.substr(first + 1)) : std::vector<std::string>{};
      const std::string keyword = words.empty() ? "" : words[0];
      bool active = true;
      // A line counts only if every enclosing conditional is being read; a block nested in "#if 0"
      // is skipped although its own entry is active.
      for (const Open& o : open) active = active && o.active;
      if (keyword == "if" || keyword == "ifdef" || keyword == "ifndef") {
        const bool never = keyword == "if" && words.size() == 2 && words[1] == "0";
        open.push_back({never, !never});
        continue;
      }
      if (keyword == "else" || keyword == "elif") {
        // Only the other branch of "#if 0" changes anything here. The condition of an "#elif" is
        // not looked at.
        if (!open.empty() && open.back().never) open.back().active = true;
        continue;
      }
      if (keyword == "endif") {
        if (!open.empty()) open.pop_back();
        continue;
      }
      // Conditionals are tracked above even inside a skipped block, so that each "#endif" closes
      // its own entry; other lines are dropped here.
      if (!active) continue;
      if (keyword == "define" && words.size() >= 2) {
        // The name is found again in the raw line, because the tokens no longer tell whether a '('
        // touches it.
        const size_t name = line.find(words[1], first);
        size_t at = name + words[1].size();
        Macro macro;
        // Only a '(' right after the name starts a parameter list: "#define A(x) x" takes one,
        // while "#define A (1)" has the body " (1)".
        if (at < line.size() && line[at] == '(') {
          macro.functionLike = true;
          const size_t close = line.find(')', at);
          for (const std::string& t : tokens(line.substr(at + 1, close - at - 1)))
            if (t != ",") macro.params.push_back(t);
          at = close + 1;
        }
        macro.body = line.substr(at);
        macros_.emplace(words[1], macro);  // the first definition stands
        continue;
      }
      if (!directive)
        for (std::string& t : tokens(line)) tokens_.push_back(std::move(t));
    }
  }
  return true;
}

// A macro is tried first: the name alone is an expression that evaluate() looks up. An enum member
// is found only if it is given with '='; its expression may use macros, but not other enum
// members.
std::optional<int64_t> CHeaderReader::value(const std::string& name) const {
  if (auto value = evaluate(name, 0)) return value;
  // An enum member: NAME = expression, up to the next ',' or '}'.
  for (size_t i = 0; i + 1 < tokens_.size(); ++i) {
    if (tokens_[i] != name || tokens_[i + 1] != "=") continue;
    std::string expression;
    for (size_t j = i + 2; j < tokens_.size() && tokens_[j] != "," && tokens_[j] != "}"; ++j)
      expression += tokens_[j] + ' ';
    return evaluate(expression, 0);
  }
  return std::nullopt;
}

// Integer expressions of the operators the headers' constants use: | << >> + - ~ and casts.
std::optional<int64_t> CHeaderReader::evaluate(const std::string& text, int depth) const {
  // Stops macros that name themselves or each other, which would otherwise recurse without end.
  if (depth > 16) return std::nullopt;
  const std::vector<std::string> t = tokens(text);
  size_t i = 0;
  // The parsing functions return plain numbers, so a failure yields 0 and is remembered here until
  // the end.
  bool failed = false;
  // Each function handles one level of precedence and calls the next tighter one for its operands:
  // "1 | 2 << 3" is 1 | 16 = 17.
  std::function<int64_t()> orExpr, shiftExpr, addExpr, unary, primary;
  auto fail = [&] {
    failed = true;
    return int64_t{0};
  };
  orExpr = [&] {
    int64_t v = shiftExpr();
    while (i < t.size() && t[i] == "|") {
      ++i;
      v |= shiftExpr();
    }
    return v;
  };
  shiftExpr = [&] {
    int64_t v = addExpr();
    while (i < t.size() && (t[i] == "<<" || t[i] == ">>")) {
      const bool left = t[i++] == "<<";
      const int64_t by = addExpr();
      // Going through unsigned keeps the left shift of a negative value well defined.
      v = left ? static_cast<int64_t>(static_cast<uint64_t>(v) << by) : v >> by;
    }
    return v;
  };
  addExpr = [&] {
    int64_t v = unary();
    while (i < t.size() && (t[i] == "+" || t[i] == "-")) {
      const bool plus = t[i++] == "+";
      const int64_t w = unary();
      v = plus ? v + w : v - w;
    }
    return v;
  };
  unary = [&]() -> int64_t {
    if (i < t.size() && t[i] == "-") return ++i, -unary();
    if (i < t.size() && t[i] == "~") return ++i, ~unary();
    return primary();
  };
  primary = [&]() -> int64_t {
    if (i >= t.size()) return fail();
    const std::string tok = t[i++];
    if (tok == "(") {
      // A group made up solely of type words is a cast. It is dropped without narrowing the value,
      // so "(HRESULT)0x80004005L" gives 2147500037, not a negative number.
      size_t end = i;
      while (end < t.size() && kTypeWords.count(t[end])) ++end;
      if (end > i && end < t.size() && t[end] == ")") {
        i = end + 1;
        return unary();
      }
      const int64_t v = orExpr();
      if (i >= t.size() || t[i] != ")") return fail();
      ++i;
      return v;
    }
    if (std::isdigit(static_cast<unsigned char>(tok[0]))) {
      std::string digits = tok;
      while (!digits.empty() && std::strchr("uUlL", digits.back())) digits.pop_back();
      // Base 0 takes the base from the prefix: 0x10 is 16, 010 is 8.
      return static_cast<int64_t>(std::stoull(digits, nullptr, 0));
    }
    const auto macro = macros_.find(tok);
    if (macro == macros_.end()) return fail();
    std::string body = macro->second.body;
    if (macro->second.functionLike) {
      if (i >= t.size() || t[i] != "(") return fail();
      std::vector<std::string> args(1);
      int nesting = 0;
      for (++i; i < t.size(); ++i) {
        if (t[i] == "(") ++nesting;
        // Only the ')' that matches the call's own '(' ends the list; commas inside inner
        // parentheses stay in their argument, so "(A, (B, C))" has two.
        if (t[i] == ")" && nesting-- == 0) break;
        if (t[i] == "," && nesting == 0) {
          args.emplace_back();
          continue;
        }
        args.back() += t[i] + ' ';
      }
      ++i;
      if (args.size() != macro->second.params.size()) return fail();
      std::string expanded;
      for (const std::string& b : tokens(body)) {
        std::string piece = b;
        // Arguments go in with parentheses so their operators stay together: with "1 | 2" for x,
        // "x << 4" is 3 << 4 = 48, not 1 | 32 = 33.
        for (size_t p = 0; p < args.size(); ++p)
          if (b == macro->second.params[p]) piece = "(" + args[p] + ")";
        expanded += piece + ' ';
      }
      body = expanded;
    }
    // Names in the body are looked up only now, so the order of definitions in the headers does
    // not matter.
    const auto v = evaluate(body, depth + 1);
    return v ? *v : fail();
  };
  const int64_t v = orExpr();
  // Tokens left over mean an operator this grammar lacks, as in "2 * 3", so the part already
  // parsed is not returned.
  if (failed || i != t.size()) return std::nullopt;
  return v;
}

std::optional<Guid> CHeaderReader::guid(const std::string& name) const {
  for (size_t i = 0; i + 3 < tokens_.size(); ++i) {
    if (tokens_[i] != "DEFINE_GUID" || tokens_[i + 1] != "(" || tokens_[i + 2] != name) continue;
    std::vector<uint64_t> parts;
    for (size_t j = i + 3; j < tokens_.size() && tokens_[j] != ")"; ++j)
      if (tokens_[j] != ",") parts.push_back(std::stoull(tokens_[j], nullptr, 0));
    // Three numbers and eight single bytes make up an identifier.
    if (parts.size() != 11) return std::nullopt;
    Guid g{};
    g.data1 = static_cast<uint32_t>(parts[0]);
    g.data2 = static_cast<uint16_t>(parts[1]);
    g.data3 = static_cast<uint16_t>(parts[2]);
    for (int b = 0; b < 8; ++b) g.data4[b] = static_cast<uint8_t>(parts[3 + b]);
    return g;
  }
  return std::nullopt;
}

// Requiring the '{' passes over forward declarations and uses of the tag. The range leaves out
// both outer braces.
std::optional<CHeaderReader::Range> CHeaderReader::structBody(const std::string& tag) const {
  for (size_t i = 0; i + 2 < tokens_.size(); ++i) {
    if (tokens_[i] != "struct" || tokens_[i + 1] != tag || tokens_[i + 2] != "{") continue;
    int nesting = 0;
    for (size_t j = i + 3; j < tokens_.size(); ++j) {
      if (tokens_[j] == "{") ++nesting;
      if (tokens_[j] == "}" && nesting-- == 0) return Range{i + 3, j};
    }
  }
  return std::nullopt;
}

std::optional<CLayout> CHeaderReader::layout(const std::string& tag) {
  const auto body = structBody(tag);
  if (!body) return std::nullopt;
  const std::vector<std::string>& t = tokens_;
  // Shared by all nested calls of `lay`; once set, the partial layout is discarded.
  bool failed = false;
  // Lays out members t[from, to) of a struct or a union.
  std::function<CLayout(size_t, size_t, bool)> lay = [&](size_t from, size_t to, bool isUnion) {
    CLayout out;
    // Adds one member. In a struct it goes to the next aligned offset, so a DWORD after a WORD
    // lands at 4 and the size becomes 8; in a union it starts at 0 and the largest member sets the
    // size.
    auto place = [&](const std::string& name, const CLayout& member, size_t count) {
      const size_t offset = isUnion ? 0 : alignUp(out.size, member.align);
      if (!name.empty()) out.fields[name] = {offset, member.size * count};
      for (const auto& [inner, field] : member.fields)
        out.fields[inner] = {offset + field.offset, field.size};
      out.size = std::max(out.size, offset + member.size * count);
      out.align = std::max(out.align, member.align);
      ++out.directFields;
    };
    for (size_t i = from; i < to && !failed;) {
      if (t[i] == "struct" || t[i] == "union") {
        const bool innerUnion = t[i] == "union";
        size_t open = i + 1;
        while (open < to && t[open] != "{") ++open;
        int nesting = 0;
        size_t close = open + 1;
        for (; close < to; ++close) {
          if (t[close] == "{") ++nesting;
          if (t[close] == "}" && nesting-- == 0) break;
        }
        CLayout inner = lay(open + 1, close, innerUnion);
        // Tail padding belongs to the nested type's size, so it must be in before the next member
        // is placed.
        inner.size = alignUp(inner.size, inner.align);
        i = close + 1;
        // The member's own name (a macro for a nameless member) is not one callers use.
        while (i < to && t[i] != ";") ++i;
        ++i;
        place("", inner, 1);
        continue;
      }
      size_t end = i;
      while (end < to && t[end] != ";") ++end;
      std::vector<std::string> decl(t.begin() + i, t.begin() + end);
      i = end + 1;
      CLayout member;
      std::string name;
      size_t count = 1;
      const auto paren = std::find(decl.begin(), decl.end(), "(");
      if (paren != decl.end()) {  // a function pointer: RET (CALLCONV *name)(...)
        const auto star = std::find(paren, decl.end(), "*");
        if (star == decl.end() || star + 1 == decl.end()) {
          failed = true;
          return out;
        }
        name = *(star + 1);
        member.size = member.align = 8;
      } else {
        // An array ends in "[", a number, "]"; these three go, leaving the name last.
        if (decl.size() >= 4 && decl.back() == "]") {
          count = std::stoull(decl[decl.size() - 2], nullptr, 0);
          decl.resize(decl.size() - 3);
        }
        if (decl.size() < 2) {
          failed = true;
          return out;
        }
        name = decl.back();
        decl.pop_back();
        const bool pointer = std::find(decl.begin(), decl.end(), "*") != decl.end();
        std::string type;
        for (const std::string& word : decl) {
          if (word == "*" || word == "const" || word == "__MIDL_CONST") continue;
          type += (type.empty() ? "" : " ") + word;
        }
        // A pointer's size does not depend on its target, so that type need not be known.
        if (pointer) {
          member.size = member.align = 8;
        } else if (auto scalar = kScalars.find(type); scalar != kScalars.end()) {
          member.size = scalar->second.size;
          member.align = scalar->second.align;
        } else if (auto named = layout("tag" + type)) {  // COM's typedef convention
          member = *named;
          // The inner names belong to the named member, so they must not be lifted into the
          // enclosing layout.
          member.fields.clear();
        } else {
          failed = true;
          return out;
        }
      }
      place(name, member, count);
    }
    return out;
  };
  CLayout out = lay(body->begin, body->end, false);
  if (failed) return std::nullopt;
  out.size = alignUp(out.size, out.align);
  return out;
}

// Gives an empty list when the struct is not found. Tokens in the body that do not fit the pattern
// are passed over.
std::vector<std::string> CHeaderReader::vtableEntries(const std::string& name) const {
  std::vector<std::string> out;
  const auto body = structBody(name);
  if (!body) return out;
  // Entries read "RET (STDMETHODCALLTYPE *Name)(...)".
  for (size_t i = body->begin; i + 4 < body->end; ++i)
    if (tokens_[i] == "(" && tokens_[i + 1] == "STDMETHODCALLTYPE" && tokens_[i + 2] == "*" &&
        tokens_[i + 4] == ")")
      out.push_back(tokens_[i + 3]);
  return out;
}

}  // namespace hq::com::test
