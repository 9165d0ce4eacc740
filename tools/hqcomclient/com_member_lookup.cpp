/*
 * Searches a type library's description by member name and counts a member's inputs.
 */
#include "tools/hqcomclient/com_member_lookup.h"

#include <strings.h>

#include <string>

namespace hqcomclient {

namespace com = hq::com;

// The loops run to the end instead of stopping at a match, so the last type listed wins; newer
// interfaces must therefore come later in the library.
ComMemberFound findComMember(const com::ComTypeLibDesc& library, std::string_view name) {
  std::string wanted(name);
  ComMemberFound found;
  for (const com::ComTypeInfoDesc& type : library.types)
    for (const com::ComMemberDesc& member : type.members)
      if (member.name.size() == wanted.size() &&
          strncasecmp(member.name.data(), wanted.c_str(), wanted.size()) == 0)
        found = {&type, &member};
  return found;
}

size_t comInputCount(const com::ComMemberDesc& member) {
  size_t inputs = 0;
  for (const com::ComParamDesc& param : member.params) inputs += !(param.flags & com::PARAMFLAG_FOUT);
  return inputs;
}

}  // namespace hqcomclient
