// Error information: the thread's slot and the one error-information object this layer makes.
#include "hq/com/com_error_info.h"

#include <atomic>
#include <new>
#include <string>

#include "hq/com/com_strings.h"

namespace hq::com {
namespace {

// Keeps one error-information object per thread and builds the objects that go there. A caller
// makes one with comNewErrorInfo and passes it to SetErrorInfo, which adds a reference for the
// thread's slot; the caller still releases its own. GetErrorInfo moves the slot's reference to the
// reader and empties the slot, so a second read gives S_FALSE. The object's GUID and texts never
// change after construction.
class ComErrorInfo final : public IErrorInfo {
 public:
  ComErrorInfo(REFGUID iid, std::u16string_view source, std::u16string_view description)
      : iid_(iid), source_(source), description_(description) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IErrorInfo) {
      AddRef();
      *out = static_cast<IErrorInfo*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    // acq_rel makes other threads' use of the object visible before the delete. The count is kept
    // in a local because the object may be gone by the return.
    const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_POINTER;
    *guid = iid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) override { return copyText(source_, source); }
  HRESULT GetDescription(BSTR* description) override {
    return copyText(description_, description);
  }
  HRESULT GetHelpFile(BSTR* helpFile) override {
    if (!helpFile) return E_POINTER;
    *helpFile = nullptr;
    return S_OK;
  }
  HRESULT GetHelpContext(DWORD* helpContext) override {
    if (!helpContext) return E_POINTER;
    *helpContext = 0;
    return S_OK;
  }

 private:
  ~ComErrorInfo() = default;

  static HRESULT copyText(const std::u16string& text, BSTR* out) {
    // An empty text still yields a non-null string, so null here means out of memory.
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  std::atomic<ULONG> references_{1};
  const GUID iid_;
  const std::u16string source_;
  const std::u16string description_;
};

// The thread's error information; what a thread leaves set is released when the thread ends.
class ThreadErrorInfo {
 public:
  ~ThreadErrorInfo() { replace(nullptr); }
  void replace(IErrorInfo* info) {
    // The slot is updated before the old object is released, because that Release may run code
    // that sets this thread's error again.
    IErrorInfo* old = info_;
    info_ = info;
    if (old) old->Release();
  }
  IErrorInfo* take() {
    IErrorInfo* info = info_;
    info_ = nullptr;
    return info;
  }

 private:
  IErrorInfo* info_ = nullptr;
};

thread_local ThreadErrorInfo threadErrorInfo;

}  // namespace

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  // Added before the old object is dropped, so setting the object already in the slot goes from 1
  // to 2 and back to 1, not through 0.
  if (info) info->AddRef();
  threadErrorInfo.replace(info);
  return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  *info = threadErrorInfo.take();
  return *info ? S_OK : S_FALSE;
}

HRESULT comNewErrorInfo(REFGUID iid, std::u16string_view source, std::u16string_view description,
                        IErrorInfo** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) ComErrorInfo(iid, source, description);
  // The new object's first reference belongs to the caller.
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace hq::com
