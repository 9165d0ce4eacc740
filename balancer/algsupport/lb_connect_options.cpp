/*
 * Formats the option text of a connection to an endpoint and wraps it into a full URI. The option
 * builder picks one of five formats from the processor's trust, the user and the endpoint's
 * encryption, and leaves the text in a pool block that the caller must free. The URI builder is
 * such a caller: it asks for options without a user, passes them to the URI extension and frees
 * them before returning. Both clear their outputs first, so a failure leaves them empty.
 */
#include "balancer/algsupport/lb_connect_options.h"

#include "balancer/processor/lb_start_config.h"
#include "hq/hqeuri.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"

namespace hq {

namespace {

// Each %.*s consumes an int length and then a pointer, so the arguments below must keep the order
// of the placeholders.
constexpr char16_t kTrusted[] = u"noredirect,classfactory=%.*s,trustedzel";
constexpr char16_t kTrustedEncrypted[] = u"noredirect,classfactory=%.*s,trustedzel,encr=%.*s,encrlvl=%.*s";
constexpr char16_t kUser[] = u"noredirect,classfactory=%.*s,user=%.*s";
constexpr char16_t kUserEncrypted[] = u"noredirect,classfactory=%.*s,user=%.*s,encr=%.*s,encrlvl=%.*s";
constexpr char16_t kPlain[] = u"noredirect,classfactory=%.*s";

int asInt(uint64_t length) { return static_cast<int>(length); }

}  // namespace

Status lbalgBuildConnectOptions(LbEndpoint* endpoint, const char16_t* user, uint64_t userLength,
                                const char16_t* classFactory, uint64_t classFactoryLength,
                                char16_t** out, uint64_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  LbProcessor* processor = endpoint->processor;
  // Either condition is enough, and a trusted connection drops the user even when the caller gave
  // one.
  bool trusted = processor->loadMode == LB_LOAD_FROM_XML || processor->trustedPeers;
  const LbText& encryption = endpoint->encryptionAlgorithms;
  const LbText& level = endpoint->encryptionLevel;
  bool encrypted = encryption.text != nullptr;
  // An encrypted connection without a user keeps "user=" with an empty text.
  bool withUser = !trusted && (user != nullptr || encrypted);
  // A length left over from a null user would make the formatter read past the empty text that
  // stands in for it.
  if (!user) userLength = 0;

  const char16_t* format = trusted ? (encrypted ? kTrustedEncrypted : kTrusted)
                                   : withUser ? (encrypted ? kUserEncrypted : kUser)
                                              : kPlain;
  // The format's length counts four units for each %.*s, which the output replaces, so this is an
  // upper bound. With kPlain (28 units) and a class factory of 5, capacity is 34 and 29 units are
  // written.
  uint64_t capacity = textLength(format) + classFactoryLength + 1;
  if (withUser) capacity += userLength;
  if (encrypted) capacity += encryption.length + level.length;
  auto* buffer = static_cast<char16_t*>(processor->pool->hqPoolAlloc(capacity * sizeof(char16_t), 0));
  if (!buffer) return HQ_E_NOMEM;

  uint64_t written = 0;
  Status status;
  // These branches must select the same case as the format choice above, or the arguments would
  // not fit the placeholders.
  if (trusted && encrypted) {
    status = hqSinkFormat(processor->statusSink, format, 0, buffer, capacity, &written,
                          asInt(classFactoryLength), classFactory, asInt(encryption.length),
                          encryption.text, asInt(level.length), level.text);
  } else if (withUser && encrypted) {
    status = hqSinkFormat(processor->statusSink, format, 0, buffer, capacity, &written,
                          asInt(classFactoryLength), classFactory, asInt(userLength),
                          user ? user : u"", asInt(encryption.length), encryption.text,
                          asInt(level.length), level.text);
  } else if (withUser) {
    status = hqSinkFormat(processor->statusSink, format, 0, buffer, capacity, &written,
                          asInt(classFactoryLength), classFactory, asInt(userLength), user);
  } else {
    // Serves both kTrusted and kPlain, which take the class factory alone.
    status = hqSinkFormat(processor->statusSink, format, 0, buffer, capacity, &written,
                          asInt(classFactoryLength), classFactory);
  }
  if (status != HQ_OK) {
    processor->pool->hqPoolFree(buffer);
    return status;
  }
  buffer[written] = u'\0';
  *out = buffer;
  *outLength = written;
  return HQ_OK;
}

Status lbalgBuildConnectUri(LbProcessor* processor, const LbMachine* machine, LbEndpoint* endpoint,
                            const char16_t* classFactory, uint64_t classFactoryLength, LbText* out) {
  *out = LbText{};
  char16_t* options = nullptr;
  uint64_t optionsLength = 0;
  Status status = lbalgBuildConnectOptions(endpoint, nullptr, 0, classFactory, classFactoryLength,
                                           &options, &optionsLength);
  // The precise status goes to the log only; the caller gets one code for every failure.
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, status);
    return HQ_E_LISTEN_PARAMS_ACCESS;
  }
  // Stays the answer unless a URI text is obtained below.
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
    Status textStatus = uri->text(processor->pool, HQ_ENCODING_UTF16, &text, &bytes);
    uri->release();
    // The length arrives in bytes and is stored in UTF-16 units: 40 bytes become 20.
    if (textStatus == HQ_OK && text) {
      *out = LbText{text, bytes / sizeof(char16_t)};
      status = HQ_OK;
    } else {
      HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, textStatus);
    }
  } else {
    HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, HQ_E_LISTEN_PARAMS_ACCESS);
  }
  // Freed only here because parts points into this block while the URI is made.
  processor->pool->hqPoolFree(options);
  return status;
}

}  // namespace hq
