// The tables the ServerHatcher class publishes on its class object for the COM engine: the
// interface map (the fourteen dual interfaces, ISupportErrorInfo, IConnectionPointContainer),
// the class-factory row and the connection points of HatcherEvents and LogEvents.
#pragma once

#include "hq/rux_com.h"

namespace hq {

class ServerHatcherClass;

// The interfaces a COM sink of HatcherEvents and of LogEvents offers (Advise asks the sink for
// them): IUnknown's entries, then one entry per event in the outgoing interface's order.
inline constexpr RuxUuid kShtcHatcherEventsSinkIid =
    ruxUuidFromText("86A87852-EC21-428E-AA9F-962FD9FEB19D");
inline constexpr RuxUuid kShtcLogEventsSinkIid =
    ruxUuidFromText("3B195837-302F-4CCA-AEF5-68C35F587724");

// The three tables; constant, they live as long as the module.
const ComClassTables& shtcComTables();

// Hands the tables to the class object, once, when the module makes it.
void shtcComPublish(ServerHatcherClass& classObject);

}  // namespace hq
