#include "platform/kernel/stream_opener.h"

#include <string_view>

#include "platform/kernel/sink_post.h"

namespace hq {
namespace {

constexpr std::u16string_view kFileIo = u"hqfileio";

}  // namespace

StreamOpener::~StreamOpener() {
  if (fileIo_) fileIo_->release();
}

// A load that failed is tried again on the next open: the library may have been installed since.
FileIoExtension* StreamOpener::fileIo(StatusSink* sink) {
  std::lock_guard lock(mutex_);
  if (!fileIo_) {
    // The name alone says what the object is: a cast across libraries has no common type
    // information to check.
    fileIo_ = static_cast<FileIoExtension*>(
        loader_.load(kFileIo.data(), static_cast<uint32_t>(kFileIo.size()), loadSink_));
    if (!fileIo_)
      postToSink(sink, HQ_SEV_ERROR, HQ_E_EXT_LOAD_FAILED, kFileIo.data());  // a terminated literal
  }
  return fileIo_;
}

// Only the file extension serves streams on this platform; other names are refused.
Stream* StreamOpener::open(const StreamOpenSpec* spec, StatusSink* sink) {
  if (!spec || !spec->extensionName) {
    postToSink(sink, HQ_SEV_ERROR, HQ_E_INVALID_ARG);
    return nullptr;
  }
  std::u16string_view name(spec->extensionName, spec->extensionNameLength);
  if (name != kFileIo) {
    postToSink(sink, HQ_SEV_ERROR, HQ_E_NOT_SUPPORTED);
    return nullptr;
  }
  FileIoExtension* extension = fileIo(sink);
  return extension ? extension->openStream(spec->parameters, sink) : nullptr;
}

}  // namespace hq
