// RefreshApplicationServer, step by step: what one refresh of an application server carries from
// the metadata query through the update of its definitions, load balancing and the listeners.
// Each step group lives in a file of its own (query, match, removal, balancing, listeners); a
// step that ends the method answers the method's result, with the call already failed when the
// result is a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hq/call_ctx.h"
#include "hq/status.h"
#include "runtime/options/typed_option_set.h"

namespace hq {

struct AppServerRec;
struct ChildRec;
struct HatcherConfig;
struct HatcherState;
struct LogicalServerDef;
struct ServerDef;

// What became of an existing definition of the application server.
enum class AppRefreshMark : uint8_t {
  kUnlisted,  // not (or no longer) served: removed
  kKept,      // updated in place
  kGone,      // the update disposed of it: nothing more to do
};

struct AppRefresh {
  HatcherState* state = nullptr;
  CallCtx* ctx = nullptr;
  HatcherConfig* config = nullptr;  // the configuration in use, held shared while configHeld
  std::u16string name;              // the requested application server
  uint8_t shutdown = 0;
  bool configHeld = false;
  AppServerRec* app = nullptr;      // held exclusively while set
  uint64_t mode = 0;                // the record's mode word as this refresh set it
  std::vector<ServerDef*> existing; // the application server's definitions before the refresh
  std::vector<AppRefreshMark> marks;
  std::vector<LogicalServerDef*> affected;
  TypedOptionGroup** set = nullptr; // the answer, freed into the configuration's pool
  const TypedOptionGroup* hatcherGroup = nullptr;
  const TypedOptionGroup* contextGroup = nullptr;
  const TypedOption* serverRefs = nullptr;  // the hatcher group's ServerRefID, or null
};

using AppRefreshEnd = std::optional<Status>;

// Steps 4 to 9: the query, the answer read into r.set, the hatcher and application-server groups
// and the hatcher's server references.
AppRefreshEnd shtcAppRefreshQuery(AppRefresh& r);
// Step 10: each listed server updates its definition or is admitted as a new one.
AppRefreshEnd shtcAppRefreshMatch(AppRefresh& r);
// Step 11: definitions no longer listed go, their launched servers abandoned.
void shtcAppRefreshRemove(AppRefresh& r);
// Steps 12 and 13: post-load, counters, load balancing and the grid check.
AppRefreshEnd shtcAppRefreshBalance(AppRefresh& r);
// Steps 14 and 15: the listeners, and the deferred stop when nothing is left to serve.
AppRefreshEnd shtcAppRefreshListen(AppRefresh& r);

// Shared by the steps.
// Every launched server in the table, in table order, held while visited.
void shtcAppRefreshEachChild(HatcherState* state, const std::function<void(ChildRec*)>& visit);
// Marks a launched server of the current configuration closed, asking it for a deferred stop, and
// lets go of its Connect Back connection when the mark closed it (other servers are left alone).
void shtcAppRefreshCloseChild(AppRefresh& r, ChildRec* child);
// The logical server joins the affected list unless it is there.
void shtcAppRefreshAffect(AppRefresh& r, LogicalServerDef* logicalServer);
// Releases the record's lock and sets its mode word back to idle; the refresh no longer holds it.
void shtcAppRefreshLetGo(AppRefresh& r);
// The call fails with code; its answer ends the method.
Status shtcAppRefreshFail(AppRefresh& r, Status code);

}  // namespace hq
