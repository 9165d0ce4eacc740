// Entry of lib hqfileio: the FileIoExtension object.
#include <memory>
#include <new>
#include <string_view>

#include "hq/hqfileio.h"
#include "hq/status_sink.h"
#include "platform/extensions/hqfileio/file_stream.h"
#include "runtime/frame/shims.h"

namespace hq::fileio {
namespace {

class FileIoModule final : public FileIoExtension {
 public:
  Status getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    return interfaceVersion(version, release, modification);
  }
  Status getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    return interfaceVersion(version, release, modification);
  }
  void destroy() override { delete this; }

  Stream* openStream(const void* parameters, StatusSink* sink) override {
    auto* params = static_cast<const FileStreamParams*>(parameters);
    if (!params || !params->path) return post(sink, HQ_E_INVALID_ARG);
    std::u16string_view path(params->path, params->pathLength);
    std::unique_ptr<Stream, void (*)(Stream*)> stream(nullptr, [](Stream* s) { s->release(); });
    const char* reason = nullptr;
    if (Status status = openFileStream(path, stream, &reason)) {
      if (sink)
        hqSinkPostMsg(sink, HQ_SEV_ERROR, status, static_cast<int>(path.size()), path.data(),
                      reason);
      return nullptr;
    }
    return stream.release();
  }

 private:
  static Status interfaceVersion(uint64_t* version, uint64_t* release, uint64_t* modification) {
    if (version) *version = 7;
    if (release) *release = 1;
    if (modification) *modification = 1;
    return 0;
  }
  static Stream* post(StatusSink* sink, Status status) {
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
    return nullptr;
  }
};

}  // namespace
}  // namespace hq::fileio

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqfileio(hq::ExtContext*) {
  return new (std::nothrow) hq::fileio::FileIoModule();
}
