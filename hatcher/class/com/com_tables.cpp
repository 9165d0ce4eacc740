/*
 * Builds the constant tables that tell the COM engine which objects and connection points the
 * class offers, and publishes them on the class object. The interface map is put together at first
 * use from the generated dual rows and two hand-written ones; the other tables are plain constants
 * pointing into the class description.
 */
#include "hatcher/class/com/com_tables.h"

#include <array>

#include "hatcher/class/com/class_factory.h"
#include "hatcher/class/com/com_events.h"
#include "hatcher/class/com/connection_points.h"
#include "hatcher/class/com/error_info_support.h"
#include "hatcher/class/event_source.h"
#include "hatcher/class/server_hatcher_class.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "shtc_com_interfaces.h"

namespace hq {
namespace {

// Also the index of the first outgoing interface, as the incoming ones fill rows 0 to 13; the
// assertion below ties the number to the class description.
constexpr size_t kDualRows = 14;
static_assert(ruxIncomingCount(kServerHatcherClass) == kDualRows);
constexpr size_t kHatcherEventsRow = 14;
constexpr size_t kLogEventsRow = 15;

// A COM sink's function table: IUnknown's three entries, then one per event.
constexpr uint64_t sinkEntries(size_t row) {
  uint64_t events = 0;
  // An event without a name adds no entry. Three named events give 3 + 3 = 6, a single one 3 + 1 =
  // 4.
  for (const RuxEventDesc& event : kServerHatcherClass.interfaces[row].events)
    events += event.name.empty() ? 0 : 1;
  return 3 + events;
}

constexpr ComItfMapRow kClassFactoryRow{&com::IID_IClassFactory, shtcClassFactoryNew};

const ComConnPointRow kConnectionPoints[] = {
    {&kShtcHatcherEventsPoint, &kServerHatcherClass.interfaces[kHatcherEventsRow].iid,
     &kShtcHatcherEventsHandlers, kShtcHatcherEventsSinkIid, sinkEntries(kHatcherEventsRow)},
    {&kShtcLogEventsPoint, &kServerHatcherClass.interfaces[kLogEventsRow].iid,
     &kShtcLogEventsHandlers, kShtcLogEventsSinkIid, sinkEntries(kLogEventsRow)},
    {},
};

// The generated dual rows first, in the order of the class's interfaces; a null row ends it.
std::array<ComItfMapRow, kDualRows + 3> interfaceMap() {
  // Zeroed at the start: of the 17 rows, 0 to 15 are filled below and row 16 stays null as the end
  // mark.
  std::array<ComItfMapRow, kDualRows + 3> map{};
  for (size_t row = 0; row < kDualRows; ++row) map[row] = kShtcComDualRows[row];
  map[kDualRows] = {&com::IID_ISupportErrorInfo, shtcErrorInfoNew};
  map[kDualRows + 1] = {&com::IID_IConnectionPointContainer, shtcConnPointsNew};
  return map;
}

}  // namespace

const ComClassTables& shtcComTables() {
  static const std::array<ComItfMapRow, kDualRows + 3> map = interfaceMap();
  // Keeps a pointer into map, which therefore has to be the static declared before it.
  static const ComClassTables tables{map.data(), &kClassFactoryRow, kConnectionPoints};
  return tables;
}

void shtcComPublish(ServerHatcherClass& classObject) {
  classObject.publishComTables(&shtcComTables());
}

}  // namespace hq
