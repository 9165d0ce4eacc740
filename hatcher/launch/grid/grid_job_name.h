// The name a grid job is submitted under: the server's name and the 36-unit text of its key, after
// the client's user name for a server launched for that client. Names are data for the grid
// extension: nothing reads them as options or shell text.
#pragma once

#include "hq/status.h"

namespace hq {

struct GridChildRec;

// "<user>_<server>_<key>" when the child's client has a user name; nothing otherwise.
Status oblsGridClientJobName(GridChildRec* child);
// "<server>_<key>" when the child has no job name yet.
Status oblsGridDefaultJobName(GridChildRec* child);

}  // namespace hq
