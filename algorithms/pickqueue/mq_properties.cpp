// A polling server's queue settings from its metadata entries, and the items they are shown as
// ("LogicalServer.<cluster>.<server>.<name>", category Information).
#include <cstring>
#include <iterator>
#include <string>

#include "algorithms/pickqueue/mq_algorithm.h"
#include "balancer/algsupport/statistics/lb_publish_waiting.h"
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "runtime/options/typed_option.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// Turns a polling server's metadata entries into fields of MqQueueSettings and publishes the named
// ones as information items, all driven by the table kSettings. setServerProperty finds the row by
// keyword id, checks the value's kind, stores the value and marks the row's bit in itemGiven.
// Publishing comes later: the capacity recount calls mqPublishSettings, and publish walks the
// marked rows, setting itemSet for each item that is out. At teardown mqWithdrawSettings runs
// before mqFreeSettings, because the items were published with the addresses of the fields.
enum class Kind : uint8_t { Text, Count, Milliseconds, Boolean, Port };

// One setting: the keyword id it comes from, its field, and its item (no name: not published).
struct Setting {
  uint32_t id;
  Kind kind;
  const char16_t* itemName;
  uint32_t descriptionId;
  // The kind decides which of these four member pointers is set; the others stay null, and a Port
  // row has none, so they may be followed only after a look at kind.
  char16_t* MqQueueSettings::*text;
  int32_t MqQueueSettings::*count;
  int64_t MqQueueSettings::*milliseconds;
  uint8_t MqQueueSettings::*boolean;
};

constexpr Setting text(uint32_t id, const char16_t* item, uint32_t description, char16_t* MqQueueSettings::*field) {
  return {id, Kind::Text, item, description, field, nullptr, nullptr, nullptr};
}
constexpr Setting count(uint32_t id, const char16_t* item, uint32_t description, int32_t MqQueueSettings::*field) {
  return {id, Kind::Count, item, description, nullptr, field, nullptr, nullptr};
}
// The entry gives seconds while the field holds milliseconds; setServerProperty converts.
constexpr Setting seconds(uint32_t id, const char16_t* item, uint32_t description, int64_t MqQueueSettings::*field) {
  return {id, Kind::Milliseconds, item, description, nullptr, nullptr, field, nullptr};
}
constexpr Setting boolean(uint32_t id, const char16_t* item, uint32_t description, uint8_t MqQueueSettings::*field) {
  return {id, Kind::Boolean, item, description, nullptr, nullptr, nullptr, field};
}

