// The references the cluster administration adapter calls: a peer's or member's object bound
// across a remote-call connection, this hatcher's own Server Hatcher component called in
// process, or a reference it can only hand on. Every call takes its arguments as the cells of a
// marshalled call, so the adapter reads the answers of a remote and of an in-process object alike
// (runtime strings and arrays of the call's context), and every remote call has a time-out.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "hq/call_ctx.h"
#include "hq/rux.h"
#include "hq/rux_arg.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

struct RuxInterface;

// The longest a bind or one call of the adapter waits for a peer or a member.
inline constexpr uint32_t LB_ADAPTER_CALL_TIMEOUT_MS = 30000;

class LbAdminLink {
 public:
  virtual ~LbAdminLink() = default;
  // Calls the method at descriptor index `index` of the link's interface. An array output cell
  // carries the element type it expects in its `reserved` word.
  virtual Status call(CallCtx* ctx, uint16_t index, ArgCell* cells, uint16_t count) = 0;
  // Another interface of the same object, as a new link: HQ_E_RUX_NO_INTERFACE when the object
  // does not offer it to this caller.
  virtual Status query(CallCtx* ctx, const RuxUuid& iid, LbAdminLink** out) = 0;
  // The runtime reference behind the link (held by the link), or null: what a cluster class
  // component wraps.
  virtual RuxInterface* reference() = 0;
  // A link to a reference one of this link's calls returned (its use goes to the link); null when
  // there is none or memory ran out.
  virtual LbAdminLink* adopt(RuxInterface* returned);
  // Lets go of the reference and of the link.
  virtual void close(CallCtx* ctx) = 0;
};

// A link that calls the reference (one use, which the link takes over): across its connection
// when it is another process's, else one the adapter can hand on but not call.
LbAdminLink* lbAdapterLinkFor(RuxInterface* reference);
// This hatcher's Server Hatcher component, its interface `iid`, called in process through its
// class object with the caller's context; null when the component does not offer it.
LbAdminLink* lbAdapterHatcherLink(CompRef* hatcher, const RuxUuid& iid);

// Closes a link when the holder goes.
class LbLinkHold {
 public:
  explicit LbLinkHold(CallCtx* ctx, LbAdminLink* link = nullptr) : ctx_(ctx), link_(link) {}
  ~LbLinkHold() { reset(); }
  LbLinkHold(const LbLinkHold&) = delete;
  LbLinkHold& operator=(const LbLinkHold&) = delete;

  LbAdminLink* get() const { return link_; }
  LbAdminLink** out() {
    reset();
    return &link_;
  }
  void reset(LbAdminLink* link = nullptr) {
    if (link_) link_->close(ctx_);
    link_ = link;
  }
  LbAdminLink* take() {
    LbAdminLink* link = link_;
    link_ = nullptr;
    return link;
  }

 private:
  CallCtx* ctx_;
  LbAdminLink* link_;
};

// A string of the call context's runtime holding `text`.
inline Status lbNewText(CallCtx* ctx, std::u16string_view text, RuxString** out) {
  Status status = ctx->ctxOps->newString(ctx, 1, uint32_t(text.size()), out);
  if (status == HQ_OK && !text.empty()) std::memcpy((*out)->text(), text.data(), text.size() * sizeof(char16_t));
  return status;
}

// An array output cell expecting elements of `type`.
inline ArgCell lbArrayOut(RuxArray** out, uint32_t type) {
  ArgCell cell = ruxArgCell<RUX_ARG_ARRAY_OUT>(out);
  cell.reserved = type;
  return cell;
}

}  // namespace hq
