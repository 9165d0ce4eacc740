/*
 * Makes a single login attempt against a metadata server and sums it up in one line of text. The
 * credentials are taken from the environment first, whatever the launch options say; then the
 * texts are converted, a connection is made and a session is opened on its stream, only to be
 * closed again. Each step that fails returns its own refusal line.
 */
#include "examples/hqserver/metadata_login.h"

#include <string.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "examples/hqserver/utf16_text.h"
#include "platform/rux/metadata/metadata_connector.h"
#include "platform/rux/transport/session_opening.h"

namespace hqserver {
namespace {

constexpr std::chrono::seconds kTimeout{30};

// The variable's value, taken out of the environment that processes started from here get.
std::string takeVariable(const char* name) {
  const char* value = std::getenv(name);
  // getenv points into the environment itself, so the value is copied before unsetenv removes it.
  // An unset variable becomes an empty text.
  std::string taken = value ? value : "";
  ::unsetenv(name);
  return taken;
}

std::string statusText(hq::Status status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", status);
  return text;
}

}  // namespace

std::string metadataLogin(const std::vector<NamedValue>& launchOptions, const std::string& caFile) {
  std::string user = takeVariable("METAUSER");
  std::string password = takeVariable("METAPASS");
  const NamedValue* host = findNamed(launchOptions, "metaserver");
  const NamedValue* port = findNamed(launchOptions, "metaport");
  // An empty user ends the attempt quietly, but an empty password does not.
  if (caFile.empty() || !host || !port || user.empty()) {
    // This return wipes the password too; explicit_bzero is used because a plain memset before the
    // text's end of life could be optimized away.
    explicit_bzero(password.data(), password.size());
    return "";
  }
  auto login = std::make_shared<hq::rux::MetadataLogin>();
  login->caFile = caFile;
  bool texts = utf16FromUtf8(user, &login->user) && utf16FromUtf8(password, &login->password);
  explicit_bzero(password.data(), password.size());
  if (!texts) return "metadata login refused: METAUSER or METAPASS is not UTF-8";
  hq::rux::MetadataAddress address;
  address.tls = true;
  address.host = host->value;
  address.port = port->value;
  auto connect = hq::rux::addressConnector(address, login, kTimeout);
  // From here on this function no longer keeps the login, and the password in it, alive.
  login.reset();
  std::unique_ptr<hq::ByteStream> stream;
  hq::wire::Hello hello;
  std::string why;
  hq::Status status = connect(&stream, &hello, &why);
  if (status != hq::HQ_OK) return "metadata login refused: " + why + " (" + statusText(status) + ")";
  std::unique_ptr<hq::transport::RemoteConnection> connection;
  hq::wire::WireRef root;
  status = hq::transport::openSession(std::move(stream), hello, hq::transport::ConnectionOptions{},
                                      &connection, &root);
  if (status != hq::HQ_OK) return "metadata login refused: " + statusText(status);
  connection->close();
  return "metadata login as " + user;
}

}  // namespace hqserver
