// hqegrid: the grid extension. It runs launched servers as jobs of the grid workload manager
// (Slurm), follows each job until it runs on a node and until it ends, and answers what the grid
// settings file says of an application server: its grid kind, session parameters and job options,
// and the user map. docs/grid.md describes the settings file and how a job is formed.
//
// Records are typed: they pass only between the hatcher's modules and this extension. Texts are
// UTF-16 and counted; what the extension puts into a record stays the extension's until the
// record's free entry.
#pragma once

#include <cstdint>

#include "hq/extension.h"
#include "hq/status.h"

namespace hq {

class SecurityCredential;
class StatusSink;

// The host value srvhatch hands over (--grid-settings FILE) naming the grid settings file.
inline constexpr char16_t HQ_GRID_SETTINGS_VALUE[] = u"GRID.SETTINGS";
inline constexpr uint32_t HQ_GRID_SETTINGS_VALUE_LENGTH = 13;

// What the grid says of an application server, the session parameters among it. The caller
// zeroes it and sets size before gridInfoQuery; gridInfoFree releases what the query put in.
struct GridInfo {
  uint64_t size = sizeof(GridInfo);
  const char16_t* kind = nullptr;  // the grid kind text ("Zel" in any case: a Zel grid)
  uint64_t kindLength = 0;
  // Session parameters, copied into GridSessionRequest by the launch.
  const char16_t* partition = nullptr;  // the Slurm partition jobs go to, or null: the default
  uint64_t partitionLength = 0;
  uint32_t timeOutSeconds = 0;  // bound of one call to the workload manager (0: the default)
  const char16_t* account = nullptr;  // the Slurm account jobs are charged to, or null
  uint64_t accountLength = 0;
  const char16_t* options = nullptr;  // the grid options text (OptionList syntax), or null
  uint64_t optionsLength = 0;
  // The resource a host must offer (a Slurm node feature) for host queries, or null; noResource
  // set: host queries name no resource at all.
  const char16_t* resource = nullptr;
  uint64_t resourceLength = 0;
  uint8_t noResource = 0;
  void* extension = nullptr;  // the extension's own; the caller leaves it alone
};

// What a session is opened with: the session parameters of a GridInfo and the credential the
// session's jobs run under (null: the hatcher's own identity).
struct GridSessionRequest {
  uint64_t size = sizeof(GridSessionRequest);
  const char16_t* kind = nullptr;
  uint64_t kindLength = 0;
  const char16_t* partition = nullptr;
  uint64_t partitionLength = 0;
  uint32_t timeOutSeconds = 0;
  const char16_t* account = nullptr;
  uint64_t accountLength = 0;
  SecurityCredential* credential = nullptr;
  // Host queries only: options joined by "," ("ignoreFull=1": full hosts count too), and the
  // bound of each call in milliseconds (0: timeOutSeconds).
  const char16_t* options = nullptr;
  uint64_t optionsLength = 0;
  uint32_t timeOutMilliseconds = 0;
};

// The session parameters of what the grid said of an application server; credential, options and
// the bound in milliseconds are the caller's to add.
inline GridSessionRequest gridSessionRequestOf(const GridInfo& info) {
  GridSessionRequest request;
  request.kind = info.kind;
  request.kindLength = info.kindLength;
  request.partition = info.partition;
  request.partitionLength = info.partitionLength;
  request.timeOutSeconds = info.timeOutSeconds;
  request.account = info.account;
  request.accountLength = info.accountLength;
  return request;
}

// What a host query asks: the candidate hosts joined by ",", and the resource they must offer
// (null with length 0: any).
struct GridHostRequest {
  uint64_t size = sizeof(GridHostRequest);
  const char16_t* hosts = nullptr;
  uint64_t hostsLength = 0;
  const char16_t* resource = nullptr;
  uint64_t resourceLength = 0;
};

// A name and a value that reach the job as its environment, never its command line.
struct GridEnvPair {
  const char16_t* name;
  uint64_t nameLength;
  const char16_t* value;
  uint64_t valueLength;
};

// One job. The command text and the argument text are split into the job's argv by the rule of
// hqels (blanks separate, double quotes group, an unclosed quote is refused); job name, host
// list and every environment value are data only: no shell or workload-manager option reads them.
struct GridJobDesc {
  uint64_t size = sizeof(GridJobDesc);
  const char16_t* jobName = nullptr;
  uint64_t jobNameLength = 0;
  const char16_t* command = nullptr;
  uint64_t commandLength = 0;
  const char16_t* arguments = nullptr;  // or null: none
  uint64_t argumentsLength = 0;
  uint32_t jobKind = 8;  // a batch job; the only kind
  const char16_t* hostList = nullptr;  // nodes the job may run on, joined by ","
  uint64_t hostListLength = 0;
  SecurityCredential* credential = nullptr;  // the job runs as its account, or is refused
  const GridEnvPair* environment = nullptr;  // the secret options among them
  uint64_t environmentCount = 0;
};

// gridJobStatus's answer.
inline constexpr uint32_t HQ_GRID_JOB_PENDING = 1;
inline constexpr uint32_t HQ_GRID_JOB_RUNNING = 2;
inline constexpr uint32_t HQ_GRID_JOB_ENDED = 3;  // completed, failed, cancelled or timed out
struct GridJobStatus {
  uint64_t size = sizeof(GridJobStatus);
  uint32_t state = 0;
  const char16_t* node = nullptr;  // where it ran, or null
  uint64_t nodeLength = 0;
  int32_t exitStatus = 0;  // the exit code, or HQ_ELS_EXIT_SIGNAL + signal (hq/hqels.h)
  void* extension = nullptr;
};

// What the job callback is handed: the child id the job was submitted with and, for event 0, the
// node it runs on (valid during the call only).
struct GridJobEvent {
  uint32_t childId;
  const char16_t* host;
  uint64_t hostLength;
};
inline constexpr uint32_t HQ_GRID_EVENT_RUNNING = 0;
inline constexpr uint32_t HQ_GRID_EVENT_ENDED = 1;
// Called on a thread of the extension, never before gridJobSubmit returned for that job: event 0
// once when the job runs on a node, event 1 once when it ended (also when it never ran).
using GridJobCallbackFn = void (*)(uint32_t event, GridJobEvent* detail);

// The user map's answer; mappedUser NUL-terminated.
struct GridUserMapResult {
  const char16_t* mappedUser = nullptr;
};

class GridSession;
class GridJob;
class GridUserMapping;

// The object lib hqegrid.so's entry returns. Every operation answers 0 or a status it also posts
// to the sink given (when one is).
class GridExtension : public ExtModuleHeader {
 public:
  virtual Status gridInfoQuery(const char16_t* appServer, uint64_t appServerLength,
                               const char16_t* identity, uint64_t identityLength, uint32_t reserved,
                               GridInfo* info, StatusSink* sink) = 0;
  virtual Status gridInfoFree(GridInfo* info, uint32_t reserved) = 0;
  // The grid user `user` maps to for the application server. HQ_E_GRID_817, _81A, _81B and _81C:
  // the map has no mapping for it (docs/grid.md says which is which).
  virtual Status gridUserMap(uint32_t reserved, const char16_t* appServer, uint64_t appServerLength,
                             const char16_t* user, uint32_t userLength, const char16_t* identity,
                             uint64_t identityLength, uint32_t reserved2, GridUserMapping** mapping,
                             GridUserMapResult* result, StatusSink* sink) = 0;
  virtual Status gridUserMapFree(GridUserMapping* mapping) = 0;
  virtual Status gridSessionOpen(const GridSessionRequest* request, GridSession** session,
                                 StatusSink* sink) = 0;
  virtual Status gridSessionClose(GridSession* session, uint32_t reserved) = 0;
  virtual Status gridJobSubmit(GridSession* session, const GridJobDesc* job,
                               GridJobCallbackFn callback, uint32_t childId, GridJob** out,
                               StatusSink* sink) = 0;
  // The job's identifier text. Null buffer or *length too small: HQ_E_BUFFER_TOO_SMALL with the
  // units needed (no terminator) in *length.
  virtual Status gridJobIdText(GridJob* job, char16_t* buffer, uint64_t* length, StatusSink* sink) = 0;
  // Ends the job (cancels it when it has not ended) and releases the handle; null: nothing.
  virtual Status gridJobEnd(GridJob* job, StatusSink* sink) = 0;
  virtual Status gridJobStatus(GridSession* session, const char16_t* jobId, uint64_t jobIdLength,
                               GridJobStatus* status, StatusSink* sink) = 0;
  virtual Status gridJobStatusFree(GridJobStatus* status, StatusSink* sink) = 0;
  // A session for host queries, closed by gridSessionClose; it may be kept for any number of
  // queries, from several threads at once. When the workload manager does not answer within the
  // request's bound, *session is null and the answer 0: no grid is reachable, and the caller
  // orders the hosts itself.
  virtual Status gridHostSessionOpen(const GridSessionRequest* request, GridSession** session,
                                     StatusSink* sink) = 0;
  // The candidates that can take work now, best first, joined by "," (empty: none). The text is
  // the extension's until gridHostsFree.
  virtual Status gridHostsQuery(GridSession* session, const GridHostRequest* request,
                                char16_t** hosts, uint64_t* hostsLength, StatusSink* sink) = 0;
  virtual Status gridHostsFree(GridSession* session, char16_t* hosts, uint64_t hostsLength,
                               StatusSink* sink) = 0;

 protected:
  ~GridExtension() = default;
};

}  // namespace hq
