#include "runtime/tokenizer/option_token.h"
#include "runtime/tokenizer/option_token_list.h"

namespace hq {
namespace {

constexpr char16_t kBlank = u' ';

bool isQuote(char16_t c) { return c == u'"' || c == u'\''; }
Status quoteError(char16_t quote) { return quote == u'"' ? HQ_E_TOK_DOUBLE_QUOTE : HQ_E_TOK_SINGLE_QUOTE; }

// The option line between its enclosing quotes (if any), and the scanning rules of the call.
struct Line {
  const char16_t* text;
  uint32_t end;
  uint32_t flags;

  bool braces() const { return !(flags & HQ_OPTTOK_NO_BRACE_GROUP); }
  // The closer of a group opener, or 0 when c opens no group.
  char16_t closerOf(char16_t c) const {
    if (c == u'(') return u')';
    if (c == u'[') return u']';
    if (c == u'{' && braces()) return u'}';
    return 0;
  }
  bool isCloser(char16_t c) const { return c == u')' || c == u']' || (c == u'}' && braces()); }
  bool isBracket(char16_t c) const { return closerOf(c) || isCloser(c); }
  void skipBlanks(uint32_t& at) const {
    while (at < end && text[at] == kBlank) ++at;
  }
  // The unit after the quote that pairs with the one at `at`, or 0 when it has no partner.
  uint32_t pastQuoted(uint32_t at) const {
    for (uint32_t i = at + 1; i < end; ++i)
      if (text[i] == text[at]) return i + 1;
    return 0;
  }
  // Whether the closer appears from `at` on outside every quoted run; a quote anywhere, even
  // inside a word, opens a run up to the same quote character.
  bool closerAhead(uint32_t at, char16_t closer) const {
    while (at < end) {
      if (text[at] == closer) return true;
      if (!isQuote(text[at])) {
        ++at;
        continue;
      }
      at = pastQuoted(at);
      if (!at) return false;
    }
    return false;
  }
};

// Where the values of one node go on the second pass; null on the counting pass.
struct ValueStore {
  MemPool* pool;
  OptionToken* node;
  int32_t next = 0;

  Status put(const char16_t* text, uint32_t length, char16_t quote) {
    return optionTokenPutValue(pool, node, next++, text, length, quote);
  }
};

// Counts one value or item (and stores it on the second pass). The scan of a value and of a
// group item differ only in where a plain run ends.
template <typename EndsPlain>
Status scanItem(const Line& line, uint32_t& at, int32_t* count, ValueStore* store, EndsPlain endsPlain) {
  uint32_t start = at;
  char16_t quote = 0;
  if (isQuote(line.text[at])) {
    uint32_t past = line.pastQuoted(at);
    if (!past) {
      at = line.end;
      return quoteError(line.text[start]);
    }
    quote = line.text[start];
    at = past;
  } else {
    while (at < line.end && !endsPlain(line.text[at])) ++at;
  }
  ++*count;
  if (!store) return HQ_OK;
  return quote ? store->put(line.text + start + 1, at - start - 2, quote)
               : store->put(line.text + start, at - start, 0);
}

// A group from its opener at `at` to its closer; blanks and commas separate its items.
Status scanGroup(const Line& line, uint32_t& at, int32_t* count, ValueStore* store) {
  char16_t opener = line.text[at];
  char16_t closer = line.closerOf(opener);
  line.skipBlanks(++at);
  if (at == line.end) return HQ_E_TOK_EMPTY;
  if (!line.closerAhead(at, closer)) {
    at = line.end;
    return HQ_E_TOK_UNCLOSED_GROUP;
  }
  if (store) store->node->groupOpener = opener;
  // With a single item a comma stays part of it, so "(a,)" keeps "a,".
  bool commaEnds = !store || store->node->valueCount >= 2;
  auto endsPlain = [&](char16_t c) { return c == kBlank || (c == u',' && commaEnds) || line.isBracket(c); };
  int32_t items = 0;
  for (;;) {
    while (at < line.end && (line.text[at] == kBlank || line.text[at] == u',')) ++at;
    if (at == line.end) return HQ_E_TOK_UNCLOSED_GROUP;
    char16_t c = line.text[at];
    if (c == closer) break;
    // Groups do not nest, and any other bracket inside a group is out of place.
    if (line.closerOf(c)) return HQ_E_TOK_NESTED_GROUP;
    if (line.isCloser(c)) return HQ_E_TOK_UNCLOSED_GROUP;
    Status status = scanItem(line, at, &items, store, endsPlain);
    if (status != HQ_OK) return status;
  }
  if (items == 0) return HQ_E_TOK_EMPTY_GROUP;
  ++at;
  *count += items;
  return HQ_OK;
}

// The value after "=": a quoted value, a group, or a plain run up to the next blank.
Status scanValue(const Line& line, uint32_t& at, int32_t* count, ValueStore* store) {
  line.skipBlanks(at);
  if (at == line.end) return HQ_E_TOK_EMPTY;
  char16_t c = line.text[at];
  if (line.closerOf(c)) return scanGroup(line, at, count, store);
  if (line.isCloser(c)) return HQ_E_TOK_UNEXPECTED_CLOSER;
  if (c == u',') return HQ_E_TOK_UNEXPECTED_COMMA;
  return scanItem(line, at, count, store, [](char16_t u) { return u == kBlank; });
}

// The nodes of one call, in the order the flags ask for, until they join the caller's list.
class Batch {
 public:
  Batch(MemPool* pool, uint32_t flags) : pool_(pool), prepend_(flags & HQ_OPTTOK_PREPEND) {}
  ~Batch() { hqOptTokListFree(head_, pool_); }

