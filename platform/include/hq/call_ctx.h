// CallCtx: the per-call record every Rux method receives, made by the Rux runtime (or bound by a
// module through hqRuxSessionBind). Fields in the order the runtime support uses them; the
// operation tables are the runtime's (hq/rux.h).
#pragma once

#include <cstdint>

namespace hq {

class HostKernel;
class HostLock;
class Logger;
class StatusSink;
struct RuxCtxOps;
struct RuxObjOps;
struct RuxCallStatus;
struct RuxSession;
struct RuxMethodDescriptor;
struct RuxMethodDesc;
struct RuxSessionActivity;
struct RuxServerServices;

// Flag bits of CallCtx::flags.
inline constexpr uint32_t HQ_CTX_RUNTIME_LOCK_HELD = 1u << 24;  // the caller holds runtimeLock
inline constexpr uint32_t HQ_CTX_SESSION_NOT_OWNED = 1u << 26;  // closing leaves the session alone

struct CallCtx {
  RuxCtxOps* ctxOps = nullptr;
  RuxObjOps* objOps = nullptr;
  RuxCallStatus* callStatus = nullptr;
  RuxSession* session = nullptr;          // holds the caller's authorization
  RuxSessionActivity* activity = nullptr; // the session's activity figures, or null: none kept
  HostLock* runtimeLock = nullptr;        // or null: string and array work then runs unlocked
  uint32_t lastStatus = 0;
  uint32_t flags = 0;
  const char16_t* userName = nullptr;     // the caller's user name
  uint32_t userNameLength = 0;
  const RuxMethodDescriptor* methodDescriptor = nullptr;  // the method being called
  const RuxMethodDesc* classMetadata = nullptr;          // the called slot's description
  Logger* appLogger = nullptr;                           // the current method's App logger
  Logger* armLogger = nullptr;                           // and its performance (ARM) logger
  uint8_t exceptionRecord[20] = {};       // 16-byte exception id, then its u32 code
  uint64_t exceptionText = 0;
  uint32_t resultCode = 0;
  StatusSink* sink = nullptr;
  HostKernel* kernel = nullptr;           // the runtime's kernel table (formatting for the call)
  // The remote-call connection the call came in on (unique in the process), 0 for an in-process
  // caller: a method that serves only the peer of one connection compares it.
  uint64_t connectionId = 0;
  // The runtime's generic server services (hq/rux_server_services.h), or null: none here.
  RuxServerServices* serverServices = nullptr;
};

}  // namespace hq
