// Entry of libhqruxen.so: the extension object that hands out the runtime's session factory,
// statistics service and COM engine.
#include <openssl/ssl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "hq/byte_stream.h"
#include "hq/rux.h"
#include "platform/rux/com/engine_object.h"
#include "platform/rux/rux_runtime.h"
#include "platform/rux/text_utf8.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/extension_object.h"

namespace hq::rux {

namespace {

class RuxExtensionObject final : public ExtensionObject<RuxExtensionObject, RuxExtension> {
 public:
  // The server appender takes the records of the kernel that loads the runtime, from its first
  // load on.
  RuxExtensionObject() { runtime().serverLog.attach(hqKernel); }
  RuxSessionFactory* sessionFactory(uint64_t, uint64_t, StatusSink*) override {
    return &runtime().sessionFactory;
  }
  RuxStatistics* statistics() override { return &runtime().statistics; }
  Status serveConnection(ByteStream* stream, const uint8_t* preread, size_t prereadSize,
                         const char16_t* peerAddress, uint32_t peerAddressLength) override {
    std::unique_ptr<ByteStream> owned(stream);
    if (!owned || (prereadSize && !preread)) return HQ_E_INVALID_ARG;
    std::u16string peer = peerAddress ? std::u16string(peerAddress, peerAddressLength) : u"";
    return runtime().served.serve(std::move(owned), preread, prereadSize, std::move(peer));
  }
  void endConnections() override { runtime().served.endAll(); }
  Status openConnection(ByteStream* stream, const uint8_t* preread, size_t prereadSize,
                        const RuxUuid& servedClass, const char16_t* caller, uint32_t callerLength,
                        uint32_t settleMs, RuxPeerConnection** out) override {
    std::unique_ptr<ByteStream> owned(stream);
    if (!owned || !out || (prereadSize && !preread) || (callerLength && !caller))
      return HQ_E_INVALID_ARG;
    std::string user;
    if (caller && !utf16ToUtf8({caller, callerLength}, &user)) return HQ_E_INVALID_ARG;
    return runtime().served.openOutgoing(std::move(owned), {preread, prereadSize}, servedClass,
                                         user, std::chrono::milliseconds(settleMs), out);
  }
  void setServerHost(RuxServerHost* host) override { runtime().serverAdmin.lendHost(host); }
  Status setSessionSettings(const RuxSessionSettings& settings) override {
    return runtime().sessionSettings.set(settings);
  }
  Status setMetadataServer(const RuxMetadataSettings& settings) override {
    // The connection ends at exit before OpenSSL's own cleanup (registered at its initialization,
    // made sure of here, so it runs after this): a TLS reader still running then would leave its
    // thread's OpenSSL state behind.
    static std::once_flag hooked;
    std::call_once(hooked, [] {
      OPENSSL_init_ssl(0, nullptr);
      std::atexit([] { runtime().metadata.disconnect(); });
    });
    return runtime().metadata.configure(settings);
  }
  RuxEngine* comEngine() override { return comEngineObject(); }
};

}  // namespace

}  // namespace hq::rux

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqruxen(hq::ExtContext*) {
  return new (std::nothrow) hq::rux::RuxExtensionObject;
}
