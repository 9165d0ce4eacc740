// Entry of lib hqfileio: the FileIoExtension object.
#include <memory>
#include <new>
#include <string_view>

#include "hq/hqfileio.h"
#include "hq/status_sink.h"
#include "platform/extensions/hqfileio/file_stream.h"
#include "runtime/frame/extension_object.h"
#include "runtime/frame/shims.h"

namespace hq::fileio {
namespace {

class FileIoModule final : public ExtensionObject<FileIoModule, FileIoExtension> {
 public:
  Stream* openStream(const void* parameters, StatusSink* sink) override {
    auto* params = static_cast<const FileStreamParams*>(parameters);
    // No message arguments here: without a path there is nothing to name.
    if (!params || !params->path) return post(sink, HQ_E_INVALID_ARG);
    std::u16string_view path(params->path, params->pathLength);
    // The deleter calls release(), the way a Stream gives itself up, on each exit that does not
    // hand the stream out.
    std::unique_ptr<Stream, void (*)(Stream*)> stream(nullptr, [](Stream* s) { s->release(); });
    const char* reason = nullptr;
    if (Status status = openFileStream(path, stream, &reason)) {
      // The path goes as length and pointer because a string_view promises no terminator.
      if (sink)
        hqSinkPostMsg(sink, HQ_SEV_ERROR, status, static_cast<int>(path.size()), path.data(),
                      reason);
      return nullptr;
    }
    // From here the caller owns the stream and ends it with release().
    return stream.release();
  }

  // Returns null so that a refusal can be posted and returned in one statement.
  static Stream* post(StatusSink* sink, Status status) {
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
    return nullptr;
  }
};

}  // namespace
}  // namespace hq::fileio

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqfileio(hq::ExtContext*) {
  // Lack of memory gives null instead of an exception leaving a C entry point.
  return new (std::nothrow) hq::fileio::FileIoModule();
}
