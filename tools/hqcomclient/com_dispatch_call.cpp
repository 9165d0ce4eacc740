/*
 * Calls one member of a COM object by name and turns the outcome into an exit code and lines of
 * text. callByName looks the member up in the type library, gets the interface that offers it,
 * resolves the name to a DISPID and fills an InvokeFrame before Invoke. The exit code is 0 with
 * the outputs, 1 when a COM call fails, and 2 when the member is not described or the arguments do
 * not fit it.
 */
#include "tools/hqcomclient/com_dispatch_call.h"

#include <memory>

#include "hq/com/com_error_info.h"
#include "hq/com/com_strings.h"
#include "tools/hqcomclient/com_argument_text.h"
#include "tools/hqcomclient/com_member_lookup.h"
#include "tools/hqcomclient/com_value_text.h"

namespace hqcomclient {

namespace com = hq::com;

namespace {

// The variants of one Invoke: the arguments in reverse order, the storage the [out] ones point
// into, the result and the exception record; all freed when it goes.
class InvokeFrame {
 public:
  explicit InvokeFrame(size_t params) : args_(params), outs_(params) {
    // Every slot is initialized up front, so the destructor can clear them all even when filling
    // stops at a bad argument. The vectors must not grow later, because [out] arguments point into
    // outs_.
    for (size_t i = 0; i < params; ++i) {
      com::VariantInit(&args_[i]);
      com::VariantInit(&outs_[i]);
    }
    com::VariantInit(&result_);
  }
  ~InvokeFrame() {
    for (size_t i = 0; i < args_.size(); ++i) {
      // Clearing a VT_BYREF argument does not free what it points to, so an output's value is
      // freed just once, through outs_.
      com::VariantClear(&args_[i]);
      com::VariantClear(&outs_[i]);
    }
    com::VariantClear(&result_);
    // SysFreeString accepts null, so a record that Invoke never filled needs no check.
    com::SysFreeString(exception_.bstrSource);
    com::SysFreeString(exception_.bstrDescription);
    com::SysFreeString(exception_.bstrHelpFile);
  }
  InvokeFrame(const InvokeFrame&) = delete;
  InvokeFrame& operator=(const InvokeFrame&) = delete;

  // Invoke's argument for parameter `at` of `count` passed ones (the last stands first).
  com::VARIANT* arg(size_t at, size_t count) { return &args_[count - 1 - at]; }
  // An [out] parameter: a VT_BYREF argument pointing into storage of the output's type.
  com::VARIANT* output(size_t at, size_t count, com::VARTYPE vt) {
    // The storage has the plain type and the argument the same type with VT_BYREF. For a VT_I4
    // output the callee writes through byref into outs_[at], where the value is read after the
    // call.
    outs_[at].vt = vt;
    com::VARIANT* passed = arg(at, count);
    passed->vt = vt | com::VT_BYREF;
    passed->byref = &outs_[at].llVal;
    return &outs_[at];
  }
  com::DISPPARAMS params(size_t count) {
    return {count ? args_.data() : nullptr, nullptr, static_cast<com::UINT>(count), 0};
  }
  com::VARIANT* result() { return &result_; }
  com::EXCEPINFO* exception() { return &exception_; }

