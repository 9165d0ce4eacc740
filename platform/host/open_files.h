// The descriptors srvhatch may hold: its open-file limit, raised at start, and the per-port
// connection cap it hands the listener.
#pragma once

namespace hq {

class HostKernel;
struct HostOptions;

// Raises the soft open-file limit to the hard one and logs the limit in force; hands a per-port
// connection cap given on the command line to the listener as its named value. Runs before the
// listener is loaded, which takes both from there.
void prepareOpenFiles(HostKernel* kernel, const HostOptions& options);

}  // namespace hq
