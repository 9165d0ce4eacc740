// The description of a Rux class: its method slots with their parameters, and its interfaces
// with the method descriptors that name those slots. A class module states its class once, as
// one constexpr RuxClassDesc; its tables, its in-process interfaces, the remote-call codec and
// the client proxies are all read or generated from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "hq/rux_arg.h"
#include "hq/rux_data.h"

namespace hq {

// A GUID text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in GUID field layout (first three fields
// little-endian), for tables made at compile time.
constexpr RuxUuid ruxUuidFromText(std::string_view text) {
  constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  uint8_t plain[16] = {};
  int n = 0;
  for (size_t i = 0; i + 1 < text.size() && n < 16; ++i) {
    if (text[i] == '-') continue;
    plain[n++] = static_cast<uint8_t>(hex(text[i]) << 4 | hex(text[i + 1]));
    ++i;
  }
  RuxUuid out{};
  for (int i = 0; i < 16; ++i) out.bytes[i] = plain[order[i]];
  return out;
}

// A parameter handed within the process only (never marshalled, never traced).
inline constexpr uint32_t RUX_ARG_LOCAL = 0x10000;

// How a slot's invoke stub treats the call around the skeleton.
enum class RuxStubVariant : uint8_t {
  kNone,               // no stub: the runtime refuses the slot
  kPlain,              // holds the component reference for the call
  kNoHold,             // leaves the use count alone
  kInterfaceArgument,  // turns a marshalled interface argument into a reference first
  kInterfaceResult,    // rebinds a returned reference for the calling connection
  kActivity,           // keeps the session's activity figures; refused in states 4 and 8
};

// How a slot's skeleton traces its call and return.
enum class RuxTraceForm : uint8_t {
  kFull,    // TRACE with values when there are parameters, else DEBUG only
  kGetter,  // no TRACE call form; the session is left before the return trace
  kHidden,  // fixed texts saying the parameters are hidden
};

struct RuxParamDesc {
  std::string_view label;  // as traced, " hatcherID="; empty when never traced
  uint32_t kind = 0;       // RUX_ARG_* or RUX_ARG_LOCAL
  uint32_t element = 0;    // element kind (RUX_ARRAY_*) of an array
  const RuxUuid* declared = nullptr;  // the interface a reference is declared as, when known
  bool emptyWhenNull = false;         // a null input array reaches the method as an empty one

  constexpr bool present() const { return kind != 0; }
  constexpr std::string_view name() const {
    return label.size() > 2 ? label.substr(1, label.size() - 2) : label;
  }
  constexpr uint32_t direction() const { return ruxArgIsOutput(kind) ? RUX_DIR_OUT : RUX_DIR_IN; }
  // Outputs that a failed call leaves null: texts, arrays and references.
  constexpr bool nulledOnFailure() const {
    return kind == RUX_ARG_STRING_OUT || kind == RUX_ARG_ARRAY_OUT ||
           kind == RUX_ARG_INTERFACE_OUT;
  }
};

inline constexpr size_t kRuxMaxParams = 8;
inline constexpr size_t kRuxMaxEventParams = 3;

// One method slot of the class.
struct RuxMethodDesc {
  std::string_view path;       // "<interface>.<method>": the ending of the slot's logger names
  std::string_view traceName;  // the method name in trace texts, after "<Class>::"
  bool gate = false;           // administrative: the caller must be authorized
  RuxStubVariant stub = RuxStubVariant::kPlain;
  RuxTraceForm trace = RuxTraceForm::kFull;
  std::array<RuxParamDesc, kRuxMaxParams> params{};

