// Attribute names on both sides of hqrepo: the LDIF attribute names of the configuration's
// directory table and the property names of the metadata vocabulary, met through the
// configuration attribute id they share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hq::repo {

// The vocabulary's name for an attribute id (its first row of that id); empty when it has none.
std::string vocabularyName(uint32_t id);
// The attribute id of a vocabulary name, found without regard to case; 0 when unknown.
uint32_t vocabularyId(std::string_view name);
// The LDIF attribute name for an id in a record of the group kind; empty when LDIF has none.
// Hatchers get the operator's names (zelOperatorPassword), other records the plain ones.
std::string ldifName(uint32_t id, uint32_t groupKind);

}  // namespace hq::repo
