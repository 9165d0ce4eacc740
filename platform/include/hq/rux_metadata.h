// The metadata server as a Rux caller reaches it: the metadata interface a call context hands
// out (its query of objects by search expression and templates, answered as XML text), and the
// object service of a session (one object by type and id, its associations and attributes).
// The runtime binds both to the metadata server srvhatch names (--metadata); without one they
// answer HQ_E_NOT_SUPPORTED. Answers and repositories are described in docs/metadata.md.
#pragma once

#include <cstdint>

#include "hq/rux_class_desc.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

struct CallCtx;

// The two identifiers the metadata interface is asked for by: the configuration's queries use
// the first, the load-balancing processor's the second. One object answers both.
inline constexpr RuxUuid kRuxMetadataIid = ruxUuidFromText("6E56FD51-CFC1-11D5-87BD-00C04F38F0DB");
inline constexpr RuxUuid kLbMetadataIid = ruxUuidFromText("2CBAF9B9-BB7F-45F5-A4FD-1E69E906479B");

// The flags every query of this system sends.
inline constexpr uint32_t HQ_METADATA_QUERY_FLAGS = 0x2984;

// The metadata interface. Its texts are runtime strings of the caller's context; the answer is
// made in that context and freed by the caller (ctxOps->freeString).
class RuxMetadataInterface {
 public:
  virtual Status addRef(CallCtx* ctx, uint32_t* count) = 0;     // 0
  virtual Status release(CallCtx* ctx, uint32_t reserved) = 0;  // 1
  // Asks the repository for the objects of `type` that the options text selects (an XMLSelect
  // element, then the Templates element). HQ_OK when the call was answered: *returnCode is the
  // server's error count (0: the query was read and *answer holds the objects found, possibly
  // none), a nonzero count leaves *answer null. Any other status: the call itself failed (the
  // server cannot be reached, the caller was refused, the call timed out).
  virtual Status getMetadataObjects(CallCtx* ctx, const RuxString* repository,
                                    const RuxString* type, RuxString** answer,
                                    const RuxString* nameSpace, uint32_t flags,
                                    const RuxString* options, int32_t* returnCode) = 0;  // 3
  // The user and password the metadata server keeps for a login (a user id it knows), as runtime
  // strings of the caller's context that the caller frees. HQ_E_NOT_SUPPORTED where the server
  // offers no such lookup.
  virtual Status lookupCredential(CallCtx* ctx, const RuxString* login, RuxString** user,
                                  RuxString** password) {
    (void)ctx, (void)login;
    *user = nullptr;
    *password = nullptr;
    return HQ_E_NOT_SUPPORTED;
  }
  // A login that opens one session of `user` with the metadata server before it expires (made
  // for a server launched as that user): the login's user and its random password, as runtime
  // strings of the caller's context that the caller frees, the password written to no log.
  // HQ_E_NOT_SUPPORTED where the server makes none; HQ_E_PERMISSION_DENIED when this caller
  // may not have them made or `user` reads nothing there.
  virtual Status oneTimeCredential(CallCtx* ctx, const RuxString* user, RuxString** loginUser,
                                   RuxString** password) {
    (void)ctx, (void)user;
    *loginUser = nullptr;
    *password = nullptr;
    return HQ_E_NOT_SUPPORTED;
  }

 protected:
  ~RuxMetadataInterface() = default;
};

// A value the object service hands out: the caller releases it with releaseValue.
struct RuxMetadataValue {
  const char16_t* text = nullptr;
  uint32_t length = 0;
};

// An object, or an item of an association (the objects it lists, chained through next). Only the
// object service reads what lies behind it.
struct RuxMetadataItem {
  RuxMetadataItem* next = nullptr;
};

// The object service of a session: begin, any number of reads, end. Objects and lists handed out
// are released with releaseObject (a list through its first item) before end.
class RuxMetadataObjects {
 public:
  virtual Status begin(CallCtx* ctx) = 0;
  // The object of `type` with id `id` (ids compare exactly): HQ_E_METADATA_NOT_FOUND, with *out
  // null, when the repository holds none.
  virtual Status getObject(CallCtx* ctx, const char16_t* type, uint32_t typeLength,
                           const char16_t* id, uint32_t idLength, RuxMetadataItem** out) = 0;
  // The objects `object` lists under association `name`, in the repository's order: HQ_OK with
  // *first null when it lists none or has no such association.
  virtual Status association(CallCtx* ctx, RuxMetadataItem* object, const char16_t* name,
                             uint32_t nameLength, RuxMetadataItem** first) = 0;
  // An attribute of an object or item ("Id" included): HQ_E_METADATA_NOT_FOUND, with *out null,
  // when it has none of that name.
  virtual Status attribute(CallCtx* ctx, RuxMetadataItem* item, const char16_t* name,
                           uint32_t nameLength, RuxMetadataValue** out) = 0;
  virtual void releaseValue(CallCtx* ctx, RuxMetadataValue* value) = 0;
  virtual void releaseObject(CallCtx* ctx, RuxMetadataItem* objectOrList) = 0;
  virtual void end(CallCtx* ctx) = 0;

  // The update service of the same session (docs/metadata.md, "Finds and updates").
  // The first object of `type` whose Name is `name`, read as getObject reads it:
  // HQ_E_METADATA_NOT_FOUND, with *out null, when there is none.
  virtual Status findObject(CallCtx* ctx, const char16_t* type, uint32_t typeLength,
                            const char16_t* name, uint32_t nameLength, RuxMetadataItem** out) = 0;
  // An update of the session's repository: its handle in *update, for the calls below.
  virtual Status beginUpdate(CallCtx* ctx, int32_t* update) = 0;
  // Sets an attribute of the object an item names (its type and Id), within the update.
  virtual Status setAttribute(CallCtx* ctx, int32_t update, RuxMetadataItem* item,
                              const char16_t* name, uint32_t nameLength, const char16_t* value,
                              uint32_t valueLength) = 0;
  // Ends the update: `commit` puts its changes in place together, else they are dropped.
  virtual Status endUpdate(CallCtx* ctx, int32_t update, bool commit) = 0;

 protected:
  ~RuxMetadataObjects() = default;
};

// Where the runtime finds the metadata server (srvhatch's --metadata options). Texts are copied;
// the password is wiped by the caller after the call and by the runtime when it lets it go.
struct RuxMetadataSettings {
  const char* address = nullptr;     // "unix:PATH" or "rux://HOST:PORT" (TLS)
  const char* caFile = nullptr;      // TLS: the CA file the server's certificate is checked with
  const char16_t* user = nullptr;    // TLS: the login; a local socket needs none
  uint32_t userLength = 0;
  const char16_t* password = nullptr;
  uint32_t passwordLength = 0;
  const char16_t* repository = nullptr;  // the sessions' repository identifier
  uint32_t repositoryLength = 0;
  uint32_t timeoutMs = 30000;        // each call's time-out
};

}  // namespace hq
