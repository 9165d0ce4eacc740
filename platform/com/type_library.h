// The objects behind a registered type library: one ITypeLib and one ITypeInfo per interface it
// describes. They live as long as their registration, that is as long as the process (modules
// are never unloaded), so a reference held anywhere stays valid; their counts are kept only to
// answer AddRef and Release as COM callers expect.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "hq/com/com_type_library.h"

namespace hq::com {

class ComTypeLib;

class ComTypeInfo final : public ITypeInfo {
 public:
  ComTypeInfo(const ComTypeInfoDesc& desc, ComTypeLib& library, UINT index)
      : desc_(desc), library_(library), index_(index) {}

  const ComTypeInfoDesc& desc() const { return desc_; }
  // The member with id `member`, or null.
  const ComMemberDesc* member(DISPID member) const;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  HRESULT GetTypeAttr(void**) override { return E_NOTIMPL; }
  HRESULT GetTypeComp(void**) override { return E_NOTIMPL; }
  HRESULT GetFuncDesc(UINT, void**) override { return E_NOTIMPL; }
  HRESULT GetVarDesc(UINT, void**) override { return E_NOTIMPL; }
  HRESULT GetNames(MEMBERID, BSTR*, UINT, UINT*) override { return E_NOTIMPL; }
  HRESULT GetRefTypeOfImplType(UINT, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetImplTypeFlags(UINT, int32_t*) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override;
  HRESULT Invoke(void* instance, MEMBERID member, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override;
  HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* doc, DWORD* helpContext,
                           BSTR* helpFile) override;
  HRESULT GetDllEntry(MEMBERID, int32_t, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
  HRESULT GetRefTypeInfo(DWORD, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT AddressOfMember(MEMBERID, int32_t, void**) override { return E_NOTIMPL; }
  HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetMops(MEMBERID, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetContainingTypeLib(void** lib, UINT* index) override;
  void ReleaseTypeAttr(void*) override {}
  void ReleaseFuncDesc(void*) override {}
  void ReleaseVarDesc(void*) override {}

 private:
  const ComTypeInfoDesc& desc_;
  ComTypeLib& library_;
  UINT index_;
  std::atomic<ULONG> count_{1};  // the registration's own
};

class ComTypeLib final : public ITypeLib {
 public:
  explicit ComTypeLib(const ComTypeLibDesc& desc);

  const ComTypeLibDesc& desc() const { return desc_; }

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  UINT GetTypeInfoCount() override { return static_cast<UINT>(infos_.size()); }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** out) override;
  HRESULT GetTypeInfoType(UINT, int32_t*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) override;
  HRESULT GetLibAttr(void**) override { return E_NOTIMPL; }
  HRESULT GetTypeComp(void**) override { return E_NOTIMPL; }
  HRESULT GetDocumentation(int32_t index, BSTR* name, BSTR* doc, DWORD* helpContext,
                           BSTR* helpFile) override;
  HRESULT IsName(LPOLESTR, ULONG, BOOL*) override { return E_NOTIMPL; }
  HRESULT FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, uint16_t*) override {
    return E_NOTIMPL;
  }
  void ReleaseTLibAttr(void*) override {}

 private:
  const ComTypeLibDesc& desc_;
  std::vector<std::unique_ptr<ComTypeInfo>> infos_;
  std::atomic<ULONG> count_{1};  // the registration's own
};

// The documentation outputs of a named element: its name as a BSTR, no text, no help.
HRESULT comDocumentName(std::string_view name, BSTR* out, BSTR* doc, DWORD* helpContext,
                        BSTR* helpFile);

}  // namespace hq::com
