// One value of the Data part of a peer message, "<Server>...<Data><Name>value</Name></Data></Server>",
// read by the processor for NewParent, OldHost and Status and by the algorithms for their own
// elements (LaunchTime, Resource). A message may also be the Data element alone, which is what a
// local server's data report hands the algorithm.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/rux_data.h"
#include "hq/status.h"
#include "runtime/options/typed_value.h"

namespace hq {

struct XmlNode;

// Whether the node is an element named `name` (length units, any case).
bool lbXmlElementNamed(const XmlNode* node, const char16_t* name, uint64_t length);

// Reads the element `name` (any case) of the message's Data as a value of `kind` (TypedValueKind)
// into a new pool value for the caller (*out). Text that is not XML: 0 and no value. No Data, no
// such element or an element without text: HQ_E_INVALID_ARG. Integer and Long are 32-bit, Short
// 16-bit sign-extended, Double read by the "en_US" locale, String a pool copy, Boolean true for
// "TRUE", "ON" (any case) and "1" only; Float, Raw, Dictionary and UUID: HQ_E_NOT_SUPPORTED;
// another kind leaves the value zero.
Status lbalgParseDataXml(LbProcessor* processor, const RuxString* message, const char16_t* name,
                         uint32_t nameLength, uint32_t kind, TypedValue** out);

// Frees a value of lbalgParseDataXml (null: nothing) with its text.
void lbalgFreeDataValue(LbProcessor* processor, TypedValue* value);

}  // namespace hq
