// Object ids of repositories made from LDIF records: a record's id is its dn, with the characters
// a search expression cannot carry (' " < & ]) and "%" written as "%XX", so that every id can be
// put into a query and the dn is found again on export. The objects a record brings along (its
// connections and machine tree) and the machines are named after it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hq::repo {

std::string objectIdFromDn(std::string_view dn);
// The dn of an id; none for an id objectIdFromDn never makes (a bare "%" or one of ' " < & ]).
std::optional<std::string> dnFromObjectId(std::string_view id);

// "cn=<protocol>,<owner>": a component's connection of that protocol.
std::string connectionId(std::string_view ownerId, std::string_view protocol);
// "cn=MachineGroup,<owner>": a component's machine tree.
std::string machineTreeId(std::string_view ownerId);
// "cn=<host>,ou=machines": the machine of a host name, shared by every component on it.
std::string machineId(std::string_view hostName);

}  // namespace hq::repo
