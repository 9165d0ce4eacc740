#include "hatcher/core/info/info_items.h"

#include <set>

#include "hatcher/class/component_gate.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/info/info_call.h"
#include "hatcher/core/info/info_permission.h"
#include "hatcher/core/start/listen_port.h"

namespace hq {
namespace {

constexpr char16_t kLogicalServerItems[] = u"LogicalServer";

// The logical servers with a definition the caller may read (ListDefinedServers' rule), under the
// configuration lock.
Status readableLogicalServers(InfoCall& call, std::set<const LogicalServerDef*>* readable) {
  HatcherConfig* config = call.config();
  if (Status status = config->listenPortLock->hqLockAcquire(0, 1)) return status;
  Status status = HQ_OK;
  for (ListenPort* port = config->listenPorts; port && status == HQ_OK; port = port->next) {
    for (ServerDef* def = port->servers; def && status == HQ_OK; def = def->next) {
      if (def->isReconnect || !def->logicalServer || readable->count(def->logicalServer)) continue;
      bool granted = false;
      status = shtcInfoMayReadDefinition(call, def, &granted);
      if (status == HQ_OK && granted) readable->insert(def->logicalServer);
    }
  }
  config->listenPortLock->hqLockRelease();
  return status;
}

// Every item of the logical server: those the hatcher registered for it by name, and those the
// load balancer names after it ("LogicalServer.NAME." and more; with a name holding dots this may
// hide another's too, never show too much).
void hideLogicalServer(const LogicalServerDef* logical, StatisticsHiddenItems* hidden) {
  for (const StatisticsItem& item : logical->information)
    if (item.name) hidden->hide(item.name, item.nameLength, false);
  for (const StatisticsItem& item : logical->counters)
    if (item.name) hidden->hide(item.name, item.nameLength, false);
  std::u16string prefix = std::u16string(kLogicalServerItems) + u"." +
                          std::u16string(logical->name ? logical->name : u"", logical->nameLength) + u".";
  hidden->hide(prefix.data(), prefix.size(), true);
}

class ItemGate final : public StatisticsItemGate {
 public:
  Status hiddenItems(CompRef* ref, CallCtx* ctx, StatisticsHiddenItems* hidden) override {
    // Asked inside the component's UseCategory, which holds the component.
    Component* component = ref ? shtcComponentOf(ref) : nullptr;
    if (!component) return HQ_OK;
    InfoCall call(component, ctx);
    if (!call.state() || !call.state()->accessSecurity || call.administrator()) return HQ_OK;
    // No configuration to judge by: nothing of a logical server is shown.
    if (call.holdConfig(InfoCall::Busy::kQuiet) != HQ_OK) {
      hidden->hide(kLogicalServerItems, sizeof kLogicalServerItems / 2 - 1, true);
      return HQ_OK;
    }
    std::set<const LogicalServerDef*> readable;
    if (Status status = readableLogicalServers(call, &readable)) return status;
    HatcherConfig* config = call.config();
    for (int32_t i = 0; i < config->logicalServerCount; ++i) {
      const LogicalServerDef* logical = config->logicalServers[i];
      // A cluster is listed to administrators only.
      if (logical && (logical->isLoadBalanced || !readable.count(logical))) hideLogicalServer(logical, hidden);
    }
    return HQ_OK;
  }
};

}  // namespace

StatisticsItemGate* shtcInfoItemGate() {
  static ItemGate gate;
  return &gate;
}

}  // namespace hq