  constexpr size_t paramCount() const {
    size_t n = 0;
    while (n < params.size() && params[n].present()) ++n;
    return n;
  }
};

// A method of an incoming interface: its index in the interface's method descriptors and the
// slot it runs. Index 0 ends the list.
struct RuxEntryDesc {
  uint16_t index = 0;
  uint16_t slot = 0;
};

// An exception the interface declares, standing at a method-descriptor index of its own. An id
// of all zeros is not known yet. A method raises it by failing with its message `status`: the
// invoke stub of slot `slot` turns that failure into the exception for the caller.
inline constexpr int16_t kRuxAnySlot = -2;  // every method of the interface may raise it

struct RuxExceptionDesc {
  uint16_t index = 0;
  std::string_view name;
  RuxUuid id{};
  uint32_t code = 0;
  int16_t slot = -1;    // the method that raises it, -1: none raises it yet, kRuxAnySlot: any
  uint32_t status = 0;  // the status that method fails with to raise it
};

// An event of an outgoing interface.
struct RuxEventDesc {
  uint16_t index = 0;
  std::string_view name;
  std::array<RuxParamDesc, kRuxMaxEventParams> params{};
};

inline constexpr size_t kRuxMaxOwnEntries = 12;  // ClusterAdministration has 10
inline constexpr size_t kRuxMaxOwnExceptions = 4;
inline constexpr size_t kRuxMaxEvents = 3;
// Method-descriptor indexes 0 to 2 are the runtime's own (CastToInterface, AddRef, Release).
inline constexpr uint16_t kRuxFirstMethodIndex = 3;

struct RuxInterfaceDesc {
  std::string_view name;
  uint16_t minor = 0;  // the version's type-library name is <name>_1_<minor>
  RuxUuid iid{};
  bool outgoing = false;
  int base = -1;  // row of the earlier version whose entries and exceptions come first
  std::array<RuxEntryDesc, kRuxMaxOwnEntries> entries{};
  std::array<RuxExceptionDesc, kRuxMaxOwnExceptions> exceptions{};
  std::array<RuxEventDesc, kRuxMaxEvents> events{};
};

struct RuxClassDesc {
  std::string_view name{};
  RuxUuid clsid{};
  std::span<const RuxMethodDesc> methods{};        // by slot
  std::span<const RuxInterfaceDesc> interfaces{};  // by row: incoming rows, then outgoing ones
  // The class's entry in the runtime's type library (hq/rux_type_library.h): the library its
  // module enters it in at load, its version and the texts naming that version, and whether one
  // server process of the class serves many clients. A class never entered keeps the zeros.
  RuxUuid typeLibrary{};
  int32_t majorVersion = 0;
  int32_t minorVersion = 0;
  std::string_view majorUuid{};  // 36-character UUID texts
  std::string_view minorUuid{};
  bool multiUser = false;
};

// What a call context names as the method being called: a row of the class's interfaces and an
// index of that interface's method descriptors.
struct RuxMethodDescriptor {
  uint16_t row = 0;
  uint16_t index = 0;
  int16_t slot = -1;  // -1: not a method slot (the runtime's entries, exceptions, events)
};

// --- Reading a description ---------------------------------------------------------------------

constexpr size_t ruxOwnEntryCount(const RuxInterfaceDesc& itf) {
  size_t n = 0;
  while (n < itf.entries.size() && itf.entries[n].index) ++n;
  return n;
}

// Methods of row `row` in interface order, the base version's first.
constexpr size_t ruxEntryCount(const RuxClassDesc& cls, size_t row) {
  const RuxInterfaceDesc& itf = cls.interfaces[row];
  return ruxOwnEntryCount(itf) + (itf.base < 0 ? 0 : ruxEntryCount(cls, itf.base));
}

// The method at `position` (0 for the first after AddRef and Release) of row `row`.
constexpr RuxEntryDesc ruxEntryAt(const RuxClassDesc& cls, size_t row, size_t position) {
  const RuxInterfaceDesc& itf = cls.interfaces[row];
  size_t inherited = itf.base < 0 ? 0 : ruxEntryCount(cls, itf.base);
  if (position < inherited) return ruxEntryAt(cls, itf.base, position);
  position -= inherited;
  return position < ruxOwnEntryCount(itf) ? itf.entries[position] : RuxEntryDesc{};
}

// The slot that descriptor `index` of row `row` runs, or -1.
constexpr int ruxSlotAt(const RuxClassDesc& cls, size_t row, uint16_t index) {
  for (size_t i = 0; i < ruxEntryCount(cls, row); ++i) {
    RuxEntryDesc entry = ruxEntryAt(cls, row, i);
    if (entry.index == index) return entry.slot;
  }
  return -1;
}

// The exception declared at descriptor `index` of row `row`, or null.
constexpr const RuxExceptionDesc* ruxExceptionAt(const RuxClassDesc& cls, size_t row,
                                                 uint16_t index) {
  const RuxInterfaceDesc& itf = cls.interfaces[row];
  for (const RuxExceptionDesc& each : itf.exceptions)
    if (each.index == index && !each.name.empty()) return &each;
  return itf.base < 0 ? nullptr : ruxExceptionAt(cls, itf.base, index);
}

// The exception of row `row` (or an earlier version it extends) that slot `slot` raises by
// failing with `status`, or null.
constexpr const RuxExceptionDesc* ruxExceptionRaised(const RuxClassDesc& cls, size_t row,
                                                     int slot, uint32_t status) {
  const RuxInterfaceDesc& itf = cls.interfaces[row];
  for (const RuxExceptionDesc& each : itf.exceptions)
    if ((each.slot == slot || each.slot == kRuxAnySlot) && each.status == status && status != 0)
      return &each;
  return itf.base < 0 ? nullptr : ruxExceptionRaised(cls, itf.base, slot, status);
}

// The highest method-descriptor index row `row` uses (methods, exceptions, events).
constexpr uint16_t ruxLastIndex(const RuxClassDesc& cls, size_t row) {
  const RuxInterfaceDesc& itf = cls.interfaces[row];
  uint16_t last = itf.base < 0 ? kRuxFirstMethodIndex - 1 : ruxLastIndex(cls, itf.base);
  for (const RuxEntryDesc& e : itf.entries) last = e.index > last ? e.index : last;
  for (const RuxExceptionDesc& e : itf.exceptions) last = e.index > last ? e.index : last;
  for (const RuxEventDesc& e : itf.events) last = e.index > last ? e.index : last;
  return last;
}

// The row of interface `iid` among the class's incoming (or outgoing) interfaces, or -1.
constexpr int ruxRowOf(const RuxClassDesc& cls, const RuxUuid& iid, bool outgoing = false) {
  for (size_t row = 0; row < cls.interfaces.size(); ++row)
    if (cls.interfaces[row].outgoing == outgoing && cls.interfaces[row].iid == iid)
      return static_cast<int>(row);
  return -1;
}

constexpr size_t ruxIncomingCount(const RuxClassDesc& cls) {
  size_t n = 0;
  for (const RuxInterfaceDesc& itf : cls.interfaces) n += itf.outgoing ? 0 : 1;
  return n;
}

// Every method position of every incoming interface.
constexpr size_t ruxIncomingEntryCount(const RuxClassDesc& cls) {
  size_t n = 0;
  for (size_t row = 0; row < cls.interfaces.size(); ++row)
    if (!cls.interfaces[row].outgoing) n += ruxEntryCount(cls, row);
  return n;
}

// All descriptors of a class in one table: row r's index j is entry ruxDescriptorOffset(r) + j.
template <const RuxClassDesc& Cls>
struct RuxDescriptorTable {
  static constexpr size_t offset(size_t row) {
    size_t n = 0;
    for (size_t r = 0; r < row; ++r) n += ruxLastIndex(Cls, r) + 1u;
    return n;
  }
  static constexpr size_t kSize = offset(Cls.interfaces.size());

  static constexpr std::array<RuxMethodDescriptor, kSize> make() {
    std::array<RuxMethodDescriptor, kSize> table{};
    for (size_t row = 0; row < Cls.interfaces.size(); ++row)
      for (uint16_t index = 0; index <= ruxLastIndex(Cls, row); ++index)
        table[offset(row) + index] = {static_cast<uint16_t>(row), index,
                                      static_cast<int16_t>(ruxSlotAt(Cls, row, index))};
    return table;
  }
  static constexpr std::array<RuxMethodDescriptor, kSize> kTable = make();

  // Null when the row has no such index.
  static constexpr const RuxMethodDescriptor* at(size_t row, uint16_t index) {
    return row < Cls.interfaces.size() && index <= ruxLastIndex(Cls, row)
               ? &kTable[offset(row) + index]
               : nullptr;
  }
};

}  // namespace hq
