// A Rux interface reference as a COM object: what a COM method call answers for an interface
// output, and the only COM object a COM caller may hand to an interface input. It offers
// IUnknown alone (the runtime interfaces behind it have no COM tables), holds the reference's
// use and hands it back at its last Release.
#pragma once

#include <atomic>

#include "hq/com/com_types.h"
#include "hq/rux.h"

namespace hq::rux {

// The identifier by which the invoker recognizes a reference object among COM objects.
inline constexpr com::IID IID_RuxReferenceObject =
    com::guidFromText("6A0C3E51-94B2-4F7D-8C1E-2B5D7A93F04C");

class ComReferenceObject final : public com::IUnknown {
 public:
  // A COM object holding the use of `itf` the caller hands over (one COM reference); null when
  // out of memory, the use then still the caller's. `contexts` binds the context of the
  // reference's release.
  static ComReferenceObject* make(RuxInterface* itf, RuxSessionFactory& contexts);
  // The reference behind `unknown` when it is a reference object (null: null), without a use of
  // its own; HQ_E_COM_VALUE for any other COM object.
  static Status referenceOf(com::IUnknown* unknown, RuxInterface** out);

  com::HRESULT QueryInterface(com::REFIID iid, void** out) override;
  com::ULONG AddRef() override;
  com::ULONG Release() override;

 private:
  ComReferenceObject(RuxInterface* itf, RuxSessionFactory& contexts)
      : itf_(itf), contexts_(contexts) {}
  ~ComReferenceObject() = default;

  std::atomic<com::ULONG> count_{1};
  RuxInterface* itf_;
  RuxSessionFactory& contexts_;
};

}  // namespace hq::rux