// The published settings first, in item order (items[i] shows kSettings[i]).
constexpr Setting kSettings[] = {
    seconds(77, u"PollingKillTimeout", LB_PROP_POLLING_KILL_TIMEOUT, &MqQueueSettings::pollingKillTimeoutMs),
    text(78, u"QueueManager", LB_PROP_QUEUE_MANAGER, &MqQueueSettings::queueManager),
    text(79, u"Queue", LB_PROP_QUEUE, &MqQueueSettings::queue),
    count(80, u"MaximumSessions", LB_PROP_MAXIMUM_SESSIONS, &MqQueueSettings::maximumSessions),
    count(81, u"Threshold", LB_PROP_THRESHOLD, &MqQueueSettings::threshold),
    text(82, u"TransportProtocol", LB_PROP_TRANSPORT_PROTOCOL, &MqQueueSettings::transportProtocol),
    seconds(83, u"PollingTimeout", LB_PROP_POLLING_TIMEOUT, &MqQueueSettings::pollingTimeoutMs),
    count(102, u"MinimumSessions", LB_PROP_MINIMUM_SESSIONS, &MqQueueSettings::minimumSessions),
    text(109, u"QueuePath", LB_PROP_QUEUE_PATH, &MqQueueSettings::queuePath),
    boolean(110, u"QueueIsPublic", LB_PROP_QUEUE_IS_PUBLIC, &MqQueueSettings::queueIsPublic),
    text(112, u"Channel", LB_PROP_CHANNEL, &MqQueueSettings::channel),
    text(113, u"CipherSpec", LB_PROP_CIPHER_SPEC, &MqQueueSettings::cipherSpec),
    text(114, u"SSLKeyRep", LB_PROP_SSL_KEY_REP, &MqQueueSettings::sslKeyRep),
    text(119, u"JMSConnFac", LB_PROP_JMS_CONN_FAC, &MqQueueSettings::jmsConnFac),
    text(120, u"JMSDest", LB_PROP_JMS_DEST, &MqQueueSettings::jmsDest),
    text(121, u"JNDIICtxtFac", LB_PROP_JNDI_CTXT_FAC, &MqQueueSettings::jndiICtxtFac),
    text(122, u"JNDIProvURL", LB_PROP_JNDI_PROV_URL, &MqQueueSettings::jndiProvURL),
    text(123, u"ConnOpts", LB_PROP_CONN_OPTS, &MqQueueSettings::connOpts),
    text(94, nullptr, 0, &MqQueueSettings::hostName),
    {95, Kind::Port, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
    boolean(103, nullptr, 0, &MqQueueSettings::useServerInterface),
};
// Checks the border between published and unpublished rows: row 17 (ConnOpts) must have a name and
// row 18 (the queue host) none. Publishing loops stop at kMqStatItemCount, so a new item needs its
// row before the border and a higher count.
static_assert(kSettings[kMqStatItemCount - 1].itemName && !kSettings[kMqStatItemCount].itemName,
              "every item has its setting");

constexpr char16_t kWebsphere[] = u"WEBSPHERE";
constexpr char16_t kMqSeries[] = u"MQSeries";
constexpr char16_t kMqSeriesClient[] = u"MQSeries-C";

bool equalNoCase(const char16_t* text, uint64_t length, const char16_t* word) {
  return text && hqStrEqualNoCase16(text, length, word, mqLength16(word));
}

// A terminated copy in the processor's pool replaces the field's text.
Status copyText(MemPool* pool, const char16_t* from, uint64_t length, char16_t** field) {
  // One unit more for the terminator: a text of 5 units takes 12 bytes.
  auto* copy = static_cast<char16_t*>(pool->hqPoolAlloc((length + 1) * sizeof(char16_t), 0));
  if (!copy) return HQ_E_NOMEM;
  // A null source comes with length 0 and must not reach memcpy; the result is then an empty text,
  // not a null field.
  if (length) std::memcpy(copy, from, length * sizeof(char16_t));
  copy[length] = u'\0';
  // The old text is freed only once the copy exists, so a failed allocation leaves the field as it
  // was.
  if (*field) pool->hqPoolFree(*field);
  *field = copy;
  return HQ_OK;
}

// Every spelling of MQSeries is stored as "WEBSPHERE"; the plain one also means the server's own
// interface to the queue manager.
Status setTransport(MemPool* pool, MqQueueSettings& settings, const char16_t* value, uint64_t length) {
  // Keyword 103 writes useServerInterface too, so whichever of the two entries is read later
  // decides it.
  if (equalNoCase(value, length, kMqSeries)) {
    settings.useServerInterface = 1;
    return copyText(pool, kWebsphere, mqLength16(kWebsphere), &settings.transportProtocol);
  }
  if (equalNoCase(value, length, kMqSeriesClient))
    return copyText(pool, kWebsphere, mqLength16(kWebsphere), &settings.transportProtocol);
  return copyText(pool, value, length, &settings.transportProtocol);
}

// Widened before the multiplication: 3000000 seconds give 3000000000 ms, more than an int32_t
// holds.
int64_t milliseconds(int32_t seconds) { return int64_t(seconds) * 1000; }

// A value of another kind than its keyword's (a number given as text, say) is not read as one.
bool kindFits(Kind kind, uint32_t valueKind) {
  switch (kind) {
    case Kind::Text: return valueKind == HQ_TV_STRING;
    case Kind::Boolean: return valueKind == HQ_TV_BOOLEAN;
    // Count, Milliseconds and Port end here.
    default: return valueKind == HQ_TV_INTEGER || valueKind == HQ_TV_LONG;
  }
}

const void* valueOf(MqQueueSettings& settings, const Setting& s) {
  switch (s.kind) {
    case Kind::Text: return &(settings.*s.text);
    case Kind::Count: return &(settings.*s.count);
    case Kind::Milliseconds: return &(settings.*s.milliseconds);
    case Kind::Boolean: return &(settings.*s.boolean);
    // Port has no field pointer and no item, so publish does not ask for its address.
    default: return nullptr;
  }
}

Status publish(CallCtx* ctx, MqServer* server) {
  for (uint32_t i = 0; i < kMqStatItemCount; ++i) {
    // Skipping rows already out lets every recount call this again without publishing an item
    // twice.
    if (!(server->itemGiven & (1u << i)) || server->itemSet[i]) continue;
    const Setting& s = kSettings[i];
    uint32_t valueType = LB_VALUE_COUNT;
    uint32_t flags = 0;
    if (s.kind == Kind::Text) valueType = LB_VALUE_TEXT_CELL;
    if (s.kind == Kind::Boolean) valueType = LB_VALUE_BOOLEAN;
    // Milliseconds are 64-bit: the runtime reads them as a 64-bit cell, which they are written
    // before they are published and never after.
    if (s.kind == Kind::Milliseconds) flags = LB_ITEM_FLAG_CELL;
    Status status = lbalgPublishStatItem(nullptr, server, ctx, &server->items[i], LB_ITEM_INFORMATION, s.itemName,
                                         mqLength16(s.itemName), s.descriptionId, flags, valueType,
                                         valueOf(server->settings, s));
    // The failed row and those after it keep itemSet at 0, so the next recount resumes with them.
    if (status != HQ_OK) return status;
    server->itemSet[i] = 1;
  }
  return HQ_OK;
}

// Must test the same condition as the skip in publish, or a server would be picked with nothing to
// publish, or passed over with items pending.
bool waiting(const MqServer* server) {
  for (uint32_t i = 0; i < kMqStatItemCount; ++i)
    if ((server->itemGiven & (1u << i)) && !server->itemSet[i]) return true;
  return false;
}

}  // namespace

