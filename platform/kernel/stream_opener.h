// Stream open through the kernel: the request names the extension that serves the stream. The
// extension is loaded on first use and kept for the kernel's life, since its streams may be in use
// at any time.
#pragma once

#include <mutex>

#include "hq/hqfileio.h"
#include "hq/stream.h"
#include "platform/kernel/ext_loader.h"

namespace hq {

class StreamOpener {
 public:
  // loadSink hears about the extension's own life (it is kept in the extension's context).
  StreamOpener(ExtLoader& loader, StatusSink* loadSink) : loader_(loader), loadSink_(loadSink) {}
  ~StreamOpener();
  StreamOpener(const StreamOpener&) = delete;
  StreamOpener& operator=(const StreamOpener&) = delete;

  Stream* open(const StreamOpenSpec* spec, StatusSink* sink);

 private:
  FileIoExtension* fileIo(StatusSink* sink);

  ExtLoader& loader_;
  StatusSink* loadSink_;
  std::mutex mutex_;
  FileIoExtension* fileIo_ = nullptr;
};

}  // namespace hq
