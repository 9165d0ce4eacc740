// hqels: the launch extension. It starts a launched server's process from a ProcessStartRequest,
// watches it, and reports its end through the request's exit callback.
//
// What the child gets:
// - argv: the command text split into words (blanks, that is spaces and tabs, separate words; a
//   double quote begins or ends a stretch in which blanks belong to the word; the quotes are
//   dropped; no other character is special; an unclosed quote is refused), then for each option
//   pair "-NAME" and, when the pair has a value (a non-null pointer, even an empty text), the
//   value as an argv element of its own. No shell ever reads any of it. A first word without a
//   '/' is looked up in the child's PATH before the start; with one it is taken as it stands
//   (relative to the hatcher's working folder).
// - environment: only the allow-listed variables of the hatcher's own environment (PATH, LANG,
//   LC_*, TZ, TMPDIR), HOME, USER, LOGNAME and SHELL of the account the child runs as, then the
//   environment pairs, then the descriptor entries as decimal text; a later name replaces an
//   earlier one. Nothing else of the hatcher's environment (it holds secrets) reaches the child.
// - descriptors: 0 from /dev/null, 1 and 2 the hatcher's, then the descriptors of the descriptor
//   entries as 3, 4, ... in their order, then the channel; nothing else. The numbers are the
//   child's own, so no descriptor of the hatcher can stand in the way of another.
// - default signal dispositions and an empty signal mask.
// - its own session and process group (setsid), so that terminate ends everything it started.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "hq/extension.h"
#include "hq/status.h"

namespace hq {

class ElsProcess;
class SecurityCredential;
class StatusSink;

// A name and a value, as an option list exports them; the texts stay the list's. Lengths are in
// UTF-16 units; a text holding U+0000 is refused.
struct ElsPair {
  const char16_t* name;
  uint64_t nameLength;
  const char16_t* value;  // null: the option has no value
  uint64_t valueLength;
};

// An environment entry whose value is a descriptor of the hatcher handed to the child ("ZEL_SOCKET"
// and the client socket): the child finds the number it has there (3 for the first entry) in the
// variable as decimal text, which replaces an environment pair of the same name.
struct ElsDescriptorEntry {
  const char16_t* name;
  uint64_t nameLength;
  uint64_t value;
};

// Called once, on a thread of the extension, after the process ended, and never before start
// returned to its caller; not called once the process object was released.
using ElsExitCallback = Status (*)(ElsProcess* process);

// Launch flags (kept in the request as given).
inline constexpr uint32_t HQ_ELS_LAUNCH_DEFAULT = 0x30;
// The definition launches as the hatcher's own session user.
inline constexpr uint32_t HQ_ELS_LAUNCH_SESSION_USER = 0x200;
// A delegated credential; it means nothing on this system and is ignored.
inline constexpr uint32_t HQ_ELS_LAUNCH_DELEGATION = 0x200000;

// What the launch service hands the extension; a zeroed record with these fields filled.
struct ProcessStartRequest {
  // The account the process runs as; null: the hatcher's own. Its launch identity is applied in
  // the child only (supplementary groups, group, user).
  SecurityCredential* credential;
  const char16_t* command;  // the command text, NUL-terminated
  uint32_t environmentCount;
  const ElsPair* environment;
  uint32_t optionCount;
  const ElsPair* options;
  const ElsDescriptorEntry* extraEnvironment;
  uint64_t extraCount;
  uint64_t childId;
  uint32_t reserved;  // 0
  ElsExitCallback exitCallback;
  uint32_t launchFlags;
  // The launch's private channel end that the child inherits, or 0: none. The child has it as
  // hqElsChildChannel(request), which the launch service tells it (command line or environment).
  int32_t channel;
  // The account a fixed login of the server's definition names, for a launch without a
  // credential (NUL-terminated, or null). A root hatcher runs the process as that account of the
  // system (refusing a name that is none); a hatcher that is not root runs it as itself.
  const char16_t* accountName;
};

// The number the channel has in the child: right after the descriptor entries'.
inline int32_t hqElsChildChannel(const ProcessStartRequest& request) {
  return 3 + int32_t(request.extraCount);
}

// The exit status of a process that a signal ended: this value plus the signal's number, so that
// it never reads as an exit code (0 to 255).
inline constexpr uint64_t HQ_ELS_EXIT_SIGNAL = 0x100;

// The host option that lets a launch run a server as root (uid 0); srvhatch sets it when given
// --allow-root-launch.
inline constexpr char16_t HQ_ELS_ALLOW_ROOT_OPTION[] = u"LAUNCH.ALLOWROOT";
inline constexpr uint32_t HQ_ELS_ALLOW_ROOT_OPTION_LENGTH = 16;

// A started process, owned by whoever start handed it to until release.
class ElsProcess {
 public:
  // Gives up the object. The process runs on and is still reaped when it ends, but the exit
  // callback is no longer called.
  virtual void release() = 0;
  // The process identifier as decimal text; valid until release.
  virtual const char16_t* identifierText(uint32_t* length) = 0;
  virtual pid_t pid() = 0;
  // The request's child id.
  virtual uint64_t childId() = 0;
  // Kills the process and its process group; 0 also when it has already ended.
  virtual Status terminate(StatusSink* sink, uint32_t reserved) = 0;
  // 0 with the exit code (0 to 255) or HQ_ELS_EXIT_SIGNAL + signal once the process ended;
  // HQ_E_PROCESS_RUNNING before.
  virtual Status exitStatus(uint64_t* status) = 0;
  // The name of the account the process runs under (the one it was switched to, or this
  // process's own); valid until release.
  virtual const char16_t* accountName(uint32_t* length) = 0;

 protected:
  ~ElsProcess() = default;
};

// The object lib hqels.so's entry returns.
class HqEls : public ExtModuleHeader {
 public:
  // Starts the process. A command that cannot be read or executed, an identity that cannot be
  // taken, or a refused user fails here, with the reason posted to the sink; nothing is left
  // running then. On success *out is the caller's (release it).
  virtual Status start(const ProcessStartRequest* request, uint32_t reserved, StatusSink* sink,
                       ElsProcess** out) = 0;
  // Kills the process `pid` that the launched server reported as its own: allowed only when it
  // is the process itself or a member of its process group (HQ_E_PROCESS_NOT_CHILD otherwise,
  // nothing signalled).
  virtual Status terminateById(ElsProcess* process, uint64_t pid, StatusSink* sink) = 0;

 protected:
  ~HqEls() = default;
};

}  // namespace hq
