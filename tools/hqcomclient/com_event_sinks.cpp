/*
 * Turns each COM event call into one printed line: the sink method wraps its raw arguments in
 * VARIANTs, comEventLine makes the text and the EventPrinter writes it. The arguments are only
 * borrowed for the length of the call, and every event method answers S_OK.
 */
#include "tools/hqcomclient/com_event_sinks.h"

#include "tools/hqcomclient/com_value_text.h"

namespace hqcomclient {

namespace com = hq::com;

namespace {

// A refused request still sets `*out` to null; a granted one adds the reference that the caller
// must Release.
com::HRESULT answer(com::IUnknown* self, bool offered, void** out) {
  *out = offered ? self : nullptr;
  if (!offered) return com::E_NOINTERFACE;
  self->AddRef();
  return com::S_OK;
}

// The VARIANT shares the caller's BSTR without copying it, so it must not go to VariantClear,
// which would free that string.
com::VARIANT textValue(com::BSTR text) {
  com::VARIANT value;
  com::VariantInit(&value);
  value.vt = com::VT_BSTR;
  value.bstrVal = text;
  return value;
}

}  // namespace

void EventPrinter::print(const std::string& line) {
  // Held over the write and the flush, since events on different threads may print at once.
  std::lock_guard<std::mutex> hold(mutex_);
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

com::HRESULT HatcherEventsSink::QueryInterface(com::REFIID iid, void** out) {
  return answer(this, iid == com::IID_IUnknown || iid == kHatcherEventsSinkIid || iid == kHatcherEventsIid, out);
}

com::HRESULT HatcherEventsSink::ServerEnd(com::BSTR server) {
  com::VARIANT id = textValue(server);
  printer_->print(comEventLine("ServerEnd", {&id}));
  return com::S_OK;
}

com::HRESULT HatcherEventsSink::ServerFailed(com::BSTR logicalServer, com::BSTR server) {
  com::VARIANT logical = textValue(logicalServer), name = textValue(server);
  printer_->print(comEventLine("ServerFailed", {&logical, &name}));
  return com::S_OK;
}

com::HRESULT HatcherEventsSink::ServerStart(com::BSTR server) {
  com::VARIANT id = textValue(server);
  printer_->print(comEventLine("ServerStart", {&id}));
  return com::S_OK;
}

com::HRESULT LogEventsSink::QueryInterface(com::REFIID iid, void** out) {
  return answer(this, iid == com::IID_IUnknown || iid == kLogEventsSinkIid || iid == kLogEventsIid, out);
}

com::HRESULT LogEventsSink::EventLogged(com::BSTR name, com::BSTR level, com::SAFEARRAY* message) {
  com::VARIANT logger = textValue(name), severity = textValue(level), lines;
  com::VariantInit(&lines);
  lines.vt = com::VT_ARRAY | com::VT_BSTR;
  lines.parray = message;
  printer_->print(comEventLine("EventLogged", {&logger, &severity, &lines}));
  return com::S_OK;
}

}  // namespace hqcomclient
