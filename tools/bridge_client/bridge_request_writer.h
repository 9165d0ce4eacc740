// The Bridge request a client sends: the framing of either version and the fields the listener
// reads (docs/protocols.md, "Bridge request framing" and "Bridge request fields").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bridgeclient {

// What the client asks for; an empty text is left out.
struct RequestFields {
  RequestFields() = default;
  ~RequestFields();  // wipes the secret
  RequestFields(const RequestFields& other) = default;
  RequestFields& operator=(const RequestFields& other) = default;

  std::u16string serverName, svid, login, secret, locale, resource, application;
  // GUID layout in memory: the first three fields little-endian, then 8 bytes.
  std::optional<std::array<uint8_t, 16>> classId;
};

struct RequestForm {
  uint8_t major = 2, minor = 0;
  bool bigEndian = false;   // from version 2: the byte order of the numbers and texts
  bool noRedirect = false;  // the client cannot follow a redirect
  bool hostForm = false;    // before version 2: a redirect may name a host (HOST_PORT)
};

// The whole request in *out. False with *error when a field breaks its bound (units, U+0000) or
// an old request's fields do not fit its one-byte length.
bool writeBridgeRequest(const RequestForm& form, const RequestFields& fields,
                        std::vector<uint8_t>* out, std::string* error);

// Zeroes the bytes (a request holds the secret) where the compiler cannot leave the stores out.
void wipeBytes(std::vector<uint8_t>& bytes);

}  // namespace bridgeclient
