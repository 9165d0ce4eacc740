/*
 * Looks for trouble a built configuration would bring at launch time: server records for this
 * machine that did not make it into the result, commands whose program cannot be executed, and the
 * account a server would really run under. The answers come partly from the machine itself,
 * through the file system, PATH, the effective user and the account database. They therefore hold
 * for srvhatch only as far as it runs with the same environment and user as this process.
 */
#include "tools/hqcheckconfig/config_review.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/build/config_text.h"
#include "hatcher/config/build/queue_def.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/start/listen_port.h"
#include "platform/extensions/hqels/launch_text.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "platform/host/identity_account.h"
#include "runtime/unicode/case_map.h"
#include "tools/hqcheckconfig/config_listing.h"

namespace hq::checkconfig {
namespace {

// Searched when PATH is unset or empty.
constexpr char kDefaultPath[] = "/usr/local/bin:/usr/bin:/bin";

// Calls visit for each server reachable through a port, a queue or a logical server. Nothing here
// removes repeats, so a visitor must cope with meeting the same definition or command again. Null
// logical servers and null members are skipped.
template <class Visit>
void eachAdmitted(const HatcherConfig& config, Visit visit) {
  for (const ListenPort* port = config.listenPorts; port; port = port->next)
    for (const ServerDef* def = port->servers; def; def = def->next) visit(*def);
  for (const QueueDef* queue = config.queues; queue; queue = queue->next)
    for (const ServerDef* def = queue->servers; def; def = def->next) visit(*def);
  for (int32_t i = 0; i < config.logicalServerCount; ++i) {
    const LogicalServerDef* logical = config.logicalServers[i];
    for (int32_t s = 0; logical && s < logical->serverCount; ++s)
      if (logical->servers[s]) visit(*logical->servers[s]);
  }
}

// The first entry with either attribute wins, in the order of the record; null when it has
// neither.
const TypedOption* hostOf(const TypedOptionGroup* group) {
  for (int32_t i = 0; i < group->entryCount; ++i) {
    const TypedOption* option = group->entries[i];
    if (option->id == SHTC_ATTR_HOST_NAME || option->id == SHTC_ATTR_MACHINE) return option;
  }
  return nullptr;
}

// A record and a built server belong together when the record's name equals the server's id,
// ignoring case. A definition without an id matches nothing.
bool admitted(const HatcherConfig& config, const TypedOptionGroup* group) {
  bool found = false;
  eachAdmitted(config, [&](const ServerDef& def) {
    found = found || (def.id && hqStrEqualNoCase16(def.id, def.idLength, group->name, group->nameLength));
  });
  return found;
}

// Why path is no program a launch can execute; empty when it is one.
std::string notExecutable(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
  // This comes before the access test because a directory can have execute permission too.
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (access(path.c_str(), X_OK) != 0) return "not executable";
  return {};
}

// The program of a command as the launch finds it, and why it is none (empty: it is one).
std::string programProblem(const std::string& word) {
  // A word with a slash is a path already and is not searched for in PATH.
  if (word.find('/') != std::string::npos) return notExecutable(word);
  const char* variable = std::getenv("PATH");
  std::string_view folders(variable && *variable ? variable : kDefaultPath);
  // Tries the folders in order, an empty one being the current directory: /a::/b with the word w
  // tests /a/w, ./w and /b/w. A file that cannot be executed does not end the search, and its
  // reason is dropped in favour of the general one after the last folder.
  while (true) {
    size_t end = folders.find(':');
    std::string folder(folders.substr(0, end));
    if (notExecutable((folder.empty() ? "." : folder) + "/" + word).empty()) return {};
    if (end == std::string_view::npos) return "not found in srvhatch's PATH";
    folders.remove_prefix(end + 1);
  }
}

std::string ownUserName() {
  if (const passwd* entry = getpwuid(geteuid())) return entry->pw_name;
  // A user id without an account entry is shown as its number.
  return std::to_string(geteuid());
}

}  // namespace

std::vector<std::string> serversLeftOut(const HatcherConfig& config) {
  std::vector<std::string> left;
  // shtcIsLocalHost takes a pointer to a non-const configuration, while the callers of this
  // function hold a const one.
  auto& mutableConfig = const_cast<HatcherConfig&>(config);
  for (TypedOptionGroup** groups = config.lbStart.definitions; groups && *groups; ++groups) {
    const TypedOptionGroup* group = *groups;
    if (group->id != SHTC_GROUP_SERVER || !group->name) continue;
    const TypedOption* host = hostOf(group);
    // A record without a host, or with the host of another machine, is not expected in this
    // configuration, so its absence is not reported.
    if (!host || !shtcIsLocalHost(&mutableConfig, host, nullptr, nullptr)) continue;
    if (!admitted(config, group)) left.push_back(shownText(group->name, group->nameLength));
  }
  return left;
}

std::vector<std::string> commandWarnings(const HatcherConfig& config) {
  std::vector<std::string> warnings;
  // Commands are remembered by address, so one shared by several servers is checked once and
  // reported under the first server that is visited.
  std::vector<const ServerCommand*> seen;
  eachAdmitted(config, [&](const ServerDef& def) {
    for (const ServerCommand* command = def.commands; command; command = command->next) {
      bool again = false;
      for (const ServerCommand* earlier : seen) again = again || earlier == command;
      if (again) continue;
      seen.push_back(command);
      std::string text;
      std::vector<std::string> words;
      // A command that cannot be converted or split has no program to look up and is passed over
      // without a warning from here.
      if (!command->command || !fileio::utf8FromUtf16({command->command, command->commandLength}, text) ||
          splitCommand(text, &words))
        continue;
      // front() relies on splitCommand having left at least one word when it reports no error.
      std::string why = programProblem(words.front());
      if (!why.empty())
        warnings.push_back("server " + shownText(def.name, def.nameLength) + ": its command's program " +
                           shownText(words.front()) + " is not an executable file (" + why +
                           "); a launch would fail at its first client");
    }
  });
  return warnings;
}

// The order of the tests decides the answer. A credential or the session user comes first and
// gives the login as it stands; next come the two cases where the server runs as srvhatch's own
// user; only then is the account looked up. launchUser must be non-null and end in a zero
// character.
std::string launchAccountText(const ServerDef& def) {
  const std::string login = shownText(def.launchUser, std::char_traits<char16_t>::length(def.launchUser));
  if (def.credential || def.launchAsSessionUser) return login;
  if (!def.launchAsAccount)
    return ownUserName() + " (srvhatch's own user: access security does not check the login's password; the login names " +
           login + ")";
  // Only root can start a process under another user, so for anyone else the login is just a name
  // in the text.
  if (geteuid() != 0)
    return ownUserName() + " (srvhatch's own user: one that is not root runs every server as itself; the login names " +
           login + ")";
  std::string name;
  // A login that cannot be converted to UTF-8 ends up like one without an account.
  AccountCredential* account = fileio::utf8FromUtf16(def.launchUser, name) ? AccountCredential::find(name) : nullptr;
  if (!account) return login + " (no account of this machine: every launch is refused)";
  // The uid is read before release(), after which account must not be used.
  const bool root = account->launchIdentity()->uid == 0;
  account->release();
  return root ? login + " (root: launched only when srvhatch is given --allow-root-launch)" : login;
}

}  // namespace hq::checkconfig
