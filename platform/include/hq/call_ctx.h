// CallCtx: the per-call record every Rux method receives. Declared by the Rux runtime's headers;
// this is the part the runtime support of every module reads.
#pragma once

namespace hq {

class HostKernel;
struct CallCtx;

// The kernel table of the runtime that made the context (formatting for a call goes through it).
HostKernel* callCtxKernel(const CallCtx* context);

}  // namespace hq
