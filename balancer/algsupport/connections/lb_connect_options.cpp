/*
 * Builds the option text for connecting to an endpoint, and the whole URI that carries it. The
 * options are measured first and then written into one pool buffer of just that size, so the
 * measuring and the writing must follow the same conditions. Values are percent-encoded, so that
 * they can't be mistaken for the commas and equals signs between options. The URI builder passes
 * the finished text to the URI object as parameters and frees it afterwards.
 */
#include "balancer/algsupport/connections/lb_connect_options.h"

#include <cstddef>

#include "balancer/processor/lifecycle/lb_start_config.h"
#include "hq/hqeuri.h"
#include "runtime/frame/log.h"

namespace hq {

namespace {

constexpr char16_t kLead[] = u"noredirect,classfactory=";
constexpr char16_t kTrusted[] = u",trustedzel";
constexpr char16_t kUser[] = u",user=";
constexpr char16_t kEncryption[] = u",encr=";
constexpr char16_t kLevel[] = u",encrlvl=";

// The percent sign is escaped too, or a value that already holds "%2C" would decode to a comma.
bool needsEscape(char16_t unit) { return unit == u'%' || unit == u',' || unit == u'=' || unit == u' '; }

// Takes 0 to 15 and gives upper-case digits: 12 becomes 'C'.
char16_t hexDigit(unsigned value) { return static_cast<char16_t>(value < 10 ? u'0' + value : u'A' + value - 10); }

// Appends fixed parts and encoded values to a buffer sized for the worst case.
class OptionText {
 public:
  // The buffer stays the caller's, and no write checks its end; the capacity worked out beforehand
  // is the only bound.
  explicit OptionText(char16_t* buffer) : start_(buffer), end_(buffer) {}
  template <size_t N>
  void word(const char16_t (&text)[N]) {
    // N counts the literal's terminator, so the loop stops one unit short of it.
    for (size_t i = 0; i + 1 < N; ++i) *end_++ = text[i];
  }
  void value(const char16_t* text, uint64_t length) { end_ = lbalgEncodeValue(text, length, end_); }
  uint64_t finish() {
    *end_ = u'\0';
    return static_cast<uint64_t>(end_ - start_);
  }

 private:
  char16_t* start_;
  char16_t* end_;
};

template <size_t N>
constexpr uint64_t wordLength(const char16_t (&)[N]) {
  return N - 1;
}

}  // namespace

// An escaped unit takes three units in place of one: "a,b" has length 3 and encodes to 5.
uint64_t lbalgEncodedLength(const char16_t* text, uint64_t length) {
  uint64_t units = length;
  for (uint64_t i = 0; i < length; ++i)
    if (needsEscape(text[i])) units += 2;
  return units;
}

// Writes no terminator and returns the position after the last unit, where the next part goes on.
// A comma, 0x2C, becomes "%2C".
char16_t* lbalgEncodeValue(const char16_t* text, uint64_t length, char16_t* out) {
  for (uint64_t i = 0; i < length; ++i) {
    char16_t unit = text[i];
    if (!needsEscape(unit)) {
      *out++ = unit;
      continue;
    }
    *out++ = u'%';
    *out++ = hexDigit(unit >> 4);
    *out++ = hexDigit(unit & 0xF);
  }
  return out;
}

Status lbalgBuildConnectOptions(LbEndpoint* endpoint, const char16_t* user, uint64_t userLength,
                                const char16_t* classFactory, uint64_t classFactoryLength,
                                char16_t** out, uint64_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  LbProcessor* processor = endpoint->processor;
  // Either condition adds the trusted option and leaves out the user, even one that was given.
  bool trusted = processor->loadMode == LB_LOAD_FROM_XML || processor->trustedPeers;
  const LbText& encryption = endpoint->encryptionAlgorithms;
  const LbText& level = endpoint->encryptionLevel;
  bool encrypted = encryption.text != nullptr;
  // An encrypted connection without a user keeps "user=" with an empty text.
  bool withUser = !trusted && (user != nullptr || encrypted);
  // A null user has no text to read, whatever length came with it.
  if (!user) userLength = 0;

  // Counted in units, with one for the terminator. The lead has 24, so a class factory "a b" needs
  // 24 + 5 + 1 = 30 units, or 60 bytes. An option added below must be counted here under the same
  // condition.
  uint64_t capacity = wordLength(kLead) + lbalgEncodedLength(classFactory, classFactoryLength) + 1;
  if (trusted) capacity += wordLength(kTrusted);
  if (withUser) capacity += wordLength(kUser) + lbalgEncodedLength(user, userLength);
  if (encrypted)
    capacity += wordLength(kEncryption) + lbalgEncodedLength(encryption.text, encryption.length) +
                wordLength(kLevel) + lbalgEncodedLength(level.text, level.length);
  auto* buffer = static_cast<char16_t*>(processor->pool->hqPoolAlloc(capacity * sizeof(char16_t), 0));
  if (!buffer) return HQ_E_NOMEM;

  OptionText text(buffer);
  text.word(kLead);
  text.value(classFactory, classFactoryLength);
  if (trusted) text.word(kTrusted);
  if (withUser) {
    text.word(kUser);
    text.value(user, userLength);
  }
  if (encrypted) {
    text.word(kEncryption);
    text.value(encryption.text, encryption.length);
    text.word(kLevel);
    text.value(level.text, level.length);
  }
  *outLength = text.finish();
  *out = buffer;
  return HQ_OK;
}

Status lbalgBuildConnectUri(LbProcessor* processor, const LbMachine* machine, LbEndpoint* endpoint,
                            const char16_t* classFactory, uint64_t classFactoryLength, LbText* out) {
  *out = LbText{};
  char16_t* options = nullptr;
  uint64_t optionsLength = 0;
  // No user is passed, so an encrypted connection that isn't trusted gets the empty "user=".
  Status status = lbalgBuildConnectOptions(endpoint, nullptr, 0, classFactory, classFactoryLength,
                                           &options, &optionsLength);
  // The log gets the real cause, while the caller sees one status for every failure. Nothing is
  // allocated yet, so returning here leaks nothing.
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, status);
    return HQ_E_LISTEN_PARAMS_ACCESS;
  }
  // Failure is assumed until the text is in hand; only that branch sets HQ_OK.
  status = HQ_E_LISTEN_PARAMS_ACCESS;
  UriParts parts;
  parts.host = machine->name.text;
  parts.hostLength = machine->name.length;
  parts.port = static_cast<uint16_t>(endpoint->port);
  parts.params = options;
  parts.paramsLength = optionsLength;
  UriObject* uri = processor->uri ? processor->uri->uriCreate(parts, processor->statusSink) : nullptr;
  if (uri) {
    char16_t* text = nullptr;
    uint64_t bytes = 0;
    // The length comes back in bytes and is halved to UTF-16 units for the result: 80 bytes are 40
    // units. The text comes from the processor's pool, so it outlasts the URI object and passes to
    // the caller.
    Status textStatus = uri->text(processor->pool, HQ_ENCODING_UTF16, &text, &bytes);
    uri->release();
    if (textStatus == HQ_OK && text) {
      *out = LbText{text, bytes / sizeof(char16_t)};
      status = HQ_OK;
    } else {
      HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, textStatus);
    }
  } else {
    HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, HQ_E_LISTEN_PARAMS_ACCESS);
  }
  // The URI parts only point at the options, so these are freed after the URI is done with, on
  // success and failure alike.
  processor->pool->hqPoolFree(options);
  return status;
}

}  // namespace hq
