// A hosts file in the /etc/hosts format (an address, then its names; "#" begins a comment), read
// before the system's resolver so that tests can name loopback addresses (peer-a 127.0.0.2).
#pragma once

#include <string>
#include <vector>

#include "hq/hqitcp.h"

namespace hq::itcp {

struct HostsLine {
  HostAddress address;
  std::vector<std::string> names;  // the first is the canonical name
};

class HostsFile {
 public:
  // The lines of the file `path` that hold a numeric address and at least one name; lines that
  // do not are skipped. A file that cannot be read holds no lines.
  static HostsFile read(const std::string& path);
  // The file the environment value HQ_HOSTS_FILE names, read at each call so that a test can name
  // its hosts at any time; no lines when the value is unset or empty. Every lookup of the system
  // reads its hosts this way, so that hatchers and their clients agree on a machine's addresses.
  static HostsFile fromEnvironment();

  // The canonical name and the addresses of every line naming `name` (without regard to case);
  // false when no line names it.
  bool resolve(const std::string& name, std::string* canonical, std::vector<HostAddress>* addresses) const;
  // The canonical name of the first line holding `address`; false when none does.
  bool nameOf(const HostAddress& address, std::string* name) const;

 private:
  std::vector<HostsLine> lines_;
};

// The numeric address of a text (IPv4 or IPv6); false when the text is no address.
bool parseAddress(const std::string& text, HostAddress* out);

}  // namespace hq::itcp
