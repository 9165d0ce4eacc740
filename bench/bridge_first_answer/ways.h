// The three ways the bench has a fresh hqserver answer a new client, each a launcher program on a
// private configuration in the bench's folder and a free loopback port:
// - srvhatch: a Bridge port whose server is hqserver, launched per request; the client sends
//   the Bridge request naming it and is handed over;
// - xinetd, in the foreground, and systemd-socket-activate (accepting, one server per
//   connection): hqserver --inetd, the client socket on its standard input and output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace firstanswer {

struct Programs {
  std::string hqserver, srvhatch, xinetd, socketActivate;
  std::string folder;  // private to this run: configurations and logs
};

struct Way {
  std::string name;
  std::vector<std::string> command;  // the launcher, started by the bench
  uint16_t port = 0;                 // where clients connect
  std::vector<uint8_t> request;      // what a client sends once connected
};

// The greeting's second word: every way's hqserver runs with --kind bench.
inline constexpr char kKind[] = "bench";

// Each writes its configuration into the folder. False with *error when it cannot.
bool srvhatchWay(const Programs& programs, Way* way, std::string* error);
bool xinetdWay(const Programs& programs, Way* way, std::string* error);
bool socketActivateWay(const Programs& programs, Way* way, std::string* error);

}  // namespace firstanswer
