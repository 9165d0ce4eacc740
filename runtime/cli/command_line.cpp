#include "runtime/cli/command_line.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "runtime/frame/version_values.h"

namespace hq::cli {
namespace {

// getopt_long's value of the i-th option; above every character, so no letter is taken for it.
constexpr int kFirstIndex = 256;
constexpr int kHelp = 'h';
constexpr int kVersion = 1;

// The option as it was written (without "=value"), for a message.
std::string written(char** argv, int at, int letter) {
  if (letter > 0 && letter < kFirstIndex && (at < 1 || std::strncmp(argv[at - 1], "--", 2) != 0))
    return std::string("-") + static_cast<char>(letter);
  std::string word = at >= 1 ? argv[at - 1] : "";
  return word.substr(0, word.find('='));
}

const Option* ownVersion(const std::vector<Option>& options) {
  for (const Option& option : options)
    if (std::strcmp(option.name, "version") == 0) return &option;
  return nullptr;
}

struct Table {
  std::vector<struct option> longs;
  std::string shorts;
};

Table tableOf(const Program& program, const std::vector<Option>& options) {
  Table table;
  table.shorts = program.stopAtOperand ? "+:h" : ":h";
  for (size_t i = 0; i < options.size(); ++i) {
    const Option& option = options[i];
    int value = kFirstIndex + static_cast<int>(i);
    table.longs.push_back({option.name, option.takesValue ? required_argument : no_argument, nullptr, value});
    if (!option.letter) continue;
    table.shorts += option.letter;
    if (option.takesValue) table.shorts += ':';
  }
  table.longs.push_back({"help", no_argument, nullptr, kHelp});
  if (!ownVersion(options)) table.longs.push_back({"version", no_argument, nullptr, kVersion});
  table.longs.push_back({nullptr, 0, nullptr, 0});
  return table;
}

// The option of getopt_long's answer: by its index, or by its short letter.
const Option* optionOf(const std::vector<Option>& options, int value) {
  if (value >= kFirstIndex) return &options[static_cast<size_t>(value - kFirstIndex)];
  for (const Option& option : options)
    if (option.letter == value) return &option;
  return nullptr;
}

int printVersion(const char* program) {
  std::printf("%s\n", versionLine(program).c_str());
  return 0;
}

// The long option getopt_long matched, as it was written: getopt_long also takes an
// abbreviation, which would let "--password" stand for "--password-file". Empty for a short one.
std::string writtenLong(char** argv) {
  const char* word = optarg && optind >= 2 && optarg == argv[optind - 1] ? argv[optind - 2] : argv[optind - 1];
  if (std::strncmp(word, "--", 2) != 0) return "";
  std::string name = word + 2;
  return name.substr(0, name.find('='));
}

// What one answer of getopt_long leads to: -1 to read on, else the exit status.
int takeOne(const Program& program, const std::vector<Option>& options, int answer, char** argv,
            const struct option* matched) {
  if (matched && writtenLong(argv) != matched->name && answer != '?' && answer != ':')
    return usageError(program, "unknown option --" + writtenLong(argv));
  if (answer == kHelp) return std::fputs(program.usage, stdout), 0;
  if (answer == kVersion) return printVersion(program.name);
  if (answer == '?') return usageError(program, "unknown option " + written(argv, optind, optopt));
  const Option* option = optionOf(options, answer == ':' ? optopt : answer);
  if (answer == ':') {
    if (option == ownVersion(options)) return printVersion(program.name);
    return usageError(program, written(argv, optind, optopt) + " needs a value");
  }
  std::string error;
  if (option->take(optarg, &error)) return -1;
  return usageError(program, error);
}

}  // namespace

Option flag(const char* name, bool* target, char letter) {
  return {name, false, [target](const char*, std::string*) { return *target = true; }, letter};
}

Option text(const char* name, std::string* target, char letter) {
  return {name, true,
          [name, target](const char* value, std::string* error) {
            *target = value;
            if (!target->empty()) return true;
            *error = std::string("--") + name + " needs a value";
            return false;
          },
          letter};
}

Option texts(const char* name, std::vector<std::string>* target) {
  return {name, true, [target](const char* value, std::string*) { return target->push_back(value), true; }};
}

Option valued(const char* name, Take take, char letter) { return {name, true, std::move(take), letter}; }

Parsed parse(const Program& program, const std::vector<Option>& options, int argc, char** argv) {
  Table table = tableOf(program, options);
  opterr = 0;
  optind = 0;  // glibc starts afresh: a program (or a test) may parse more than once
  Parsed parsed;
  int answer;
  int index = -1;
  while ((answer = getopt_long(argc, argv, table.shorts.c_str(), table.longs.data(), &index)) != -1) {
    parsed.exitStatus = takeOne(program, options, answer, argv, index >= 0 ? &table.longs[size_t(index)] : nullptr);
    index = -1;
    if (parsed.done()) return parsed;
  }
  parsed.next = optind;
  return parsed;
}

int usageError(const Program& program, const std::string& reason) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program.name, reason.c_str(),
               program.name);
  return program.usageStatus;
}

std::string versionLine(const char* program) {
  return std::string(program) + " (Server Hatcher) " + HQ_VR_VERSION;
}

}  // namespace hq::cli
