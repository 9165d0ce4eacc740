// The command line of hqserver: its own options ("--kind", "--exit", ...) and the options a
// launcher adds ("-objectserverparms", "-port" and the rest, each "-NAME" with its value, when it
// has one, as the next argument).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hq/rux_data.h"

namespace hqserver {

// One "name" or "name=value" of the server parameters, or one "-NAME [value]" of the launcher.
struct NamedValue {
  std::string name;
  std::string value;
  bool hasValue = false;
};

// What a registered server asks of the hatcher's LaunchedServerActivity (the --lsa-* options),
// each answer one line on standard error.
struct ActivityPlan {
  bool clients = false;                       // ClientIn and ClientOut for every client served
  bool processId = false;                     // ProcessIdentifier with its own process id
  std::optional<int32_t> cost;                // Cost
  bool clientUserName = false;                // GetClientUserName
  std::optional<hq::RuxUuid> serverUriObject; // GetServerURI for this object id
  uint32_t listenParameters = 0;              // how many times GetListenParameters is asked
  std::optional<int32_t> returnReconnectPort; // ReturnReconnectPort with this port

  bool any() const {
    return clients || processId || cost || clientUserName || serverUriObject ||
           listenParameters || returnReconnectPort;
  }
};

struct Options {
  std::string kind = "server";    // the second word of the greeting
  std::optional<int> exitCode;    // greet, then exit with this status at once
  bool hang = false;              // greet, then neither read nor end
  bool ignoreTerm = false;        // SIGTERM does not end the process
  bool help = false;
  bool version = false;
  bool inetd = false;             // the client is standard input and output (inetd, systemd)
  bool queue = false;             // serve the queue the environment names (queue_mode.h)
  bool leaveWork = false;         // as a queue server, take only the stop text off the queue
  std::string jmsListener;        // --jms URL: the queue over the JMS transport, "host(port)"
  uint16_t port = 0;              // a port to serve clients on (multi-user), 0 for none
  // Connect Back: the hatcher's port and this launch's child id (server parameters spp and cid),
  // the version the hello names, the host address it reports, the answer to a handed client, how
  // long the hello waits, and a load figure for a version-1 hatcher.
  uint16_t callbackPort = 0;      // 0: no Connect Back
  uint32_t childId = 0;
  uint8_t cbVersion = 2;
  std::optional<std::string> reportHost;
  uint8_t refuseClient = 0;       // 0 takes the client
  uint32_t delayConnectBackMs = 0;
  std::optional<uint32_t> load;
  std::string metadataCa;         // log in to the metadata server with the one-time login
  bool delayedConnection = false;  // "delayconn": its one client comes through a reconnect port
  ActivityPlan activity;
  std::vector<NamedValue> launchOptions;  // every "-NAME", name lower-cased, in order
  std::vector<NamedValue> serverParms;    // "-objectserverparms", in order
};

// False with *error set when the arguments are not usable.
bool parseOptions(int argc, char** argv, Options* options, std::string* error);

// Splits a server-parameter text: entries separated by blanks, each "name" or "name=value", a
// value holding blanks enclosed in single quotes. False with *error set when it is malformed.
bool parseServerParms(const std::string& text, std::vector<NamedValue>* parms, std::string* error);

// A UUID text, 36 hexadecimal digits with dashes at 8, 13, 18 and 23 (either case), in the
// runtime's byte layout. False for anything else.
bool parseUuidText(const std::string& text, hq::RuxUuid* uuid);

// The entry of that name (case ignored), or null.
const NamedValue* findNamed(const std::vector<NamedValue>& list, const std::string& name);

extern const char kUsage[];

}  // namespace hqserver
