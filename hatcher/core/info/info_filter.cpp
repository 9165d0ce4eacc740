/*
 * Turns a caller's server filter into an upper-case search text and matches server names against
 * it. make comes first and fills a pool copy that the destructor frees; passesUpper and passes
 * then search both names for it. A null or blank filter leaves length_ at 0, which lets every name
 * through without a search.
 */
#include "hatcher/core/info/info_filter.h"

#include "hq/mem_pool.h"
#include "runtime/textutil/text_edit.h"
#include "runtime/textutil/text_search.h"
#include "runtime/textutil/text_trim.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// A bare pair of quotes, length 2, is not taken as quoted, so those two characters are themselves
// the text searched for.
bool quoted(const char16_t* text, uint64_t length) {
  if (length <= 2) return false;
  char16_t first = text[0];
  return (first == u'"' || first == u'\'') && text[length - 1] == first;
}

}  // namespace

InfoFilter::~InfoFilter() {
  if (copy_) pool_->hqPoolFree(copy_);
}

Status InfoFilter::make(MemPool* pool, const RuxString* filter) {
  uint64_t length = filter ? hqStrTrimBlanks16(filter->text(), filter->units()) : 0;
  if (length == 0) return HQ_OK;
  pool_ = pool;
  copy_ = static_cast<char16_t*>(pool->hqPoolAlloc((length + 1) * sizeof(char16_t), 0));
  if (!copy_) return HQ_E_NOMEM;
  std::char_traits<char16_t>::copy(copy_, filter->text(), length);
  copy_[length] = 0;
  if (quoted(copy_, length)) length = hqStrUnquote16(copy_, length);
  hqStrUpper16(copy_, length);
  length_ = length;
  return HQ_OK;
}

// Both callers test length_ first, because copy_ is still null after a blank filter.
bool InfoFilter::occursUpper(const char16_t* text, uint64_t length) const {
  return text && hqStrFindStr16(text, int64_t(length), copy_, int64_t(length_)) >= 0;
}

bool InfoFilter::passesUpper(const char16_t* logical, uint64_t logicalLength, const char16_t* name,
                             uint64_t nameLength) const {
  return length_ == 0 || occursUpper(logical, logicalLength) || occursUpper(name, nameLength);
}

bool InfoFilter::occurs(const char16_t* text, uint64_t length) {
  if (!text) return false;
  // upper_ is reused for each name, so passes changes the filter and one object must not serve two
  // threads at once.
  upper_.assign(text, length);
  hqStrUpper16(upper_.data(), upper_.size());
  return occursUpper(upper_.data(), upper_.size());
}

bool InfoFilter::passes(const char16_t* logical, uint64_t logicalLength, const char16_t* name,
                        uint64_t nameLength) {
  return length_ == 0 || occurs(logical, logicalLength) || occurs(name, nameLength);
}

}  // namespace hq
