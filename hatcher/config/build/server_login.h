// The login of a server definition and the identity its servers are launched under.
#pragma once

#include <cstdint>

#include "hq/status.h"
#include "hq/status_sink.h"
#include "runtime/options/typed_option_set.h"

namespace hq {

struct HatcherConfig;
struct ServerDef;

// The login user and password a definition gathered, directly or through its login object.
struct ServerLogin {
  const TypedValue* user = nullptr;
  const TypedValue* password = nullptr;
};

// Login by reference (zelMultiUserObject): the login object of that name among the definitions
// gives the user and the password. false when the definition is given up (no such object, logged).
bool shtcServerLoginByReference(HatcherConfig* config, ServerDef* def, const TypedOption* option,
                                ServerLogin* login);

// An update whose login user changed drops the old launch identity.
void shtcServerLoginChanged(ServerDef* def, const ServerLogin& login);

// Sets launchUser (and under access security the credential) from the login. *accepted becomes
// false when the logon failed (logged); a status other than 0 means the record must be destroyed.
Status shtcServerLaunchIdentity(HatcherConfig* config, ServerDef* def, const ServerLogin& login,
                                bool* accepted, StatusSink* sink);

}  // namespace hq
