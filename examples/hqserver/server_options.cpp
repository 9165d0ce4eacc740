#include "examples/hqserver/server_options.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace hqserver {

const char kUsage[] =
    "usage: hqserver [--kind NAME] [--exit STATUS | --hang] [--ignore-term] [-NAME [VALUE]]...\n"
    "\n"
    "A sample server for the Server Hatcher to launch. It takes its client's socket from the\n"
    "environment variable ZEL_SOCKET (a descriptor number it inherited), greets with the line\n"
    "\"hqserver KIND PID\" and echoes each line back until the client closes. Given a port, it\n"
    "also accepts clients there, greeting and echoing to each, until it is stopped.\n"
    "\n"
    "Its own options:\n"
    "  --kind NAME        the greeting's second word (default server)\n"
    "  --exit STATUS      greet, then exit at once with STATUS (0 to 255)\n"
    "  --hang             greet, then neither read nor end until killed\n"
    "  --ignore-term      do not end on SIGTERM\n"
    "  --help             this text\n"
    "\n"
    "Options from the launcher, one argument each and the value, when there is one, after it:\n"
    "  -objectserverparms TEXT   server parameters: name or name=value separated by blanks,\n"
    "                            a value with blanks in single quotes; spp and cid are numbers,\n"
    "                            port is the port to serve on\n"
    "  -port PORT                the port to serve on\n"
    "  -nologo, -noterminal, -noxcmd, -encryptfips, -objectserver, -sslclientauth,\n"
    "  -sslcrlcheck              flags, taken as given\n"
    "  any other -NAME           taken with the next argument as its value unless that begins\n"
    "                            with \"-\"\n"
    "Launcher option names are compared without regard to case.\n";

