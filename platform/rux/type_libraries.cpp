#include "platform/rux/type_libraries.h"

#include <cstring>

namespace hq::rux {

bool TypeLibraries::Order::operator()(const RuxUuid& a, const RuxUuid& b) const {
  return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) < 0;
}

const RuxClassDesc* TypeLibraries::Library::findClass(const RuxUuid& clsid) const {
  std::lock_guard guard(mutex_);
  for (const RuxClassDesc* cls : classes_)
    if (cls->clsid == clsid) return cls;
  return nullptr;
}

// A module loaded again (by a later kernel of the same process) enters its class again: the
// first entry stays, so a library handed out never changes under its reader.
void TypeLibraries::Library::add(const RuxClassDesc& cls) {
  std::lock_guard guard(mutex_);
  for (const RuxClassDesc* each : classes_)
    if (each->clsid == cls.clsid) return;
  classes_.push_back(&cls);
}

Status TypeLibraries::add(const RuxClassDesc& cls) {
  constexpr RuxUuid kNone{};
  if (cls.clsid == kNone || cls.typeLibrary == kNone) return HQ_E_INVALID_ARG;
  std::lock_guard guard(mutex_);
  std::unique_ptr<Library>& library = libraries_[cls.typeLibrary];
  if (!library) library = std::make_unique<Library>(cls.typeLibrary);
  library->add(cls);
  return HQ_OK;
}

const RuxTypeLib* TypeLibraries::find(const RuxUuid& libraryId) {
  std::lock_guard guard(mutex_);
  auto it = libraries_.find(libraryId);
  return it == libraries_.end() ? nullptr : it->second.get();
}

const RuxClassDesc* TypeLibraries::findClass(const RuxUuid& clsid) {
  std::lock_guard guard(mutex_);
  for (const auto& [id, library] : libraries_)
    if (const RuxClassDesc* cls = library->findClass(clsid)) return cls;
  return nullptr;
}

}  // namespace hq::rux
