// The COM sinks hqcomclient advises on the ServerHatcher's two outgoing interfaces: each event
// becomes one line on the output, written whole under a lock (events come on any thread).
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "shtc_com_interfaces.h"

namespace hqcomclient {

// Where the sinks write their lines.
class EventPrinter {
 public:
  explicit EventPrinter(std::FILE* out) : out_(out) {}
  void print(const std::string& line);

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

// The sinks live as long as the program's main: the count only tells the engine's references
// apart, and the last Release frees nothing.
class HatcherEventsSink final : public hq::ComHatcherEvents_1_0 {
 public:
  explicit HatcherEventsSink(EventPrinter* printer) : printer_(printer) {}
  hq::com::HRESULT QueryInterface(hq::com::REFIID iid, void** out) override;
  hq::com::ULONG AddRef() override { return ++count_; }
  hq::com::ULONG Release() override { return --count_; }
  hq::com::HRESULT ServerEnd(hq::com::BSTR server) override;
  hq::com::HRESULT ServerFailed(hq::com::BSTR logicalServer, hq::com::BSTR server) override;
  hq::com::HRESULT ServerStart(hq::com::BSTR server) override;

 private:
  EventPrinter* printer_;
  std::atomic<hq::com::ULONG> count_{1};
};

class LogEventsSink final : public hq::ComLogEvents_1_0 {
 public:
  explicit LogEventsSink(EventPrinter* printer) : printer_(printer) {}
  hq::com::HRESULT QueryInterface(hq::com::REFIID iid, void** out) override;
  hq::com::ULONG AddRef() override { return ++count_; }
  hq::com::ULONG Release() override { return --count_; }
  hq::com::HRESULT EventLogged(hq::com::BSTR name, hq::com::BSTR level,
                               hq::com::SAFEARRAY* message) override;

 private:
  EventPrinter* printer_;
  std::atomic<hq::com::ULONG> count_{1};
};

// The outgoing interfaces of the ServerHatcher class (FindConnectionPoint's identifiers) and the
// COM sink interfaces a subscriber offers for them.
inline constexpr hq::com::IID kHatcherEventsIid = hq::com::guidFromText("C45D6299-73D7-4D5F-9FB6-309B321D1B57");
inline constexpr hq::com::IID kHatcherEventsSinkIid = hq::com::guidFromText("86A87852-EC21-428E-AA9F-962FD9FEB19D");
inline constexpr hq::com::IID kLogEventsIid = hq::com::guidFromText("6C7FA763-2FAD-404C-B6AD-4AFEFC779C72");
inline constexpr hq::com::IID kLogEventsSinkIid = hq::com::guidFromText("3B195837-302F-4CCA-AEF5-68C35F587724");

}  // namespace hqcomclient
