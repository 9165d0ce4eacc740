// RuxServerAppenderView: the server appender's records as they were when GetRuxServerAppenderView
// made the view, kept by the view (later records and a clear of the appender do not change it).
#pragma once

#include <memory>
#include <vector>

#include "hq/rux_runtime_classes.h"
#include "platform/rux/classes/runtime_class.h"
#include "platform/rux/services/server_appender.h"

namespace hq::rux {

// The init record of a view: the records it takes over (the pointer is cleared as they are
// taken, so what is left after a failed creation is the creator's).
struct AppenderViewInit {
  std::vector<AppenderRecord>* records;
};

class AppenderView final : public RuntimeComponent {
 public:
  Status init(CallCtx* ctx, void* record) override;
  Status call(CallCtx* ctx, size_t slot, ArgCell* cells) override;

 private:
  // The records oldest first, index-aligned: time, level name, logger name, message. All four
  // arrays or none.
  Status getRecords(CallCtx* ctx, RuxArray** times, RuxArray** levels, RuxArray** loggers,
                    RuxArray** messages);

  std::unique_ptr<std::vector<AppenderRecord>> records_;
};

}  // namespace hq::rux
