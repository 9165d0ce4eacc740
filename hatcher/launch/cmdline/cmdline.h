// The command line of a launched server, collected as option lists in its child record: the
// command-line options, the environment and the server parameters that are joined into the
// value of "objectserverparms".
#pragma once

#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

class LaunchService;
struct ChildRec;
struct OptionList;

// Group texts of the options.
inline constexpr char16_t SHTC_GROUP_STANDARD[] = u"Standard options";
inline constexpr char16_t SHTC_GROUP_CLIENT[] = u"Client requirement";
inline constexpr char16_t SHTC_GROUP_APPLICATION[] = u"Application-specific";

// The standard options into *list (made when null). On failure the list is destroyed and cleared.
Status shtcCmdLineStdOptions(LaunchService* service, OptionList** list);
// The metadata connection, for a configuration from the metadata server: "metaserver" (and
// "metaport" for a TLS address) and "metarepository" into *cmd, the one-time login made for user
// (when access security makes one) into *env as "metauser" and "metapass", the password masked in
// every listing. Missing lists are made. A context without the metadata interface fails it.
Status shtcCmdLineMetaOptions(LaunchService* service, CallCtx* ctx, const char16_t* user,
                              OptionList** cmd, OptionList** env);
// The server parameters into *list (made when null). A value from a client or the configuration
// holding a single quote or a control character is refused (SHTC_E_LAUNCH_TEXT): it could end
// the quoting of the joined text and add parameters of its own.
Status shtcCmdLineServerParms(LaunchService* service, ChildRec* child, OptionList** list);
// The options the metadata server keeps for the application the child's client names, into cmd
// (group "Application-specific"), for a configuration from the metadata server by name. A lookup
// that fails or finds nothing only says so at DEBUG; only a lack of memory fails it.
Status shtcCmdLineAppOptions(LaunchService* service, ChildRec* child, OptionList* cmd);

// The whole line of a plain server (its client handed over with its socket), of a multi-user
// server and of a pooled server. Each stores the three lists into the child only when it succeeds; on failure they are
// destroyed and the child's fields cleared.
Status shtcCmdLineBuild(LaunchService* service, ChildRec* child);
// The plain line of a server whose client is redirected to it rather than handed over (a grid
// job on another host, a delayed-connection server): no client socket, since it is given none.
Status shtcCmdLineBuildRedirected(LaunchService* service, ChildRec* child);
Status shtcCmdLineMultiUser(LaunchService* service, ChildRec* child);
Status shtcCmdLinePooled(LaunchService* service, ChildRec* child);

}  // namespace hq