Status MqPollingAlgorithm::setServerProperty(CallCtx* /*ctx*/, const TypedOption* property, LbServer* base) {
  // An entry without a value is ignored rather than failing the load; of several values only the
  // first is read.
  if (!property || property->valueCount < 1 || !property->values || !property->values[0]) return HQ_OK;
  auto* server = static_cast<MqServer*>(base);
  MqQueueSettings& settings = server->settings;
  const TypedValue& value = *property->values[0];
  MemPool* pool = processor->pool;
  for (uint32_t i = 0; i < std::size(kSettings); ++i) {
    const Setting& s = kSettings[i];
    if (s.id != property->id) continue;
    // A value of the wrong kind leaves the field and its given bit untouched, and the load goes
    // on.
    if (!kindFits(s.kind, value.kind)) return HQ_OK;
    Status status = HQ_OK;
    switch (s.kind) {
      case Kind::Text:
        // Keyword 82 is the transport protocol, whose spellings are unified before storing.
        status = s.id == 82 ? setTransport(pool, settings, value.text, value.text ? value.textLength : 0)
                            : copyText(pool, value.text, value.text ? value.textLength : 0, &(settings.*s.text));
        break;
      case Kind::Count: settings.*s.count = value.value.i32; break;
      case Kind::Milliseconds: settings.*s.milliseconds = milliseconds(value.value.i32); break;
      case Kind::Boolean: settings.*s.boolean = value.value.boolean ? 1 : 0; break;
      case Kind::Port: settings.port = value.value.i32; break;
    }
    if (status != HQ_OK) return status;
    // The bit number is the row index: MaximumSessions is row 3 and sets bit value 8. Rows without
    // a name leave no mark, as they have no item.
    if (s.itemName) server->itemGiven |= 1u << i;
    return HQ_OK;
  }
  // A keyword that has no row here is accepted and ignored.
  return HQ_OK;
}

// The shared helper gets both callbacks: waiting tells whether a server has items pending, publish
// puts them out.
Status mqPublishSettings(MqPollingAlgorithm* algorithm, LbCluster* cluster) {
  return lbalgPublishWaiting(algorithm->processor, cluster, waiting, publish);
}

void mqWithdrawSettings(LbProcessor* processor, CallCtx* ctx, MqServer* server) {
  for (uint32_t i = 0; i < kMqStatItemCount; ++i) {
    if (server->itemSet[i]) lbalgWithdrawItem(processor, ctx, LB_ITEM_INFORMATION, &server->items[i], false, server);
    server->itemSet[i] = 0;
  }
  // With the given bits cleared too, a later recount finds nothing waiting and does not publish
  // the withdrawn items again.
  server->itemGiven = 0;
}

// Covers the whole table, so the unpublished queue host is freed as well. The teardown calls it
// only when every poll thread has ended, since a running routine reads these texts.
void mqFreeSettings(LbProcessor* processor, MqServer* server) {
  MqQueueSettings& settings = server->settings;
  for (const Setting& s : kSettings) {
    if (s.kind != Kind::Text || !(settings.*s.text)) continue;
    processor->pool->hqPoolFree(settings.*s.text);
    // Nulling the field lets a second call, or a later copyText, find nothing left to free.
    settings.*s.text = nullptr;
  }
}

}  // namespace hq
