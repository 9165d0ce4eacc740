// The ServerHatcher's event forwarders to COM sinks: the handler tables of its two
// connection-point rows (HatcherEvents and LogEvents). The engine calls a row's deliver for each
// event the component fires while COM sinks are advised; the forwarder turns the event's cells
// into COM values and calls every advised sink on a snapshot of the point's sinks, never under
// the point's lock, so a sink may unadvise itself and a slow sink holds up no Advise.
#pragma once

#include <cstdint>

#include "hq/rux_com.h"

namespace hq {

// Entries 0 and 1 of the point (its AddRef and Release).
com::ULONG shtcCpHandlerAddRef(ComConnPoint* point);
com::ULONG shtcCpHandlerRelease(ComConnPoint* point);

// ServerEnd (3) and ServerStart (5): the server's UUID as its 36-character text; ServerFailed
// (4): the logical server and the server component. A text cell of delivery kind 1 goes to the
// sinks as it is (a runtime string is a COM string) when the context's session asks for native
// strings, and is then not freed; otherwise it is converted and the copy freed after the sinks.
// Other methods, and events no sink waits for, convert nothing. A conversion that fails skips
// the event for every sink; the sinks' answers are not looked at.
void shtcCpHandlerHatcherEvents(ComConnPoint* point, CallCtx* ctx, uint32_t method, uint32_t kind,
                                const ArgCell* cells, uint32_t count);
// EventLogged (3): name and level as texts (as above), the message lines as a safe array of
// strings, destroyed after the sinks.
void shtcCpHandlerLogEvents(ComConnPoint* point, CallCtx* ctx, uint32_t method, uint32_t kind,
                            const ArgCell* cells, uint32_t count);

// The handler tables of the connection-point rows.
extern const ComCpHandlers kShtcHatcherEventsHandlers;
extern const ComCpHandlers kShtcLogEventsHandlers;

}  // namespace hq
