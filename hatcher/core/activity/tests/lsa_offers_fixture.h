// The reconnect offers of launched servers on the LaunchedServerActivity fixture: a configuration
// host name, a logical server with a security package and a package list, URIs asked for
// objects A and B (each leaving an offer on port 4000), and the offers on the port's list.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "hatcher/core/tests/lsa_fixture.h"

namespace hq::testing {

// The object ids the tests name, and their text in a URI.
inline constexpr Guid kObjectA{0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
inline constexpr Guid kObjectB{0xFEEDBEEF, 0x0001, 0x0002, {0, 0, 0, 0, 0, 0, 0, 0x0B}};
inline constexpr char16_t kObjectAText[] = u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

inline RuxUuid uuidOf(const Guid& guid) {
  RuxUuid id;
  std::memcpy(id.bytes, &guid, sizeof id.bytes);
  return id;
}

class LsaOffersFixture : public LsaFixture {
 protected:
  void SetUp() override {
    LsaFixture::SetUp();
    // The port as a configuration build leaves it: offers join its list and its index.
    port.config = &config;
    port.lastServer = &def;
    port.serverNames.serverCount = 1;
    config.hostName = const_cast<char16_t*>(u"thishost");
    config.hostNameLength = 8;
    logical.securityPackage = const_cast<char16_t*>(u"Negotiate");
    logical.securityPackageLength = 9;
    logical.securityPackageList = const_cast<char16_t*>(u"Kerberos, NTLM");
    logical.securityPackageListLength = 14;
  }
  void TearDown() override {
    for (ServerDef* offer : offers()) offer->destroy(offer);
    shtcPortServerIndexFree(&port);
    if (state.uriExtension) state.uriExtension->release();
    LsaFixture::TearDown();
  }

  // The URI handed out ("(null)" for none) and the call's status.
  std::u16string uri(const ChildRec* child, const Guid& object, Status* status) {
    RuxUuid id = idOf(child);
    RuxUuid obj = uuidOf(object);
    auto* out = reinterpret_cast<RuxString*>(&id);  // anything but null: a failure must clear it
    *status = shtcLsaGetServerURI(&component, &ctx, &id, &obj, &out);
    std::u16string text = textOf(out);
    if (out) ctx.ctxOps->freeString(&ctx, 1, out);
    return text;
  }
  std::u16string uri(const ChildRec* child, const Guid& object = kObjectA) {
    Status status = HQ_OK;
    std::u16string text = uri(child, object, &status);
    EXPECT_EQ(status, HQ_OK);
    return text;
  }
  // The reconnect definitions on the port, in list order.
  std::vector<ServerDef*> offers() {
    std::vector<ServerDef*> found;
    for (ServerDef* server = port.servers; server; server = server->next)
      if (server->isReconnect) found.push_back(server);
    return found;
  }
};

}  // namespace hq::testing
