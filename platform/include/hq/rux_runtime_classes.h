// The runtime's own classes that methods create and hand out: FilteredList (an information
// category opened by UseCategory), RuxServerAppenderView (a view of the server appender),
// SpawnedServer (one launched server, from GetSpawnedServer) and ClusterInstance (one cluster,
// from GetClusterInstance). Each is made through createByClsid, initialised through its class
// object's init with the record below, and handed out through queryInterfaceOut; a reference
// to one of them is callable over a remote-call connection like a served component's.
#pragma once

#include <array>
#include <cstdint>

#include "hq/rux_class_desc.h"
#include "hq/rux_data.h"

namespace hq {

struct LogicalServerDef;
struct RuxInterface;

namespace ruxclasses {

using P = RuxParamDesc;
using V = RuxStubVariant;
using T = RuxTraceForm;

// FilteredList: the items of one category that the filter admits, by name in order. An item's
// columns are "value" (its value as text: a count in decimal, a boolean "true" or "false", a time
// in ISO 8601 UTC, a text as it is) and "kind" ("boolean", "time", "count", "text"). A column list
// is column names separated by commas.
inline constexpr RuxUuid kFilteredListClass = ruxUuidFromText("74BE7DC0-40F1-4931-AB46-8E1854EC63A7");
inline constexpr RuxUuid kFilteredList = ruxUuidFromText("BF917794-BD04-48AF-957D-D2D7F8094712");
inline constexpr std::array<RuxMethodDesc, 4> kFilteredListMethods = {{
    // The column names an item has.
    {"FilteredList.GetColumns", "GetColumns", false, V::kPlain, T::kFull,
     {P{" retval=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING}}},
    // The names of the items, in order.
    {"FilteredList.GetNames", "GetNames", false, V::kPlain, T::kFull,
     {P{" retval=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING}}},
    // Every item with the text of one column, index-aligned.
    {"FilteredList.GetItems", "GetItems", false, V::kPlain, T::kFull,
     {P{" column=", RUX_ARG_STRING}, P{" names=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING},
      P{" values=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING}}},
    // One item's columns, in the order asked; the plain result 1 when the list has no item of
    // that name (retval stays null).
    {"FilteredList.GetAttribute", "GetAttribute", false, V::kPlain, T::kFull,
     {P{" name=", RUX_ARG_STRING}, P{" columns=", RUX_ARG_STRING},
      P{" retval=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING}}},
}};
inline constexpr std::array<RuxInterfaceDesc, 1> kFilteredListInterfaces = {{
    {"FilteredList", 0, kFilteredList, false, -1, {{{3, 0}, {4, 1}, {5, 2}, {6, 3}}}},
}};

// RuxServerAppenderView: the records the server appender held when the view was made, oldest
// first, whose logger names the view's filter admits.
inline constexpr RuxUuid kAppenderViewClass = ruxUuidFromText("23596C52-2AB4-41B2-94CA-BC24A25DBE2B");
inline constexpr RuxUuid kAppenderView = ruxUuidFromText("60DD96A0-70A4-46C8-BCFE-3C84B1CF1D75");
inline constexpr std::array<RuxMethodDesc, 1> kAppenderViewMethods = {{
    {"RuxServerAppenderView.GetRecords", "GetRecords", false, V::kPlain, T::kFull,
     {P{" times=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_DATE_TIME},
      P{" levels=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING},
      P{" loggers=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING},
      P{" messages=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING}}},
}};
inline constexpr std::array<RuxInterfaceDesc, 1> kAppenderViewInterfaces = {{
    {"RuxServerAppenderView", 0, kAppenderView, false, -1, {{{3, 0}}}},
}};

// SpawnedServer and ClusterInstance stand for what their init records name; they have no methods.
inline constexpr RuxUuid kSpawnedServerClass = ruxUuidFromText("B39DCEFF-C82C-44FD-B426-2CF8937498D8");
inline constexpr RuxUuid kSpawnedServer = ruxUuidFromText("3172FBEA-DE18-4EB4-8F0D-5B15B75A7454");
inline constexpr std::array<RuxInterfaceDesc, 1> kSpawnedServerInterfaces = {{
    {"SpawnedServer", 0, kSpawnedServer, false, -1},
}};
inline constexpr RuxUuid kClusterInstanceClass = ruxUuidFromText("8E342514-EAE9-420F-8963-214B7241AE42");
inline constexpr RuxUuid kClusterInstance = ruxUuidFromText("E803F68E-1B87-40E8-AA79-01676C966277");
inline constexpr std::array<RuxInterfaceDesc, 1> kClusterInstanceInterfaces = {{
    {"ClusterInstance", 0, kClusterInstance, false, -1},
}};

}  // namespace ruxclasses

inline constexpr RuxClassDesc kFilteredListClass = {"FilteredList", ruxclasses::kFilteredListClass,
                                                    ruxclasses::kFilteredListMethods,
                                                    ruxclasses::kFilteredListInterfaces};
inline constexpr RuxClassDesc kAppenderViewClass = {
    "RuxServerAppenderView", ruxclasses::kAppenderViewClass, ruxclasses::kAppenderViewMethods,
    ruxclasses::kAppenderViewInterfaces};
inline constexpr RuxClassDesc kSpawnedServerClass = {"SpawnedServer",
                                                     ruxclasses::kSpawnedServerClass, {},
                                                     ruxclasses::kSpawnedServerInterfaces};
inline constexpr RuxClassDesc kClusterInstanceClass = {"ClusterInstance",
                                                       ruxclasses::kClusterInstanceClass, {},
                                                       ruxclasses::kClusterInstanceInterfaces};

// The record GetSpawnedServer hands to a new SpawnedServer's init. The component takes the use of
// `hatcher` added for it and adds its own reference to `launched`; it copies the texts.
struct SpawnedServerInit {
  CompRef* hatcher;          // the Server Hatcher's reference, one use the component owns
  void* childObjects;        // the Server Hatcher's table of child objects
  RuxInterface* launched;    // the launched server's registered interface, or null
  RuxUuid serverId;
  RuxUuid classId;
  const char16_t* logicalServer;  // null when the server has none
  uint64_t logicalServerLength;
  const char16_t* server;
  uint64_t serverLength;
};
static_assert(sizeof(SpawnedServerInit) == 88);

// The record GetClusterInstance hands to a new ClusterInstance's init: the cluster's logical
// server, read during init only (under the caller's configuration lock); the component keeps
// copies of its id and name, never the pointer.
struct ClusterInstanceInit {
  LogicalServerDef* cluster;
};

// The record a new FilteredList's init takes. `owner` is the component whose items it lists (one
// use the list owns); words 2 to 5 are 0; `items` is the listing the list takes over (the
// runtime's, opaque to callers).
struct FilteredListInit {
  CompRef* owner;
  uint64_t reserved[4];
  void* items;
};
static_assert(sizeof(FilteredListInit) == 48);

}  // namespace hq
