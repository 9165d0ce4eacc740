// The metadata source's queries: the options texts, exactly as sent, and one query run on a
// bound call context (interface, strings, the call, the answer read by hqeomres), shared by the
// configuration load, the logical-server query and the refresh of one application server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hq/call_ctx.h"
#include "hq/rux.h"
#include "hq/status.h"
#include "runtime/options/typed_option_set.h"

namespace hq {

struct HatcherConfig;
struct HatcherState;
struct LogicalServerDef;

// The contexts of these queries are bound through the state's sessionFactory (null: the
// runtime's), with the configuration's pool in the cell.
RuxFactoryCell shtcMetadataFactoryCell(HatcherConfig* config);

// The vocabulary the answers are read with (111 rows).
extern const KeywordRow shtcKvrPropertyKeywords[];
inline constexpr int32_t kShtcKvrPropertyKeywordCount = 111;

// A name or id that goes into a search expression must hold none of ' " < & ]: HQ_OK, or
// SHTC_E_KVR_UNSAFE_NAME logged at ERROR with the name (the query is then not built).
Status shtcMetadataNameCheck(HatcherState* state, std::u16string_view name);
// The same test without the log line, for a name a client gave, whose refusal its caller words.
bool shtcMetadataNameSafe(std::u16string_view name);

// Options texts. By host, `form` is 1 (machine group) or 2 (associated machine); the
// alternatives are the state's local host names, then its DNS name.
std::u16string shtcKvrOptionsByName(std::u16string_view hatcherName);
std::u16string shtcKvrOptionsByHost(const HatcherState& state, int form);
std::u16string shtcLogicalServerExclusion(const LogicalServerDef& logicalServer);
std::u16string shtcLogicalServerOptions(std::u16string_view id, std::u16string_view exclusion);
std::u16string shtcAppServerOptions(std::u16string_view hatcherName, std::u16string_view appServer);
// The query (type "Property") for the "WorkspaceServerConfigOptions" property of the software
// component named `application`, which the caller checked with shtcMetadataNameSafe.
std::u16string shtcAppOptionsQuery(std::u16string_view application);
// Its answer's options text: the first attribute named DefaultValue (without regard to case)
// that has a value, of the answer's objects in order; empty when none has. False for an answer
// that does not read (not UTF-16, not well-formed XML, a document type, above 1 MiB).
bool shtcAppOptionsRead(std::u16string_view answer, std::u16string* options);

// One query: the metadata interface of ctx (kRuxMetadataIid), the texts as runtime strings of
// ctx, the call with HQ_METADATA_QUERY_FLAGS. The reader is the state's cached hqeomres, loaded
// and kept there when missing.
struct MetadataQuery {
  CallCtx* ctx = nullptr;
  HatcherConfig* config = nullptr;   // its pool holds the set unless `pool` is given; its kept
                                     // strings name repository, namespace (and type unless
                                     // `type` is given)
  MemPool* pool = nullptr;           // the pool the set is read into, or null: the config's
  std::u16string_view type;          // "LogicalServer", or empty for the config's kept type
  std::u16string_view options;
  uint32_t readerFlags = 0;          // EomresRequest::flags
};
// What came back. `step` says where a failure met the query, for the caller's own messages:
struct MetadataQueryResult {
  enum Step { kInterface, kStrings, kCall, kReturnCode, kReader, kRead, kDone } step = kInterface;
  Status status = HQ_OK;     // of that step (the call's, the reader's, ...)
  int32_t returnCode = 0;    // the server's, at kReturnCode
  TypedOptionGroup** set = nullptr;  // at kDone: freed by the caller (hqTypedOptionSetFree,
  int32_t groupCount = 0;            // into the query's pool); at kRead the reader's status says
                                     // why there is none (HQ_E_METADATA_NOT_FOUND: nothing found)
};
// Runs it; logs nothing, so each caller reports its failures by its own table.
MetadataQueryResult shtcMetadataQueryRun(const MetadataQuery& query);
// The call without the reader, for a caller that only looks into the answer: at kDone, *answer
// is the text as the server sent it (empty when it sent none); the query's pool and reader flags
// are not used, and the result never holds a set.
MetadataQueryResult shtcMetadataQueryText(const MetadataQuery& query, std::u16string* answer);

// The call's name in the messages about it.
inline constexpr char16_t kShtcMetadataCallName[] = u"kviIfaceGetMetadataObjects";

// How the configuration load and the logical-server query end a query that failed at the call
// (SHTC_MSG_KVR_QUERY_FAILED, the call's status stored in ctx and handed to its call-status
// service), at the server's return code (SHTC_MSG_KVR_QUERY_RC with the code) or for want of the
// reader (HQ_E_EXT_NOT_FOUND): the message logged at ERROR and the status returned. HQ_OK for the
// other steps, which each caller reports by its own rules.
Status shtcMetadataQueryCallFailure(HatcherState* state, CallCtx* ctx,
                                    const MetadataQueryResult& result);

// The configuration load's reader of source kind 5, the logical-server query of a grid logical
// server, and the Extensions query of a logical server (sets *gridLaunch when the metadata
// server lists GridLaunch as True, 1 or Yes).
Status shtcKvrLoad(HatcherConfig* config, CallCtx* ctx);
// Frees the runtime strings the load kept in the configuration (its teardown).
void shtcKvrRelease(HatcherConfig* config);
Status shtcLogicalServerQuery(HatcherConfig* config, LogicalServerDef* logicalServer);
// The load's step for every logical server with gridLaunch: one whose query fails is left
// unusable, with a DEBUG line; the load goes on.
void shtcGridLogicalServersQuery(HatcherConfig* config);
Status shtcLogicalServerExtensions(HatcherConfig* config, LogicalServerDef* logicalServer,
                                   uint8_t* gridLaunch);

}  // namespace hq
