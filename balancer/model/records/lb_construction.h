// Building the load-balancing model from the hatcher's logical servers and the metadata objects of
// a cluster: the cluster, its servers, the Server Hatcher definitions that launch them (LbHost)
// and the endpoints of both; the properties a cluster and its servers publish; the release of
// servers, hosts and definition copies; and the small text operations the model shares.
//
// The constructors run on the loader's or the refresh's thread under the locks those hold and
// take no lock of their own. Every failing constructor releases what it made, so no partly built
// record stays reachable from the processor, a cluster or a host.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

class LbAlgorithm;
struct TypedOption;
struct TypedOptionGroup;
struct TypedValue;

// The attribute flags of the maps a cluster and a server keep.
inline constexpr uint32_t LB_MAP_FLAGS = 0x20000000u;

// --- Texts ---------------------------------------------------------------------------------------

// A runtime string holding a copy of the text, made through the context. HQ_E_NOMEM on failure
// (*out stays null).
Status lbRuxStringCopy(CallCtx* ctx, const char16_t* text, uint64_t length, RuxString** out);
// Frees the string through the context and clears the field; null is skipped.
void lbRuxStringFree(CallCtx* ctx, RuxString** text);
// Formats a name or identifier ("%.*s_!%.*s", ...) through the processor's status sink into a
// runtime string. A result longer than LB_NAME_MAX units fails with the formatter's status
// (HQ_E_BUFFER_TOO_SMALL) and leaves *out null; nothing is written past the buffer.
Status lbFormatRuxString(LbProcessor* processor, CallCtx* ctx, RuxString** out,
                         const char16_t* format, ...);
// A terminated pool copy of the text. HQ_E_NOMEM on failure (*out stays empty).
Status lbPoolTextCopy(MemPool* pool, const char16_t* text, uint64_t length, LbText* out);
// Frees a pool text and empties it; an empty text is skipped.
void lbPoolTextFree(MemPool* pool, LbText* text);
// Caseless comparison of two UTF-16 texts (ids of hosts, peers and clusters).
bool lbTextEqualNoCase(const char16_t* a, uint64_t aLength, const char16_t* b, uint64_t bLength);
// The same for a runtime string (and a second one): a null string equals nothing.
bool lbTextEqualNoCase(const RuxString* a, const char16_t* b, uint64_t bLength);
bool lbTextEqualNoCase(const RuxString* a, const RuxString* b);

// --- Metadata objects ----------------------------------------------------------------------------

// The first entry of the object with that keyword id, or null.
TypedOption* lbFindSubItem(const TypedOptionGroup* object, uint32_t id);
// The entry's first value, or null for an entry without values.
const TypedValue* lbFirstValue(const TypedOption* item);
// A terminated pool copy of the entry's first value's text (empty for an entry without values).
// HQ_E_NOMEM on failure.
Status lbDupItemText(MemPool* pool, const TypedOption* item, LbText* out);
// The object a reference value names, or null when the answer did not include it.
TypedOptionGroup* lbReferencedObject(const TypedOption* item, int32_t value);

// --- Machines ------------------------------------------------------------------------------------

// Appends a terminated pool copy of the name to the machine's aliases. HQ_E_NOMEM on failure
// (the aliases are then unchanged).
Status lbMachineAddAlias(LbProcessor* processor, LbMachine* machine, const char16_t* text,
                         uint64_t length);

// Looks up each host name of the machine entry (lbMachineLookup) and appends the machines found;
// a name that does not resolve is skipped. Another failure is returned (the array keeps what it
// had).
Status lbMachinesOfEntry(LbProcessor* processor, LbAlgorithm* algorithm, StatusSink* sink,
                         const TypedOption* entry, LbArray<LbMachine>* machines);
// The connection object of a TCPIPConnectionRefID value, or null after logging
// LB_MSG_CLUSTER_NOT_FOUND with the value's text (the caller fails with LB_E_METADATA_INVALID).
TypedOptionGroup* lbConnectionObject(LbProcessor* processor, const TypedOption* item, int32_t value);

// --- Constructors --------------------------------------------------------------------------------

// Makes the cluster of a load-balanced logical server and appends it to the processor's clusters.
// object: the logical server's metadata object or null (kept as the loader context). Null when it
// cannot be made; the logical server's usable flag is then cleared.
LbCluster* lbClusterCreate(LbProcessor* processor, CallCtx* ctx, StatusSink* sink,
                           TypedOptionGroup* object, LbAlgorithm* algorithm,
                           LogicalServerDef* definition);

// Publishes the properties and local counters of each cluster and of its servers, then lets the
// algorithm recount the cluster's capacity. The first failure ends it and is returned.
Status lbClusterPublishProperties(LbProcessor* processor, CallCtx* ctx, LbCluster** clusters,
                                  int32_t count);

// Makes a server of the cluster from a server component object, with its definition copy,
// endpoints, machines and hosts. Result 0 with *server set may still carry an unusable server (its
// definition copy's valid byte 0); a failure releases the server and leaves *server null.
// LB_E_METADATA_INVALID 0x823ff805 for unusable metadata (after its message), HQ_E_NOMEM.
Status lbServerCreate(LbProcessor* processor, StatusSink* sink, LbCluster* cluster,
                      TypedOptionGroup* component, LbServer** server);

// Finds (by caseless id) or makes the host of a Hatcher object and adds the server to it.
Status lbHostCreate(LbProcessor* processor, LbAlgorithm* algorithm, StatusSink* sink,
                    LbServer* server, TypedOptionGroup* hatcher, LbHost** host);

// Makes an endpoint from a TCPIPConnection object; algorithm null: a base endpoint, no property
// hook. A connection without a port fails with 0x823ff805.
Status lbEndpointCreate(LbProcessor* processor, LbAlgorithm* algorithm, StatusSink* sink,
                        TypedOptionGroup* connection, LbEndpoint** endpoint);

// The server's definition copy: of the logical server's ServerDef whose id equals the component's
// (case-sensitive; its texts duplicated, its back-link set to the server, the server `defined`),
// else a fresh one (valid 1, the first non-zero launch-mode flag of the logical server's
// definitions). HQ_E_NOMEM on failure.
Status lbServerDefCopyCreate(LbProcessor* processor, LbServer* server, const char16_t* id,
                             uint64_t idLength, LbServerDefCopy** copy);

// --- Release -------------------------------------------------------------------------------------

// Takes the server off the host (and off its grid servers); destroys a host left with neither.
void lbHostRemoveServer(LbHost* host, LbServer* server);
// The destroy routine of a definition copy: frees every text it owns and the copy.
void lbServerDefCopyFree(LbServerDefCopy* copy);
// The destroy routine of a server: its definition copy, texts, items, hosts, maps, endpoints and
// their instances. 0, or the status of binding a call context (nothing is freed then).
Status lbServerDestroy(LbServer* server);
// The destroy routine of a host: leaves the processor's hosts, frees its texts, arrays and
// endpoint. 0, or the status of binding a call context.
Status lbHostDestroy(LbHost* host);

}  // namespace hq