  void add(OptionToken* node) {
    if (prepend_) {
      node->next = head_;
      head_ = node;
      if (!tail_) tail_ = node;
      return;
    }
    (tail_ ? tail_->next : head_) = node;
    tail_ = node;
  }

  void joinInto(OptionToken** list) {
    if (!head_) return;
    if (prepend_) {
      tail_->next = *list;
      *list = head_;
    } else {
      OptionToken** last = list;
      while (*last) last = &(*last)->next;
      *last = head_;
    }
    head_ = tail_ = nullptr;
  }

 private:
  MemPool* pool_;
  bool prepend_;
  OptionToken* head_ = nullptr;
  OptionToken* tail_ = nullptr;
};

class Tokenizer {
 public:
  Tokenizer(const Line& line, uint32_t begin, MemPool* pool)
      : line_(line), at_(begin), pool_(pool), batch_(pool, line.flags) {}

  Status run(OptionToken** list) {
    for (;;) {
      line_.skipBlanks(at_);
      if (at_ == line_.end) break;
      Status status = nextName();
      if (status != HQ_OK) return status;
    }
    batch_.joinInto(list);
    return HQ_OK;
  }

  uint32_t stoppedAt() const { return at_; }

 private:
  Status nextName() {
    uint32_t nameStart = at_;
    while (at_ < line_.end && line_.text[at_] != kBlank && line_.text[at_] != u'=') ++at_;
    uint32_t nameLength = at_ - nameStart;
    if ((line_.flags & HQ_OPTTOK_REST_IS_VALUE) && at_ < line_.end) return restOfLine(nameStart, nameLength);
    line_.skipBlanks(at_);
    if (at_ == line_.end || line_.text[at_] != u'=') return addNode(nameStart, nameLength, 0);
    if (nameLength == 0) return HQ_E_TOK_MISSING_NAME;
    uint32_t valueStart = ++at_;
    int32_t count = 0;
    Status status = scanValue(line_, at_, &count, nullptr);
    if (status != HQ_OK) return status;
    OptionToken* node = nullptr;
    status = addNode(nameStart, nameLength, count, &node);
    if (status != HQ_OK) return status;
    ValueStore store{pool_, node};
    int32_t stored = 0;
    return scanValue(line_, valueStart, &stored, &store);
  }

  Status restOfLine(uint32_t nameStart, uint32_t nameLength) {
    OptionToken* node = nullptr;
    Status status = addNode(nameStart, nameLength, 1, &node);
    if (status != HQ_OK) return status;
    uint32_t valueStart = at_ + 1;
    at_ = line_.end;
    return optionTokenPutValue(pool_, node, 0, line_.text + valueStart, line_.end - valueStart, 0);
  }

  Status addNode(uint32_t nameStart, uint32_t nameLength, int32_t valueCount, OptionToken** out = nullptr) {
    OptionToken* node = optionTokenMake(pool_, line_.text + nameStart, nameLength, valueCount,
                                        line_.flags & HQ_OPTTOK_KEEP_CASE);
    if (!node) return HQ_E_NOMEM;
    batch_.add(node);
    if (out) *out = node;
    return HQ_OK;
  }

  Line line_;
  uint32_t at_;
  MemPool* pool_;
  Batch batch_;
};

}  // namespace

Status hqOptTokenize(OptionToken** list, const char16_t* text, uint32_t* inOutLength, uint32_t flags,
                     MemPool* pool) {
  if (!text || !inOutLength || *inOutLength == 0) return HQ_OK;
  uint32_t length = *inOutLength;
  uint32_t begin = 0;
  if (isQuote(text[0])) {
    if (length < 2 || text[length - 1] != text[0]) return quoteError(text[0]);
    begin = 1;
    --length;
  }
  if (!list || !pool) return HQ_E_INVALID_ARG;
  Tokenizer tokenizer(Line{text, length, flags}, begin, pool);
  Status status = tokenizer.run(list);
  if (status != HQ_OK) *inOutLength = tokenizer.stoppedAt();
  return status;
}

}  // namespace hq
