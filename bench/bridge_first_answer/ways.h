// The ways the bench has a fresh hqserver answer a new client, each a launcher program on a
// private configuration in the bench's folder and a free loopback port:
// - srvhatch: a Bridge port whose server is hqserver, launched per request; the client sends
//   the Bridge request naming it and is handed over;
// - srvhatch-tls-pam: the same over TLS, the client logging in with a password that PAM checks
//   (pam_pwdfile), its server launched as the client's user;
// - xinetd, in the foreground, and systemd-socket-activate (accepting, one server per
//   connection): hqserver --inetd, the client socket on its standard input and output.
#pragma once

#include <cstdint>
#include <memory>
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
  std::string caFile;                // when set, TLS first, the server's certificate from it
  std::shared_ptr<const void> files; // what the launcher's configuration names, while it runs
};

// The greeting's second word: every way's hqserver runs with --kind bench.
inline constexpr char kKind[] = "bench";

// Each writes its configuration into the folder. False with *error when it cannot.
bool srvhatchWay(const Programs& programs, Way* way, std::string* error);
bool srvhatchLoginWay(const Programs& programs, Way* way, std::string* error);
bool xinetdWay(const Programs& programs, Way* way, std::string* error);
bool socketActivateWay(const Programs& programs, Way* way, std::string* error);

// One password check of the srvhatch-tls-pam way's login in this process, through the same PAM
// service, module and password file as its srvhatch: the module's own cost. Milliseconds;
// negative when PAM refused it.
double timePamCheck(const Way& loginWay);

}  // namespace firstanswer
