/*
 * Turns an extension name into a live module object. The name is checked, the library is opened or
 * taken from the map of those already open, its version is asked, and its entry makes the object.
 * That map is shared under one mutex, while each object has a record of its own with the context
 * its module sees. The record travels in the object's cookie, so a release needs no loader.
 */
#include "platform/kernel/ext_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>

#include "platform/kernel/logger_impl.h"
#include "platform/kernel/module_folder.h"
#include "platform/kernel/module_name.h"
#include "platform/kernel/sink_post.h"
#include "platform/kernel/utf_text.h"

namespace hq {
namespace {

// Matched exactly, not as a minimum: a module that answers 6 or 8 is refused.
constexpr uint64_t kExtensionVersion = 7;

// The loader's own posts are warnings: the caller decides whether a missing extension is an error
// and posts its own status for it.
constexpr uint32_t kLoaderSeverity = HQ_SEV_3;

}  // namespace

struct ExtLoader::Library {
  std::string name;
  ExtVerFn extver;
  ModuleEntryFn entry;
  std::atomic<uint64_t> objects{0};  // live objects: kept for diagnostics, never closes the library
};

// One per object handed out: its context must live as long as the object does.
struct ExtLoader::Loaded {
  std::shared_ptr<Library> library;
  std::string name;
  ExtContext context;
};

ExtLoader::ExtLoader(HostKernel* kernel, std::string moduleDir, Logger* log)
    : kernel_(kernel), configuredDir_(std::move(moduleDir)), log_(log) {}

ExtLoader::~ExtLoader() = default;

const ModuleFolder& ExtLoader::folder() {
  std::call_once(dirOnce_, [this] { folder_ = findModuleFolder(configuredDir_); });
  return folder_;
}

const std::string& ExtLoader::moduleDir() { return folder().resolved; }

void ExtLoader::fail(StatusSink* sink, Status status, const char16_t* name, uint32_t length,
                     const std::string& detail) {
  if (log_ && logGate(*log_, LOG_WARN)) {
    std::u16string text = u"extension " + std::u16string(name ? name : u"", name ? length : 0) +
                          u": " + utf8ToUtf16(detail);
    log_->hqLogWrite(LOG_WARN, 0, 0, 0, nullptr, nullptr, 25, text.c_str(), nullptr);
  }
  if (status == HQ_E_EXT_LOAD_FAILED) {
    // Its text names the extension by a terminated "%s", as the session binder posts it too.
    std::u16string terminated(name ? name : u"", name ? length : 0);
    postToSink(sink, kLoaderSeverity, status, terminated.c_str());
    return;
  }
  // These statuses take the name as a length and a pointer, since the caller's name need not be
  // terminated; a null name goes out as length 0 with an empty text.
  postToSink(sink, kLoaderSeverity, status, static_cast<int>(name ? length : 0),
             name ? name : u"");
}

std::shared_ptr<ExtLoader::Library> ExtLoader::open(const std::string& name, Status* status,
                                                    std::string* detail) {
  *status = HQ_E_EXT_NOT_FOUND;
  const std::string& dir = moduleDir();
  // Resolved before the folder check below, which includes the slash: with the folder /a/lib the
  // first 7 characters must be /a/lib/, so /a/lib2/libx.so does not pass.
  std::string path = dir.empty() ? std::string() : resolvedPath(dir + "/lib" + name + ".so");
  if (path.empty()) {
    *detail = moduleMissingText(folder(), name);
    return nullptr;
  }
  // A link in the folder that leads out of it is not this installation's module.
  if (path.compare(0, dir.size() + 1, dir + "/") != 0) {
    *status = HQ_E_EXT_NAME_REFUSED;
    return nullptr;
  }
  // RTLD_NOW makes an unresolved function fail here, where it can be reported, and not at a later
  // call. RTLD_LOCAL keeps export names the modules share, such as hqextver, from resolving across
  // libraries.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    *status = HQ_E_EXT_LOAD_FAILED;
    *detail = ::dlerror();
    return nullptr;
  }
  auto library = std::make_shared<Library>();
  library->name = name;
  library->extver = reinterpret_cast<ExtVerFn>(::dlsym(handle, "hqextver"));
  library->entry = reinterpret_cast<ModuleEntryFn>(::dlsym(handle, name.c_str()));
  bool complete = library->extver && library->entry && ::dlsym(handle, "hqvercn1");
  *status = complete ? HQ_OK : HQ_E_EXT_INCOMPATIBLE;
  if (!complete) *detail = "the library lacks the module exports";
  return complete ? library : nullptr;
}

std::shared_ptr<ExtLoader::Library> ExtLoader::library(const std::string& name, Status* status,
                                                       std::string* detail) {
  // Held across open too, so two threads asking for one name do not both open it. A failed open is
  // not stored: the next load of that name tries again.
  std::lock_guard lock(mutex_);
  auto it = libraries_.find(name);
  if (it != libraries_.end()) {
    *status = HQ_OK;
    return it->second;
  }
  auto library = open(name, status, detail);
  if (library) libraries_.emplace(name, library);
  return library;
}

ExtModuleHeader* ExtLoader::load(const char16_t* name, uint32_t length, StatusSink* sink) {
  std::string moduleName = moduleNameOf(name, length);
  if (moduleName.empty()) {
    fail(sink, HQ_E_EXT_NAME_REFUSED, name, length, "not a module name");
    return nullptr;
  }
  Status status;
  std::string detail;
  auto library = this->library(moduleName, &status, &detail);
  if (!library) {
    fail(sink, status, name, length, detail);
    return nullptr;
  }
  uint64_t version = 0, release = 0;
  // The mutex is free again here and at the entry call, so either may load another module through
  // the kernel.
  if (library->extver(kernel_, &version, &release) != HQ_OK || version != kExtensionVersion) {
    fail(sink, HQ_E_EXT_INCOMPATIBLE, name, length, "version " + std::to_string(version));
    return nullptr;
  }
  auto* loaded = new Loaded{library, moduleName, {}};
  // The name pointer must lead into the heap record, which lives until the release; moduleName
  // ends with this call.
  loaded->context = ExtContext{kernel_, sink, loaded->name.c_str()};
  ExtModuleHeader* object = library->entry(&loaded->context);
  if (!object) {
    delete loaded;
    return nullptr;
  }
  object->releaseEntry = releaseObject;
  object->loaderCookie = loaded;
  object->hostContext = &loaded->context;
  ++library->objects;
  return object;
}

// The object goes first because its context lies in the record. The library's count is reached
// through the record, so the record is deleted last.
void ExtLoader::releaseObject(ExtModuleHeader* object) {
  auto* loaded = static_cast<Loaded*>(object->loaderCookie);
  object->destroy();
  --loaded->library->objects;
  delete loaded;
}

}  // namespace hq
