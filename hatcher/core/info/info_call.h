// What the information methods share: the Server Hatcher's state, the failure of the call (its
// result code set too), the configuration lock taken shared without waiting and held until the
// method ends, and whether the caller administers the Server Hatcher (asked once per call).
#pragma once

#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

struct Component;
struct HatcherConfig;
struct HatcherState;

class InfoCall {
 public:
  InfoCall(Component* component, CallCtx* ctx);
  ~InfoCall();
  InfoCall(const InfoCall&) = delete;
  InfoCall& operator=(const InfoCall&) = delete;

  // How a busy configuration is reported: the list methods post it to the call's sink, the
  // cluster methods log it at ERROR, the item gate says nothing (it hides what it cannot judge).
  enum class Busy { kPost, kLog, kQuiet };
  // Takes the configuration lock shared without waiting. SHTC_E_CONFIG_BUSY, reported as asked,
  // when it is taken exclusively, or there is no configuration (nothing is then held).
  Status holdConfig(Busy report);

  // Fails the call with `code` and answers what the runtime's failCall answers.
  Status fail(Status code);
  Status postAndFail(Status code);

  // Whether the caller administers the Server Hatcher, from the session's authorization; asked
  // at the first use only. A session that cannot answer is no administrator.
  bool administrator();

  HatcherState* state() const { return state_; }
  HatcherConfig* config() const;
  CallCtx* ctx() const { return ctx_; }

 private:
  CallCtx* ctx_;
  HatcherState* state_;
  bool configHeld_ = false;
  int administrator_ = -1;  // not asked yet
};

}  // namespace hq
