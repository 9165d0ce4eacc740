// xinetd and systemd-socket-activate launching hqserver in its inetd mode.
#include "bench/bridge_first_answer/launcher_process.h"
#include "bench/bridge_first_answer/ways.h"

namespace firstanswer {

bool xinetdWay(const Programs& programs, Way* way, std::string* error) {
  way->name = "xinetd";
  way->port = freePort();
  std::string conf = programs.folder + "/xinetd.conf";
  // Nothing limits the rate or the count of servers (xinetd's defaults would switch the service
  // off for a while beyond 50 connections a second), and nothing is logged per connection.
  std::string text =
      "defaults\n{\n}\n"
      "service hqbench\n{\n"
      "  type = UNLISTED\n"
      "  socket_type = stream\n"
      "  protocol = tcp\n"
      "  wait = no\n"
      "  bind = 127.0.0.1\n"
      "  port = " + std::to_string(way->port) + "\n"
      "  user = " + userName() + "\n"
      "  server = " + programs.hqserver + "\n"
      "  server_args = --inetd --kind " + kKind + "\n"
      "  instances = UNLIMITED\n"
      "  per_source = UNLIMITED\n"
      "  cps = 1000000 1\n"
      "  log_on_success =\n"
      "  log_on_failure =\n"
      "}\n";
  if (!writePrivateFile(conf, text, error)) return false;
  way->command = {programs.xinetd, "-dontfork", "-f", conf,
                  "-filelog", programs.folder + "/xinetd-own.log"};
  return true;
}

bool socketActivateWay(const Programs& programs, Way* way, std::string* /*error*/) {
  way->name = "systemd-socket-activate";
  way->port = freePort();
  way->command = {programs.socketActivate, "--inetd", "--accept",
                  "--listen", "127.0.0.1:" + std::to_string(way->port),
                  programs.hqserver, "--inetd", "--kind", kKind};
  return true;
}

}  // namespace firstanswer
