/*
 * Opens a TCP connection and wraps it as a byte stream, plain without a CA file and TLS with one,
 * so that callers use both alike.
 */
#include "tools/hqconnect/connect_endpoint.h"

#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/tls_stream.h"
#include "tools/bridge_client/tcp_connect.h"

namespace hqconnect {

bool connectEndpoint(const std::string& host, const std::string& port, const std::string& caFile,
                     std::unique_ptr<hq::ByteStream>* stream, std::string* error) {
  int fd = bridgeclient::connectTcp(host, port, error);
  if (fd < 0) return false;
  if (caFile.empty()) {
    *stream = hq::transport::plainStream(fd);
    return true;
  }
  std::string why;
  // The host goes along with the CA file because the certificate must be that host's.
  if (hq::transport::tlsConnect(fd, {caFile, host}, stream, &why) == hq::HQ_OK) return true;
  *error = "TLS with " + host + " port " + port + " failed" + (why.empty() ? "" : ": " + why);
  return false;
}

}  // namespace hqconnect
