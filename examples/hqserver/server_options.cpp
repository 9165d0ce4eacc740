/*
 * Turns the command line into an Options record. parseOptions() walks the arguments once, sending
 * those that begin with "--" to parseOwnOption() and the launcher's "-NAME" or "/NAME" to
 * parseLauncherOption(); both advance the shared index past a value they take. checkOptions() then
 * unpacks the server parameters with parseServerParms() and judges the combination, which no
 * single argument can show. A refusal is a false return with its text in *error; nothing here
 * prints or exits.
 */
#include "examples/hqserver/server_options.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "examples/hqserver/utf16_text.h"
#include "platform/mqi/stomp/stomp_names.h"
#include "hq/rux_class_desc.h"

namespace hqserver {

// The ranges quoted in this text are checked elsewhere, in kValueOptions and parseServerParms(),
// so a limit changed there has to be changed here by hand.
const char kUsage[] =
    "usage: hqserver [--kind NAME] [--exit STATUS | --hang] [--ignore-term] [--inetd] [--queue]\n"
    "                [--leave-work] [--jms stomp://HOST[:PORT]]\n"
    "                [--cb-version 1|2] [--report-host TEXT] [--refuse-client BYTE]\n"
    "                [--delay-connect-back MS] [--load N] [--lsa-clients] [--lsa-process-id]\n"
    "                [--lsa-cost N] [--lsa-client-user-name] [--lsa-server-uri OBJECT-ID]\n"
    "                [--lsa-listen-parameters COUNT] [--lsa-return-reconnect-port PORT]\n"
    "                [-NAME [VALUE]]...\n"
    "\n"
    "A sample server for the Server Hatcher to launch. It takes its client's socket from the\n"
    "environment variable ZEL_SOCKET (a descriptor number it inherited), greets with the line\n"
    "\"hqserver KIND PID\" and echoes each line back until the client closes. Given a port, it\n"
    "also accepts clients there, greeting and echoing to each, until it is stopped.\n"
    "\n"
    "Given the server parameters spp and cid and the launch's proof in ZEL_CBPROOF (32 hex\n"
    "digits), it first connects back to the hatcher on 127.0.0.1:spp and says which launch it is.\n"
    "With a client it then reads the client's request from the hatcher, answers whether it takes\n"
    "the client, and takes what the client sent after its request as the client's first input.\n"
    "A version-1 hatcher connection then carries notices of clients entering and leaving; on a\n"
    "version-2 one the hatcher registers the server by remote calls, and Close ends it once its\n"
    "client is done.\n"
    "\n"
    "Its own options:\n"
    "  --kind NAME        the greeting's second word (default server)\n"
    "  --exit STATUS      greet, then exit at once with STATUS (0 to 255); no Connect Back\n"
    "  --hang             greet, then neither read nor end until killed; no Connect Back\n"
    "  --ignore-term      do not end on SIGTERM\n"
    "  --inetd            the client is standard input and output (inetd, systemd --inetd)\n"
    "  --queue            serve a message queue (below)\n"
    "  --leave-work       as a queue server, take no work message: only the stop text\n"
    "  --jms URL          as a queue server, read the queue over the JMS transport: STOMP at\n"
    "                     the broker's listener URL, logged in as ZELQMGR's user\n"
    "  --cb-version 1|2   the Connect Back version to speak (default 2)\n"
    "  --report-host TEXT report TEXT as the address the server is reached at\n"
    "  --refuse-client BYTE  answer BYTE (not 0) to the hatcher's request: the client is refused\n"
    "  --delay-connect-back MS  wait MS milliseconds before connecting back\n"
    "  --load N           send the load figure N once (version 1)\n"
    "  -h, --help         this text (so -h is no launcher option)\n"
    "  --version          the program's version\n"
    "\n"
    "A queue server takes its work from the queue that the environment names: ZELQUEUE on the\n"
    "queue manager ZELQMGR (a section of the queue-manager settings file, HQ_MQ_SETTINGS). It\n"
    "answers each message with \"served: \" and the message's text on the message's reply queue,\n"
    "and ends, with status 0, on the text \"OBJMQ_STOP:\" followed by ZELQSID (its session id),\n"
    "or within about a second of the end of the process that started it (its hatcher).\n"
    "It serves the queue when given --queue, or when ZELQUEUE is set and it has no client, no\n"
    "port and no Connect Back. A broker that fails is logged and connected to again.\n"
    "With --leave-work it looks at the queue once a second and takes only a message of the stop\n"
    "text's length (47 bytes): the other messages stay, so the queue's depth is what was put. A\n"
    "message of that length that is no stop text is put back at once.\n"
    "\n"
    "Calls on the hatcher's LaunchedServerActivity, made over the registration connection once\n"
    "the hatcher registered the server (version 2 only); each answer is one line on standard\n"
    "error, \"lsa METHOD 0xSTATUS [VALUE]\" (an exception as \"exception NAME 0xCODE\"). Once\n"
    "registered the server calls, in this order:\n"
    "  --lsa-process-id   ProcessIdentifier with its own process id\n"
    "  --lsa-cost N       Cost N (0 to 2147483647)\n"
    "  --lsa-client-user-name  GetClientUserName: the user of the client that launched it\n"
    "  --lsa-server-uri OBJECT-ID  GetServerURI for that object id (36 hex digits with dashes),\n"
    "                     then ClientDisconnect for it: a client may reconnect to it at once\n"
    "  --lsa-listen-parameters COUNT  GetListenParameters COUNT times (1 to 9); the hatcher\n"
    "                     hands them out once, so a second call fails\n"
    "  --lsa-return-reconnect-port PORT  ReturnReconnectPort PORT (0 to 65535)\n"
    "and with\n"
    "  --lsa-clients      ClientIn and ClientOut (the client's address) as each client comes\n"
    "                     and goes\n"
    "A port the hatcher has the server listen on for a reconnecting client (BeginReconnectListen;\n"
    "a port it cannot bind is refused) serves that client as -port does; once the client is done\n"
    "the port is closed and given back (ReturnReconnectPort). Launched for a delayed connection\n"
    "(the server parameter delayconn), the server then ends: that client was its only one.\n"
    "\n"
    "Options from the launcher, one argument each and the value, when there is one, after it\n"
    "(a grid job's are written /NAME instead of -NAME):\n"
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

// Says whether the next argument belongs to the option. A kValue option takes it whatever it looks
// like, even when it begins with "-"; a kFlag option leaves it to be parsed by itself.
enum class Arity { kFlag, kValue };

struct LauncherOption {
  // Without the leading "-" or "/" and in lower case: knownOption() compares exactly with a name
  // already lowered, so an entry with a capital would never match.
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

// Null is no error: it tells parseLauncherOption() to judge by the look of the next argument
// whether the option has a value.
const LauncherOption* knownOption(const std::string& name) {
  for (const LauncherOption& option : kLauncherOptions)
    if (name == option.name) return &option;
  return nullptr;
}

std::string lowerCase(std::string text) {
  // The lambda takes unsigned char because tolower() is undefined for negative values, which a
  // plain char may hold for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Accepts decimal digits alone, then checks the inclusive range. With low 1 and high 65535, "0080"
// gives 80, while "70000", "+80" and "" are refused. *number may already be overwritten when the
// range check fails, so callers use it only on true.
bool parseNumber(const std::string& text, unsigned long long low, unsigned long long high,
                 unsigned long long* number) {
  // strtoull() by itself would skip leading blanks and accept a sign, turning "-1" into a huge
  // number.
  if (text.empty() || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
  // Overflow shows only in errno, which a successful strtoull() does not reset. A text such as
  // "99999999999999999999" would otherwise come back as the largest value and pass when high is
  // that large.
  errno = 0;
  *number = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0 && *number >= low && *number <= high;
}

// Port 0 is refused here, unlike in --lsa-return-reconnect-port, which has its own range. *port is
// left as it was on failure.
bool parsePort(const std::string& text, uint16_t* port) {
  unsigned long long number;
  if (!parseNumber(text, 1, 65535, &number)) return false;
  *port = static_cast<uint16_t>(number);
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// An own option that takes a value: reads it into the options, or says what it takes.
struct ValueOption {
  const char* name;
  // Empty for the options whose read accepts any text, since the message is then never built.
  const char* takes;  // for the error: "--NAME takes <takes>, not ..."
  // A plain function pointer, so the lambdas in the table can capture nothing and reach the
  // options through the argument. False means the value was refused.
  bool (*read)(const std::string& value, Options* options);
};

// The cast to Number is unchecked, so low and high must lie within what Number can hold. *out is
// written only when the number passed.
template <typename Number>
bool readNumber(const std::string& text, unsigned long long low, unsigned long long high,
                Number* out) {
  unsigned long long number;
  if (!parseNumber(text, low, high, &number)) return false;
  *out = static_cast<Number>(number);
  return true;
}

// One row per option that takes a value; parseOwnOption() finds the row and words the error. The
// comma expressions assign first and then yield true, and where a range check stands before them
// with &&, a refused value leaves the field untouched.
constexpr ValueOption kValueOptions[] = {
    {"--kind", "", [](const std::string& value, Options* o) { return o->kind = value, true; }},
    {"--jms", "a STOMP listener's URL, stomp://HOST[:PORT]",
     [](const std::string& value, Options* o) {
       std::string host, why;
       uint16_t port = 0;
       bool tls = false;
       // The server reads its queue in clear, as it does over the MQ transport.
       if (!hq::mqi::parseStompUrl(value, &host, &port, &tls, &why) || tls) return false;
       o->jmsListener = host + "(" + std::to_string(port) + ")";
       return true;
     }},
    {"--exit", "a status from 0 to 255",
     [](const std::string& value, Options* o) {
       int status;
       return readNumber(value, 0, 255, &status) && (o->exitCode = status, true);
     }},
    {"--cb-version", "1 or 2",
     [](const std::string& value, Options* o) { return readNumber(value, 1, 2, &o->cbVersion); }},
    {"--report-host", "",
     [](const std::string& value, Options* o) { return o->reportHost = value, true; }},
    {"--metadata-ca", "",
     [](const std::string& value, Options* o) { return o->metadataCa = value, true; }},
    {"--refuse-client", "a byte from 0 to 255",
     [](const std::string& value, Options* o) {
       return readNumber(value, 0, 255, &o->refuseClient);
     }},
    {"--delay-connect-back", "milliseconds from 0 to 4294967295",
     [](const std::string& value, Options* o) {
       return readNumber(value, 0, UINT32_MAX, &o->delayConnectBackMs);
     }},
    {"--load", "a number from 0 to 4294967295",
     [](const std::string& value, Options* o) {
       uint32_t load;
       return readNumber(value, 0, UINT32_MAX, &load) && (o->load = load, true);
     }},
    {"--lsa-cost", "a number from 0 to 2147483647",
     [](const std::string& value, Options* o) {
       int32_t cost;
       return readNumber(value, 0, INT32_MAX, &cost) && (o->activity.cost = cost, true);
     }},
    {"--lsa-server-uri", "an object id of 36 hexadecimal digits with dashes",
     [](const std::string& value, Options* o) {
       hq::RuxUuid object;
       return parseUuidText(value, &object) && (o->activity.serverUriObject = object, true);
     }},
    {"--lsa-listen-parameters", "a count from 1 to 9",
     [](const std::string& value, Options* o) {
       return readNumber(value, 1, 9, &o->activity.listenParameters);
     }},
    {"--lsa-return-reconnect-port", "a port from 0 to 65535",
     [](const std::string& value, Options* o) {
       int32_t port;
       return readNumber(value, 0, 65535, &port) &&
              (o->activity.returnReconnectPort = port, true);
     }},
};


// Names must match exactly, case included, and "--kind=x" is not split, so it ends as an unknown
// option. Each flag line assigns true and returns that same true as success.
bool parseOwnOption(const std::string& name, int argc, char** argv, int* i, Options* options,
                    std::string* error) {
  if (name == "--help") return options->help = true;
  if (name == "--version") return options->version = true;
  if (name == "--hang") return options->hang = true;
  if (name == "--ignore-term") return options->ignoreTerm = true;
  if (name == "--inetd") return options->inetd = true;
  if (name == "--queue") return options->queue = true;
  if (name == "--leave-work") return options->leaveWork = true;
  if (name == "--lsa-clients") return options->activity.clients = true;
  if (name == "--lsa-process-id") return options->activity.processId = true;
  if (name == "--lsa-client-user-name") return options->activity.clientUserName = true;
  for (const ValueOption& option : kValueOptions) {
    if (name != option.name) continue;
    if (*i + 1 == argc) {
      *error = name + " needs a value";
      return false;
    }
    // Moves the caller's loop index too, so the value is not parsed again as an argument. It is
    // taken unseen: "--kind --hang" makes the kind "--hang" and does not hang.
    std::string value = argv[++*i];
    if (option.read(value, options)) return true;
    *error = name + " takes " + option.takes + ", not \"" + value + "\"";
    return false;
  }
  *error = "unknown option " + name;
  return false;
}

// Records the option in launchOptions without acting on it; checkOptions() later picks out the
// names it needs. "-Port 9000" is stored as name "port", value "9000". An unknown name is
// accepted, so the only failure is a known option whose value is absent at the end of the line.
bool parseLauncherOption(const std::string& argument, int argc, char** argv, int* i,
                         Options* options, std::string* error) {
  NamedValue option{lowerCase(argument.substr(1)), "", false};
  const LauncherOption* known = knownOption(option.name);
  bool next = *i + 1 < argc;
  if (known && known->arity == Arity::kValue && !next) {
    *error = argument + " needs a value";
    return false;
  }
  // An unknown option's value is the next argument unless that is an option in the same form.
  bool takesNext = known ? known->arity == Arity::kValue : next && argv[*i + 1][0] != argument[0];
  // For an unknown name, "-foo bar" takes "bar" and "-foo -bar" takes nothing, but "/foo -bar"
  // takes "-bar" because the first characters differ. An empty next argument is taken as an empty
  // value.
  if (takesNext) {
    option.value = argv[++*i];
    option.hasValue = true;
  }
  options->launchOptions.push_back(std::move(option));
  return true;
}

// The kind is the second word of the one-line greeting, so a blank or line break in it would shift
// the words after it or split the line.
bool validKind(const std::string& kind) {
  return !kind.empty() && std::none_of(kind.begin(), kind.end(), [](unsigned char c) {
    return std::isspace(c) || std::iscntrl(c);
  });
}

// The Connect Back numbers of the server parameters (already checked as numbers) and the host
// text the hello reports.
bool readCallback(Options* options, std::string* error) {
  // With no output wanted, the conversion serves only to test the text.
  if (options->reportHost && !utf16FromUtf8(*options->reportHost, nullptr)) {
    *error = "--report-host takes UTF-8 text";
    return false;
  }
  const NamedValue* spp = findNamed(options->serverParms, "spp");
  // Without spp there is no Connect Back to prepare, and a cid given alone is passed over without
  // an error.
  if (!spp) return true;
  const NamedValue* cid = findNamed(options->serverParms, "cid");
  if (!cid) {
    *error = "server parameter spp comes with cid, the launch's child id";
    return false;
  }
  // These ranges must stay equal to kNumbers in parseServerParms(), which has already refused
  // anything outside them with a message. A failure at this point would return false with no text
  // in *error.
  return readNumber(spp->value, 1, 65535, &options->callbackPort) &&
         readNumber(cid->value, 0, UINT32_MAX, &options->childId);
}

// The checks that need the whole command line: exclusive options, the server parameters, the
// port given twice.
bool checkOptions(Options* options, std::string* error) {
  if (options->hang && options->exitCode) {
    *error = "--exit and --hang exclude each other";
    return false;
  }
  if (options->activity.any() && options->cbVersion != 2) {
    *error = "the --lsa- options need a hatcher that registers the server (--cb-version 2)";
    return false;
  }
  if (!validKind(options->kind)) {
    *error = "--kind takes one word without blanks or control characters";
    return false;
  }
  // When the option is repeated, findNamed() gives the last one, so its parameters replace the
  // earlier ones and are not added to them.
  if (const NamedValue* parms = findNamed(options->launchOptions, "objectserverparms")) {
    if (!parseServerParms(parms->value, &options->serverParms, error)) return false;
  }
  if (!readCallback(options, error)) return false;
  // The name alone counts: "delayconn=0" sets this just as "delayconn" does.
  options->delayedConnection = findNamed(options->serverParms, "delayconn") != nullptr;
  if (options->queue && (options->inetd || options->exitCode || options->hang ||
                         options->callbackPort)) {
    *error = "--queue excludes --inetd, --exit, --hang and a Connect Back";
    return false;
  }
  const NamedValue* ports[] = {findNamed(options->launchOptions, "port"),
                               findNamed(options->serverParms, "port")};
  // The first source found sets the port and the second must agree with it. "-port 9000" with
  // "port=9000" passes, while "port=9001" beside it is refused.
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
  // Stands apart from the other --queue exclusions because the port is known only after the loop.
  if (options->queue && options->port) {
    *error = "a queue server serves no port";
    return false;
  }
  // Either option may be given without --queue, so the check above does not cover them and the
  // exclusions are tested again, with the port included.
  if ((options->leaveWork || !options->jmsListener.empty()) &&
      (options->inetd || options->exitCode || options->hang || options->callbackPort || options->port)) {
    *error = std::string(options->leaveWork ? "--leave-work" : "--jms") +
             " is for a queue server: it excludes a client, a port and a Connect Back";
    return false;
  }
  return true;
}

}  // namespace

// Checks the shape fully before converting: 36 characters in groups of 8, 4, 4, 4 and 12
// hexadecimal digits, which puts the dashes at offsets 8, 13, 18 and 23. Digits may be in either
// case, a text in braces fails on its length, and *uuid is written only on success.
bool parseUuidText(const std::string& text, hq::RuxUuid* uuid) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  *uuid = hq::ruxUuidFromText(text);
  return true;
}

// Searches from the end, so the last of several equal names wins, and ignores case. The result
// points into the list: it is null when the name is absent, and adding to or clearing the vector
// may leave it dangling.
const NamedValue* findNamed(const std::vector<NamedValue>& list, const std::string& name) {
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (strcasecmp(it->name.c_str(), name.c_str()) == 0) return &*it;
  return nullptr;
}

// Splits the text in one pass, with at on the next character to read. "spp=9000 title='a b' x"
// gives spp with "9000", title with "a b", and x with hasValue false. Parameters keep their order
// and repeats are kept. After a failure, *parms holds what was read up to then, so callers must
// not use it.
bool parseServerParms(const std::string& text, std::vector<NamedValue>* parms, std::string* error) {
  parms->clear();
  size_t at = 0;
  while (true) {
    while (at < text.size() && isBlank(text[at])) ++at;
    if (at == text.size()) break;
    size_t end = at;
    while (end < text.size() && !isBlank(text[end]) && text[end] != '=') ++end;
    NamedValue parm{text.substr(at, end - at), "", false};
    // The name is empty when a parameter begins with "=". Blanks around the sign are therefore not
    // allowed: "a = 5" reads a as a bare name and fails at offset 2.
    if (parm.name.empty() || parm.name.find('\'') != std::string::npos) {
      *error = std::string(parm.name.empty() ? "a server parameter without a name"
                                             : "a quote outside a value") +
               " at offset " + std::to_string(at);
      return false;
    }
    at = end;
    if (at < text.size() && text[at] == '=') {
      // Set before the value is read, so "name=" counts as having a value, an empty one, and stays
      // distinct from a bare "name".
      parm.hasValue = true;
      ++at;
      if (at < text.size() && text[at] == '\'') {
        // The next quote ends the value, as there is no escape for a quote inside one.
        size_t close = text.find('\'', at + 1);
        if (close == std::string::npos) {
          *error = "server parameter " + parm.name + " opens a quote it does not close";
          return false;
        }
        // The length leaves out both quotes: in "t='a b'" at is 2 and close is 6, which gives 3
        // characters.
        parm.value = text.substr(at + 1, close - at - 1);
        at = close + 1;
        // Without this check the tail of "t='ab'c" would be read as a further parameter named c.
        if (at < text.size() && !isBlank(text[at])) {
          *error = "server parameter " + parm.name + " goes on after its closing quote";
          return false;
        }
      } else {
        // An unquoted value runs to the next blank, and "=" or a quote inside it is ordinary text:
        // "a=b=c" gives a the value "b=c".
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
  // Both are checked here so that readCallback() can rely on them. The port parameter is left to
  // checkOptions(), which compares it with -port.
  constexpr NumberParm kNumbers[] = {{"spp", 1, 65535}, {"cid", 0, UINT32_MAX}};
  for (const NumberParm& number : kNumbers) {
    const NamedValue* parm = findNamed(*parms, number.name);
    unsigned long long value;
    // An absent parameter passes, but a bare "spp" fails because its empty value is no number.
    // When a name is repeated only its last value is checked, the same one readCallback() will
    // find.
    if (parm && !parseNumber(parm->value, number.low, number.high, &value)) {
      *error = std::string("server parameter ") + number.name + " is a number from " +
               std::to_string(number.low) + " to " + std::to_string(number.high) + ", not \"" +
               parm->value + "\"";
      return false;
    }
  }
  return true;
}

// Stops at the first argument that fails. The loop index goes to the helpers by address, since an
// option with a value uses up two arguments.
bool parseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    bool ok;
    // Tested before the launcher form, because these arguments begin with "-" as well.
    if (argument.rfind("--", 0) == 0) {
      ok = parseOwnOption(argument, argc, argv, &i, options, error);
      // Help and version end the parse at once and skip checkOptions(), so what follows them is
      // not looked at: "--help --bogus" succeeds, while "--bogus --help" fails.
      if (ok && (options->help || options->version)) return true;
    } else if (argument == "-h") {
      // Has to come before the next branch, which would otherwise record it as a launcher option
      // named h.
      return options->help = true;
    } else if (argument.size() > 1 && (argument[0] == '-' || argument[0] == '/')) {
      // The size test leaves a lone "-" or "/" to be refused as unexpected. Anything longer that
      // begins with "/" counts as an option, even a file path.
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
