// What every LaunchedServerActivity method does before its own work: the configuration lock
// taken shared without waiting, the server's record found in the launched-server table and held,
// the caller checked, and, as the method asks, the record's generation checked and the
// application-server lock of its definition held. The destructor lets go of all of it in the
// reverse order (application-server lock, record, configuration lock).
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

struct ChildRec;
struct Component;
struct HatcherConfig;
struct HatcherState;
struct MapNode;
struct ServerDef;

// Variants of the prologue.
inline constexpr uint32_t SHTC_LSA_GENERATION = 1;     // the record must be of the current configuration
inline constexpr uint32_t SHTC_LSA_APP_SERVER = 2;     // hold the application-server lock
inline constexpr uint32_t SHTC_LSA_UNKNOWN_QUIET = 4;  // an unknown id is not posted
inline constexpr uint32_t SHTC_LSA_ABSENT_OK = 8;      // no configuration or an unknown id answer 0

// The caller may act on a launched server when it is in-process or calls on the remote-call
// connection that registered that server. A server with no registration connection (an older
// server, or one not registered yet) is served in-process only.
bool shtcLsaCallerAllowed(const CallCtx* ctx, const ChildRec* child);

class LsaCall {
 public:
  // `method` names the method in the refusal's log line ("ClientIn").
  LsaCall(Component* component, CallCtx* ctx, const RuxUuid* serverId, const char* method,
          uint32_t flags);
  ~LsaCall();
  LsaCall(const LsaCall&) = delete;
  LsaCall& operator=(const LsaCall&) = delete;

  // True when the method may go on; otherwise answer() is what it returns (the failed call's
  // status, or 0 for SHTC_LSA_ABSENT_OK), and nothing else may be done.
  bool ok() const { return ok_; }
  Status answer() const { return answer_; }

  HatcherState* state() const { return state_; }
  HatcherConfig* config() const;
  ChildRec* child() const { return child_; }
  CallCtx* ctx() const { return ctx_; }
  // The record's definition, as the application-server lock left it: a refresh of the
  // application server may have replaced it by the current one of the same name.
  ServerDef* def() const { return def_; }

  // Takes the application-server lock now, for methods that need it only on some paths. A
  // refusal logs SHTC_E_SERVER_UNKNOWN and answers the failed call (ok() becomes false).
  Status holdAppServer();

  // Fails the call with `code` (the context's result code too) and answers what the runtime's
  // failCall answers; post adds a post of it to the call's sink first.
  Status fail(Status code);
  Status postAndFail(Status code);

 private:
  void findRecord(const RuxUuid* serverId, const char* method, uint32_t flags);

  CallCtx* ctx_;
  HatcherState* state_ = nullptr;
  MapNode* node_ = nullptr;
  ChildRec* child_ = nullptr;
  ServerDef* def_ = nullptr;
  bool configHeld_ = false;
  uint8_t appServerHeld_ = 0;
  bool ok_ = false;
  Status answer_ = HQ_OK;
};

}  // namespace hq
