// Interfaces of components served by other processes: what bindUri hands out, and what a method
// receives when its caller passes one of its own interfaces as an argument. Calls go across the
// remote-call connection, each bounded by a time-out, and come back with the method's status or a
// status that says how the transport failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hq/rux.h"

namespace hq {

// One parameter of a remote call, in the method's declaration order. Inputs carry their value;
// outputs are filled when the call answered HQ_OK (a method that failed may send none).
struct RuxRemoteValue {
  // RUX_ARG_STRING, RUX_ARG_I32, RUX_ARG_BOOL, RUX_ARG_UUID, RUX_ARG_ARRAY,
  // RUX_ARG_INTERFACE, or their *_OUT forms (RUX_ARG_DOUBLE_OUT for a real output).
  uint32_t kind = 0;
  std::u16string text;
  bool nullText = false;  // a null string, in or out
  int32_t i32 = 0;
  uint8_t flag = 0;
  double real = 0;
  RuxUuid uuid{};
  // RUX_ARG_ARRAY and RUX_ARG_ARRAY_OUT: the elements, in the vector of their kind (texts, UUIDs,
  // times as reals, 32-bit numbers); the others stay empty. An input with no UUIDs, reals or
  // numbers is a text array.
  std::vector<std::u16string> strings;
  std::vector<RuxUuid> uuids;
  std::vector<double> reals;
  std::vector<int32_t> numbers;
  // RUX_ARG_INTERFACE in: the interface `iid` of the component the connection serves on this
  // side (bindUri's `served`), handed to the peer with one use of its own.
  RuxUuid iid{};
  // RUX_ARG_INTERFACE_OUT: a RuxRemoteInterface with one use for the caller, or null.
  RuxInterface* reference = nullptr;
};

// Exception ids a peer's LoadBalance raises, and the statuses a remote call answers for them.
inline constexpr RuxUuid kRuxProcessShutdownException =
    ruxUuidFromText("AC4797EE-DB89-4A0A-9897-CC9712ADF9FB");  // HQ_E_PROCESS_SHUTDOWN
inline constexpr RuxUuid kRuxLoadBalanceErrorException =
    ruxUuidFromText("4F97A569-ED42-4D01-BC46-2F0FB73CDF6E");  // HQ_E_LOAD_BALANCE_ERROR
inline constexpr RuxUuid kRuxNoReconnectPortsException =
    ruxUuidFromText("94FFCAE4-B10D-41B6-864B-0F89A515BE74");  // HQ_E_LB_NO_RECONNECT_PORTS

// What a failed remote call raised: the exception's id and code and its data text. Empty (a zero
// id) when the method failed with a plain status.
struct RuxRemoteFault {
  RuxUuid exceptionId{};
  uint32_t exceptionCode = 0;
  std::u16string text;
  bool nullText = true;
};

// An interface reference whose component lives in another process. addRef and release count
// uses; the last release hands the peer's use back (and ends a connection bindUri opened once
// no reference of it is left). Every entry may be called from any thread at once.
struct RuxRemoteInterface : public RuxInterface {
  // The interface identifier this reference stands for.
  virtual const RuxUuid& interfaceId() const = 0;
  // Another interface of the same remote object, one use for the caller:
  // HQ_E_RUX_NO_INTERFACE when the object does not offer it; else as call's transport statuses.
  virtual Status query(CallCtx* ctx, const RuxUuid& iid, RuxRemoteInterface** out,
                       uint32_t timeoutMs) = 0;
  // Calls the method at descriptor index `index` of this interface (the index the class
  // description gives it in its interface row) with `values`, at most `timeoutMs` (0: the
  // connection's default, 30 s). The answer:
  //   - the method's own status (HQ_OK with the outputs filled, or its failure);
  //   - for a raised exception, the status its id stands for (above; any other exception:
  //     HQ_E_PEER_CALL_FAILED), with *fault (when given) holding the exception and its text;
  //   - for the transport: HQ_E_CLIENT_TIMEOUT when no answer came in time, HQ_E_NONE_AVAILABLE
  //     when the connection was refused, reset or had ended, HQ_E_PEER_CALL_FAILED for any other
  //     failure (a frame not as described, a refused login, TLS).
  virtual Status call(CallCtx* ctx, uint16_t index, RuxRemoteValue* values, uint32_t count,
                      uint32_t timeoutMs, RuxRemoteFault* fault) = 0;

 protected:
  ~RuxRemoteInterface() = default;
};

// Options of bindUri beyond the URI and credentials.
struct RuxBindOptions {
  // The component whose interfaces a call on the bound object may hand to the peer
  // (RUX_ARG_INTERFACE inputs); the peer's calls through them run in a session of the account
  // this side logged in as (the peer accepted that login and proved itself by its certificate).
  // Null: no interface can be handed over.
  CompRef* served = nullptr;
  // The longest the connection and its opening may take, and the default time-out of its calls;
  // 0: 30 s.
  uint32_t timeoutMs = 0;
};

}  // namespace hq
