// The counter items srvhatch supplies with the state: the launched-server counters, which the
// Server Hatcher registers with the runtime's statistics service when it starts.
#pragma once

namespace hq {

struct HatcherState;

// Names, descriptions and kinds of the five items, each pointing at its counter in the state.
void hostCounterItemsFill(HatcherState* state);

}  // namespace hq
