/*
 * Works out what a child process is started with, before any fork: program path, argv, environment
 * and inherited descriptors. buildChildPlan drives the steps, each of which returns null or a
 * message saying what is wrong with the request. The environment is layered in a ChildEnvironment
 * where later settings replace earlier ones, so the order of the steps decides which source wins.
 * The program is looked up last, in the PATH that results.
 */
#include "platform/extensions/hqels/child_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/extensions/hqels/launch_text.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace hq {
namespace {

// A launched server's PATH, whatever srvhatch's own is (root's, say, or a test's): the server's
// definition may set another in its environment. Also the PATH of a command when none is set.
constexpr char kDefaultPath[] = "/usr/local/bin:/usr/bin:/bin";

}  // namespace

bool validVariableName(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos;
}

void ChildEnvironment::set(const std::string& name, const std::string& value) {
  for (std::string& entry : entries_) {
    // The '=' right after the name makes the match exact: PATH does not match an entry PATHX=1.
    // The size test comes first so that the index is in range.
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      entry = name + "=" + value;
      return;
    }
  }
  entries_.push_back(name + "=" + value);
}

// The result points into the stored entry, so it is valid only until the next set or take.
const char* ChildEnvironment::get(std::string_view name) const {
  for (const std::string& entry : entries_)
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=')
      return entry.c_str() + name.size() + 1;
  return nullptr;
}

void inheritAllowed(ChildEnvironment* environment) {
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    // An entry without '=' has no name to check against the allow-list and is dropped.
    if (!equals) continue;
    std::string name(*entry, equals - *entry);
    if (childMayInherit(name)) environment->set(name, equals + 1);
  }
  if (!environment->get("PATH")) environment->set("PATH", kDefaultPath);
}

// Null or empty account fields set nothing. None of these names is on the allow-list, so such a
// variable stays unset unless the request supplies it.
void setAccountVariables(const LaunchIdentity* account, ChildEnvironment* environment) {
  if (!account) return;
  const struct {
    const char* name;
    const char* value;
  } kAccount[] = {{"HOME", account->home},
                  {"USER", account->userName},
                  {"LOGNAME", account->userName},
                  {"SHELL", account->shell}};
  for (const auto& row : kAccount)
    if (row.value && *row.value) environment->set(row.name, row.value);
}

namespace {

const char* addPairs(const ElsPair* pairs, uint32_t count, ChildEnvironment* environment) {
  for (uint32_t i = 0; i < count; ++i) {
    std::string name, value;
    if (!pairs[i].name || !launchTextToUtf8({pairs[i].name, pairs[i].nameLength}, &name) ||
        !validVariableName(name))
      return "an environment variable has no usable name";
    // A null value is not an error: the variable is set to an empty string.
    if (pairs[i].value && !launchTextToUtf8({pairs[i].value, pairs[i].valueLength}, &value))
      return "an environment value is not text a process can take";
    environment->set(name, value);
  }
  return nullptr;
}

// An option named port with value 1 adds two arguments, "-port" and "1"; one with a null value
// adds the name alone, as a flag. They follow the arguments already in the command.
const char* addOptions(const ElsPair* pairs, uint32_t count, std::vector<std::string>* arguments) {
  for (uint32_t i = 0; i < count; ++i) {
    std::string name, value;
    if (!pairs[i].name || !launchTextToUtf8({pairs[i].name, pairs[i].nameLength}, &name) ||
        name.empty())
      return "an option has no usable name";
    arguments->push_back("-" + name);
    if (!pairs[i].value) continue;
    if (!launchTextToUtf8({pairs[i].value, pairs[i].valueLength}, &value))
      return "an option value is not text a process can take";
    arguments->push_back(std::move(value));
  }
  return nullptr;
}

// Refuses 0 to 2, the standard streams, and checks the range before the cast, which could
// otherwise turn a large value into some other valid descriptor.
bool isOpen(uint64_t descriptor) {
  return descriptor > 2 && descriptor <= INT32_MAX && fcntl(int(descriptor), F_GETFD) != -1;
}

const char* addDescriptors(const ProcessStartRequest& request, ChildEnvironment* environment,
                           std::vector<int>* descriptors) {
  for (uint64_t i = 0; i < request.extraCount; ++i) {
    const ElsDescriptorEntry& entry = request.extraEnvironment[i];
    std::string name;
    if (!entry.name || !launchTextToUtf8({entry.name, entry.nameLength}, &name) || !validVariableName(name))
      return "a descriptor entry has no usable name";
    if (!isOpen(entry.value)) return "a descriptor handed to the server is not open";
    // The variable carries the number the descriptor will have in the child, not the one it has
    // here. The size is read before the push: the first entry gets 3, the second 4.
    environment->set(name, std::to_string(3 + descriptors->size()));
    descriptors->push_back(int(entry.value));
  }
  // 0 means no channel. A channel goes last, so with two entries before it it becomes the child's
  // 5, and no variable is set for it.
  if (request.channel == 0) return nullptr;
  if (!isOpen(uint64_t(request.channel))) return "the launch channel is not open";
  descriptors->push_back(request.channel);
  return nullptr;
}

// Follows symbolic links and accepts an execute bit for owner, group or others; it does not tell
// whether the child's account may run the file.
bool isExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111);
}

