// The host operations of the grid extension: a host session, which finds out first whether Slurm's
// controller answers at all, and the host query, which tells which candidate hosts can take work
// now. Every Slurm command they run is stopped when it outlives the session's bound, so a
// controller that never answers holds its caller no longer than that.
#pragma once

#include "hq/hqegrid.h"

namespace hq {

// The bound is the request's timeOutMilliseconds, else its timeOutSeconds, else the default of
// the settings file; at most an hour. When sinfo cannot run, fails or is stopped at the bound,
// *session is null and the answer 0 (posted as a warning): no grid is reachable.
Status openHostSession(const GridSessionRequest* request, GridSession** session, StatusSink* sink);

// Answers from the session's node listing, which is kept fresh across its queries (host_listing.h);
// the session is used until it is closed, by any number of threads. *hosts is a new text (also
// when empty) that freeHosts releases.
Status queryHosts(GridSession* session, const GridHostRequest* request, char16_t** hosts,
                  uint64_t* hostsLength, StatusSink* sink);
Status freeHosts(char16_t* hosts);

}  // namespace hq
