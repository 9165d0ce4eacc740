/*
 * Turns the text of a search expression into a tree of selections, conditions and path steps.
 * tokenize splits the whole text first and closes the list with an end token; Parser then walks
 * that list by recursive descent, one method for a grammar rule, sharing a single position that
 * only moves forward. The first failure stores its reason and offset in the caller's error string
 * and travels up as false, and the caller gets a tree only if the whole text was consumed.
 */
#include "services/metaserver/query/search_expression.h"

namespace hq::meta {
namespace {

struct Token {
  enum Kind { kEnd, kName, kLiteral, kPunct } kind = kEnd;
  std::string text;  // the name, the literal's content, or the punctuation character
  // Byte position in the source text where the token starts, for error messages; for a literal it
  // is that of the opening quote.
  size_t offset = 0;
};

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNamePart(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool tokenize(std::string_view text, std::vector<Token>* tokens, std::string* error) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    Token token;
    token.offset = i;
    if (isNameStart(c)) {
      size_t end = i + 1;
      while (end < text.size() && isNamePart(text[end])) ++end;
      token.kind = Token::kName;
      token.text = std::string(text.substr(i, end - i));
      i = end;
    } else if (c == '\'') {
      // There is no escape for a quote: the literal ends at the next one, so it cannot hold one
      // itself, and '' is a valid empty literal.
      const size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) {
        *error = "unclosed literal at offset " + std::to_string(i);
        return false;
      }
      token.kind = Token::kLiteral;
      token.text = std::string(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (std::string_view("*[]()/@=?").find(c) != std::string_view::npos) {
      token.kind = Token::kPunct;
      token.text = std::string(1, c);
      ++i;
    } else {
      *error = "unexpected character at offset " + std::to_string(i);
      return false;
    }
    tokens->push_back(std::move(token));
  }
  // The parser reads tokens_ without bounds checks and relies on this last token: it advances only
  // past a token it has matched, and the end token matches no rule.
  Token end;
  end.offset = text.size();
  tokens->push_back(end);
  return true;
}

class Parser {
 public:
  Parser(std::vector<Token> tokens, std::string* error) : tokens_(std::move(tokens)), error_(error) {}

  // search := selection ( ( "or" | "and" ) "[" condition "]" )*
  // "or [C]" begins a second alternative of the first selection's type; "and [C]" is one more
  // predicate of the alternative before it.
  bool search(SearchExpression* out) {
    Selection first;
    if (!selection(&first)) return false;
    // Copied before first is moved away, because a later "or [C]" starts its alternative with this
    // type.
    const std::string type = first.type;
    out->alternatives.push_back(std::move(first));
    while (isName("or") || isName("and")) {
      // For `T[@a='1'] and [@b='2'] or [@c='3']` the result is two alternatives: T with a and b,
      // and T with c alone. The second takes over the type but none of the earlier predicates.
      if (isName("or")) out->alternatives.emplace_back().type = type;
      ++at_;
      Selection& alternative = out->alternatives.back();
      alternative.predicates.emplace_back();
      if (!expect("[") || !condition(&alternative.predicates.back()) || !expect("]")) return false;
    }
    return peek().kind == Token::kEnd || fail("unexpected text");
  }

 private:
  const Token& peek() const { return tokens_[at_]; }
  bool isPunct(const char* p) const { return peek().kind == Token::kPunct && peek().text == p; }
  bool isName(const char* n) const { return peek().kind == Token::kName && peek().text == n; }

  bool fail(const std::string& what) {
    *error_ = what + " at offset " + std::to_string(peek().offset);
    return false;
  }

  bool expect(const char* p) {
    if (!isPunct(p)) return fail(std::string("expected \"") + p + "\"");
    ++at_;
    return true;
  }

  // Each way back into condition() from inside a condition passes through here, so the recursion
  // is bounded: the 16th level is accepted, the 17th refused. Callers lower depth_ only on
  // success, since a failure ends the whole parse.
  bool enter() {
    if (++depth_ > kMaxSearchNesting) return fail("nested too deeply");
    return true;
  }