namespace {

enum class Arity { kFlag, kValue };

struct LauncherOption {
  const char* name;
  Arity arity;
};

// Options a launcher may add whose shape is known; the rest are application options.
constexpr LauncherOption kLauncherOptions[] = {
    {"objectserverparms", Arity::kValue}, {"objectserver", Arity::kFlag},
    {"port", Arity::kValue},              {"nologo", Arity::kFlag},
    {"noterminal", Arity::kFlag},         {"noxcmd", Arity::kFlag},
    {"encryptfips", Arity::kFlag},        {"authproviderdomain", Arity::kValue},
    {"netencryptalgorithm", Arity::kValue}, {"locale", Arity::kValue},
    {"metaserver", Arity::kValue},        {"metaport", Arity::kValue},
    {"metarepository", Arity::kValue},    {"sslcertloc", Arity::kValue},
    {"sslpvtkeyloc", Arity::kValue},      {"sslcalistloc", Arity::kValue},
    {"sslcertiss", Arity::kValue},        {"sslcertserial", Arity::kValue},
    {"sslcertsubj", Arity::kValue},       {"sslclientauth", Arity::kFlag},
    {"sslcrlcheck", Arity::kFlag},        {"sslcrlloc", Arity::kValue},
    {"sslpkcs12loc", Arity::kValue},
};

const LauncherOption* knownOption(const std::string& name) {
  for (const LauncherOption& option : kLauncherOptions)
    if (name == option.name) return &option;
  return nullptr;
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool parseNumber(const std::string& text, unsigned long long low, unsigned long long high,
                 unsigned long long* number) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
  errno = 0;
  *number = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0 && *number >= low && *number <= high;
}

bool parsePort(const std::string& text, uint16_t* port) {
  unsigned long long number;
  if (!parseNumber(text, 1, 65535, &number)) return false;
  *port = static_cast<uint16_t>(number);
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool parseOwnOption(const std::string& name, int argc, char** argv, int* i, Options* options,
                    std::string* error) {
  if (name == "--help") options->help = true;
  else if (name == "--hang") options->hang = true;
  else if (name == "--ignore-term") options->ignoreTerm = true;
  else if (name == "--kind" || name == "--exit") {
    if (*i + 1 == argc) {
      *error = name + " needs a value";
      return false;
    }
    std::string value = argv[++*i];
    unsigned long long status;
    if (name == "--kind") {
      options->kind = value;
    } else if (parseNumber(value, 0, 255, &status)) {
      options->exitCode = static_cast<int>(status);
    } else {
      *error = "--exit takes a status from 0 to 255, not \"" + value + "\"";
      return false;
    }
  } else {
    *error = "unknown option " + name;
    return false;
  }
  return true;
}

bool parseLauncherOption(const std::string& argument, int argc, char** argv, int* i,
                         Options* options, std::string* error) {
  NamedValue option{lowerCase(argument.substr(1)), "", false};
  const LauncherOption* known = knownOption(option.name);
  bool next = *i + 1 < argc;
  if (known && known->arity == Arity::kValue && !next) {
    *error = argument + " needs a value";
    return false;
  }
  bool takesNext = known ? known->arity == Arity::kValue : next && argv[*i + 1][0] != '-';
  if (takesNext) {
    option.value = argv[++*i];
    option.hasValue = true;
  }
  options->launchOptions.push_back(std::move(option));
  return true;
}

bool validKind(const std::string& kind) {
  return !kind.empty() && std::none_of(kind.begin(), kind.end(), [](unsigned char c) {
    return std::isspace(c) || std::iscntrl(c);
  });
}

// The checks that need the whole command line: exclusive options, the server parameters, the
// port given twice.
bool checkOptions(Options* options, std::string* error) {
  if (options->hang && options->exitCode) {
    *error = "--exit and --hang exclude each other";
    return false;
  }
  if (!validKind(options->kind)) {
    *error = "--kind takes one word without blanks or control characters";
    return false;
  }
  if (const NamedValue* parms = findNamed(options->launchOptions, "objectserverparms")) {
    if (!parseServerParms(parms->value, &options->serverParms, error)) return false;
  }
  const NamedValue* ports[] = {findNamed(options->launchOptions, "port"),
                               findNamed(options->serverParms, "port")};
  for (const NamedValue* given : ports) {
    uint16_t port;
    if (!given) continue;
    if (!parsePort(given->value, &port)) {
      *error = "the port is a number from 1 to 65535, not \"" + given->value + "\"";
      return false;
    }
    if (options->port && options->port != port) {
      *error = "-port and the server parameter port name different ports";
      return false;
    }
    options->port = port;
  }
  return true;
}

}  // namespace

const NamedValue* findNamed(const std::vector<NamedValue>& list, const std::string& name) {
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (strcasecmp(it->name.c_str(), name.c_str()) == 0) return &*it;
  return nullptr;
}

bool parseServerParms(const std::string& text, std::vector<NamedValue>* parms, std::string* error) {
  parms->clear();
  size_t at = 0;
  while (true) {
    while (at < text.size() && isBlank(text[at])) ++at;
    if (at == text.size()) break;
    size_t end = at;
    while (end < text.size() && !isBlank(text[end]) && text[end] != '=') ++end;
    NamedValue parm{text.substr(at, end - at), "", false};
    if (parm.name.empty() || parm.name.find('\'') != std::string::npos) {
      *error = std::string(parm.name.empty() ? "a server parameter without a name"
                                             : "a quote outside a value") +
               " at offset " + std::to_string(at);
      return false;
    }
    at = end;
    if (at < text.size() && text[at] == '=') {
      parm.hasValue = true;
      ++at;
      if (at < text.size() && text[at] == '\'') {
        size_t close = text.find('\'', at + 1);
        if (close == std::string::npos) {
          *error = "server parameter " + parm.name + " opens a quote it does not close";
          return false;
        }
        parm.value = text.substr(at + 1, close - at - 1);
        at = close + 1;
        if (at < text.size() && !isBlank(text[at])) {
          *error = "server parameter " + parm.name + " goes on after its closing quote";
          return false;
        }
      } else {
        end = at;
        while (end < text.size() && !isBlank(text[end])) ++end;
        parm.value = text.substr(at, end - at);
        at = end;
      }
    }
    parms->push_back(std::move(parm));
  }
  // The numbers a launched server needs to reach the hatcher back.
  struct NumberParm {
    const char* name;
    unsigned long long low, high;
  };
  constexpr NumberParm kNumbers[] = {{"spp", 1, 65535}, {"cid", 0, UINT32_MAX}};
  for (const NumberParm& number : kNumbers) {
    const NamedValue* parm = findNamed(*parms, number.name);
    unsigned long long value;
    if (parm && !parseNumber(parm->value, number.low, number.high, &value)) {
      *error = std::string("server parameter ") + number.name + " is a number from " +
               std::to_string(number.low) + " to " + std::to_string(number.high) + ", not \"" +
               parm->value + "\"";
      return false;
    }
  }
  return true;
}

bool parseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    bool ok;
    if (argument.rfind("--", 0) == 0) {
      ok = parseOwnOption(argument, argc, argv, &i, options, error);
      if (ok && options->help) return true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      ok = parseLauncherOption(argument, argc, argv, &i, options, error);
    } else {
      *error = "unexpected argument \"" + argument + "\"";
      ok = false;
    }
    if (!ok) return false;
  }
  return checkOptions(options, error);
}

}  // namespace hqserver
