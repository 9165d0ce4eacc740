// The argument cells of one served call. Inputs are made from the call's values: texts and arrays
// as runtime strings and arrays, the peer's references as proxies that call back across the
// connection, references the peer hands back as the runtime references they stand for. Outputs
// get room the callee stores into, and become the reply's values: returned references are
// exported. Whatever the call leaves (inputs, outputs not handed on) goes when the cells go.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "hq/rux.h"
#include "platform/rux/serving/served_session.h"
#include "platform/rux/transport/remote_connection.h"
#include "platform/rux/wire/frame_bodies.h"

namespace hq::rux {

class CallCells {
 public:
  CallCells(CallCtx* ctx, const std::shared_ptr<ServedSession>& session,
            transport::RemoteConnection& connection);
  ~CallCells();
  CallCells(const CallCells&) = delete;
  CallCells& operator=(const CallCells&) = delete;

  // HQ_E_RUX_VALUE_KIND for values of another number, kind or element kind than the method's
  // parameters, HQ_E_RUX_UNKNOWN_EXPORT for a handed-back reference this side does not hold,
  // HQ_E_NOMEM.
  Status take(const RuxMethodDesc& method, const std::vector<wire::CallValue>& args);
  ArgCell* cells() { return cells_.data(); }
  uint16_t count() const { return count_; }

  // The reply to a call that answered `result`: the outputs in declaration order, then the error
  // text, or for -1 the exception the context holds.
  Status answer(const RuxMethodDesc& method, uint32_t result, wire::Reply* reply);

 private:
  using Room = RuxOutputRoom;

  Status input(const RuxParamDesc& param, const wire::CallValue& value, ArgCell* cell);
  Status string(const std::optional<std::u16string>& text, RuxString** out);
  Status array(uint32_t element, const std::optional<wire::WireElements>& elements,
               RuxArray** out);
  Status reference(const wire::WireRef& ref, RuxInterface** out);
  Status output(const RuxParamDesc& param, const Room& room, wire::CallValue* value);
  Status exported(const RuxParamDesc& param, RuxInterface* itf, wire::WireRef* ref);
  void release(uint32_t kind, const Room& value);

  CallCtx* ctx_;
  std::shared_ptr<ServedSession> session_;
  transport::RemoteConnection& connection_;
  std::array<ArgCell, kRuxMaxParams> cells_{};
  std::array<Room, kRuxMaxParams> rooms_{};
  uint16_t count_ = 0;
};

}  // namespace hq::rux