// A program named without a folder is looked for in the child's PATH, as a shell would, but here,
// so that the child does nothing between fork and exec that is not safe there.
bool findProgram(const std::string& name, const char* path, std::string* program) {
  // A name with a slash is taken as it is, without a check that the file exists.
  if (name.find('/') != std::string::npos) {
    *program = name;
    return true;
  }
  std::string_view folders(path ? path : kDefaultPath);
  while (true) {
    size_t end = folders.find(':');
    std::string folder(folders.substr(0, end));
    // An empty part of PATH means the current folder, as in a shell: "/usr/bin::/opt" tries
    // /usr/bin, then ".", then /opt.
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (isExecutableFile(candidate)) {
      *program = std::move(candidate);
      return true;
    }
    if (end == std::string_view::npos) return false;
    folders.remove_prefix(end + 1);
  }
}

}  // namespace

// Names must match exactly, apart from the LC_ prefix, which lets in locale variables such as
// LC_ALL.
bool childMayInherit(std::string_view name) {
  static constexpr std::string_view kAllowed[] = {"PATH", "LANG", "LANGUAGE", "TZ", "TMPDIR"};
  for (std::string_view allowed : kAllowed)
    if (name == allowed) return true;
  return name.substr(0, 3) == "LC_";
}

// After a failure the plan may be partly filled and is not to be used. The identity field is not
// touched here.
const char* buildChildPlan(const ProcessStartRequest& request, const LaunchIdentity* account,
                           ChildPlan* plan) {
  if (!request.command) return "the request has no command";
  std::string command;
  if (!launchTextToUtf8(request.command, &command))
    return "the command is not text a process can take";
  if (const char* why = splitCommand(command, &plan->arguments)) return why;
  if (const char* why = addOptions(request.options, request.optionCount, &plan->arguments)) return why;

  ChildEnvironment environment;
  inheritAllowed(&environment);
  // Replaces the PATH just inherited, so this process's own never reaches the child.
  environment.set("PATH", kDefaultPath);
  setAccountVariables(account, &environment);
  // Comes after the defaults and account variables, so the request can override them, PATH and
  // HOME included.
  if (const char* why = addPairs(request.environment, request.environmentCount, &environment))
    return why;
  // Comes after the request's pairs, so that none of them can replace a descriptor number set
  // here.
  if (const char* why = addDescriptors(request, &environment, &plan->descriptors)) return why;
  // Uses the child's final PATH, so it must follow the steps that can change it. front() relies on
  // splitCommand leaving at least one argument.
  if (!findProgram(plan->arguments.front(), environment.get("PATH"), &plan->program))
    return "the program is not found in the server's PATH";
  plan->environment = environment.take();
  return nullptr;
}

}  // namespace hq