  // selection := ( "*" | name ) ( "[" condition "]" )*
  bool selection(Selection* out) {
    if (isPunct("*")) {
      ++at_;
    } else if (peek().kind == Token::kName) {
      out->type = tokens_[at_++].text;
    } else {
      return fail("expected \"*\" or a type");
    }
    while (isPunct("[")) {
      ++at_;
      if (!enter()) return false;
      out->predicates.emplace_back();
      if (!condition(&out->predicates.back()) || !expect("]")) return false;
      --depth_;
    }
    return true;
  }

  // condition := conjunct ( "or" conjunct )*   conjunct := term ( "and" term )*
  bool condition(Condition* out) { return chain(out, "or", Condition::kOr, &Parser::conjunct); }
  bool conjunct(Condition* out) { return chain(out, "and", Condition::kAnd, &Parser::term); }

  bool chain(Condition* out, const char* word, Condition::Kind kind, bool (Parser::*operand)(Condition*)) {
    Condition first;
    if (!(this->*operand)(&first)) return false;
    // A lone operand is passed up as it is, without a wrapper, which keeps the rule that kOr and
    // kAnd have two operands or more. Repeated words extend one flat node: three terms joined by
    // "and" give three operands.
    if (!isName(word)) {
      *out = std::move(first);
      return true;
    }
    out->kind = kind;
    out->operands.push_back(std::move(first));
    while (isName(word)) {
      ++at_;
      out->operands.emplace_back();
      if (!(this->*operand)(&out->operands.back())) return false;
    }
    return true;
  }

  // term := "not" "(" condition ")" | "@" name ( "=" | "?" ) literal | path
  bool term(Condition* out) {
    // "not" is special only before "(", so an association may still bear that name. Looking one
    // token ahead stays in range because a name is always followed by at least the end token.
    if (isName("not") && tokens_[at_ + 1].kind == Token::kPunct && tokens_[at_ + 1].text == "(") {
      at_ += 2;
      if (!enter()) return false;
      out->kind = Condition::kNot;
      out->operands.emplace_back();
      if (!condition(&out->operands.back()) || !expect(")")) return false;
      --depth_;
      return true;
    }
    if (isPunct("@")) {
      ++at_;
      if (peek().kind != Token::kName) return fail("expected an attribute name");
      out->kind = Condition::kEquals;
      out->attribute = tokens_[at_++].text;
      // "?" compares as "=" does (the logical-server query writes `@Id? 'X'`).
      if (!isPunct("=") && !isPunct("?")) return fail("expected \"=\"");
      ++at_;
      if (peek().kind != Token::kLiteral) return fail("expected a quoted literal");
      out->literal = tokens_[at_++].text;
      return true;
    }
    return path(out);
  }

  // path := name "/" selection ( "/" name "/" selection )*
  bool path(Condition* out) {
    out->kind = Condition::kPath;
    do {
      // Tested before a step is read, so 16 steps pass and a 17th is refused.
      if (out->path.size() == kMaxPathSteps) return fail("path too long");
      if (!out->path.empty()) ++at_;  // the "/" after the previous selection
      if (peek().kind != Token::kName) return fail("expected an association, \"@\" or \"not(\"");
      PathStep step;
      step.association = tokens_[at_++].text;
      // Names alternate between association and selection: `A/B/C/D` gives the steps (A, B) and
      // (C, D), while `A/B/C` fails here for want of a "/" after C.
      if (!expect("/") || !selection(&step.selection)) return false;
      out->path.push_back(std::move(step));
    } while (isPunct("/"));
    return true;
  }

  std::vector<Token> tokens_;
  size_t at_ = 0;
  int depth_ = 0;
  std::string* error_;
};

}  // namespace

// The result is emptied first and filled only on success, so a failed parse leaves an empty
// expression, not a partial one. Tokens copy their text, so the tree does not depend on the input
// staying alive.
bool parseSearchExpression(std::string_view text, SearchExpression* out, std::string* error) {
  *out = SearchExpression{};
  std::vector<Token> tokens;
  if (!tokenize(text, &tokens, error)) return false;
  SearchExpression parsed;
  if (!Parser(std::move(tokens), error).search(&parsed)) return false;
  *out = std::move(parsed);
  return true;
}

}  // namespace hq::meta