 private:
  std::vector<com::VARIANT> args_;
  std::vector<com::VARIANT> outs_;
  com::VARIANT result_;
  com::EXCEPINFO exception_{};
};

// Lets the handle give back its COM reference on every return path.
struct Released {
  void operator()(com::IUnknown* object) const { object->Release(); }
};
using DispatchHandle = std::unique_ptr<com::IDispatch, Released>;

ComCallOutcome failed(int exitCode, std::string line) { return {exitCode, {std::move(line)}}; }

// The interface of the object that offers the member, or the object itself.
DispatchHandle interfaceOf(com::IDispatch* object, const ComMemberFound& found, com::HRESULT* hr) {
  void* itf = nullptr;
  *hr = found.type ? object->QueryInterface(found.type->iid, &itf) : com::S_OK;
  if (!found.type) {
    // The handle releases its pointer in either case. QueryInterface already returns a counted
    // reference, so the object itself needs one added here.
    object->AddRef();
    itf = object;
  }
  // The cast makes no further query, so an interface named by the type library must derive from
  // IDispatch.
  return DispatchHandle(com::SUCCEEDED(*hr) ? static_cast<com::IDispatch*>(itf) : nullptr);
}

// The description of the thread's error information, which is taken and so cleared.
std::string takeErrorDescription() {
  com::IErrorInfo* info = nullptr;
  std::string description;
  // With no error information set, GetErrorInfo returns S_FALSE and the description stays empty.
  if (com::GetErrorInfo(0, &info) == com::S_OK && info) {
    com::ComString text;
    if (info->GetDescription(text.out()) == com::S_OK) description = com::comStringUtf8(text.get());
    info->Release();
  }
  return description;
}

std::string described(com::HRESULT hr, com::EXCEPINFO* exception) {
  // Taken even when the exception record supplies the text, so that it cannot turn up as the
  // description of a later failure on this thread.
  std::string description = takeErrorDescription();
  if (hr != com::DISP_E_EXCEPTION) return comFailureText(hr, description);
  // The member's own failure: its HRESULT and text came back in the exception record.
  return comFailureText(exception->scode ? exception->scode : hr,
                        exception->bstrDescription ? com::comStringUtf8(exception->bstrDescription)
                                                   : description);
}

}  // namespace

std::string comFailureWithErrorInfo(com::HRESULT hr) {
  return comFailureText(hr, takeErrorDescription());
}

ComCallOutcome callByName(com::IDispatch* object, const com::ComTypeLibDesc* library,
                          const std::string& method, const std::vector<std::string>& arguments) {
  // Without a library, or with a name it does not hold, found stays empty and the name is looked
  // up on the object itself.
  ComMemberFound found = library ? findComMember(*library, method) : ComMemberFound{};
  com::HRESULT hr = com::S_OK;
  DispatchHandle target = interfaceOf(object, found, &hr);
  if (!target) return failed(1, comFailureWithErrorInfo(hr));
  com::ComString name;
  *name.out() = comStringOfUtf8(method);
  com::LPOLESTR names[] = {name.get()};
  com::DISPID id = com::DISPID_UNKNOWN;
  hr = target->GetIDsOfNames(com::IID_NULL, names, 1, 0, &id);
  if (com::FAILED(hr)) return failed(1, comFailureWithErrorInfo(hr));
  // Tested only after GetIDsOfNames, so a name the object does not know gives the object's own
  // error and exit code 1. Exit code 2 is left for a name it knows but the library does not
  // describe.
  if (!found.member) return failed(2, "not described by the type library");
  const com::ComMemberDesc& member = *found.member;
  // The loop below reads arguments without a bounds check and depends on this count.
  if (comInputCount(member) != arguments.size())
    return failed(2, "takes " + std::to_string(comInputCount(member)) + " arguments, not " +
                         std::to_string(arguments.size()));

  // Every parameter but the [out, retval] one is passed.
  size_t passed = 0;
  // For parameters [in] a, [out] b and [out, retval] c, passed is 2: a goes to args_[1], b to
  // args_[0], and c is read from Invoke's result. Positions are counted over all parameters, so
  // the [out, retval] one has to come last.
  for (const com::ComParamDesc& param : member.params) passed += !(param.flags & com::PARAMFLAG_FRETVAL);
  InvokeFrame frame(member.params.size());
  std::vector<ComOutput> outputs;
  size_t input = 0;
  for (size_t at = 0; at < member.params.size(); ++at) {
    const com::ComParamDesc& param = member.params[at];
    if (param.flags & com::PARAMFLAG_FRETVAL) {
      outputs.push_back({param.name, frame.result()});
    } else if (param.flags & com::PARAMFLAG_FOUT) {
      outputs.push_back({param.name, frame.output(at, passed, param.vt)});
    } else if (std::string why; !comArgumentValue(param, arguments[input++], frame.arg(at, passed), &why)) {
      // input has already moved past the failing text, so the first argument is reported as 1.
      return failed(2, "argument " + std::to_string(input) + " (" + std::string(param.name) + "): " + why);
    }
  }
  com::DISPPARAMS params = frame.params(passed);
  com::UINT argumentError = 0;
  com::WORD flags = member.kind == com::ComMemberKind::kPropertyGet ? com::DISPATCH_PROPERTYGET
                                                                     : com::DISPATCH_METHOD;
  hr = target->Invoke(id, com::IID_NULL, 0, flags, &params, frame.result(), frame.exception(),
                      &argumentError);
  if (com::FAILED(hr)) return failed(1, described(hr, frame.exception()));
  // The lines are made while the frame still owns the output values; it frees them on return.
  return {0, comOutputLines(outputs)};
}

}  // namespace hqcomclient
