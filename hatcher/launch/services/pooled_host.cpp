/*
 * Matches the machines the metadata repository lists for a server against the hatcher's own host
 * names. The entry function brackets the read with begin and end; between them the search goes
 * from the server to its trees, to machine groups and their members, and stops at the first match.
 * A lookup that fails counts as nothing found, not as an error.
 */
#include "hatcher/launch/services/pooled_host.h"

#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// One read: every object, list and value is given back before it returns.
class MachineNames {
 public:
  MachineNames(HatcherState* state, CallCtx* ctx, RuxMetadataObjects* objects)
      : state_(state), ctx_(ctx), objects_(objects) {}

  // The first machine of the server's machine groups that is one of the hatcher's names.
  std::u16string ofServer(const ServerDef* def) {
    RuxMetadataItem* server = nullptr;
    if (objects_->getObject(ctx_, u"ServerComponent", 15, def->id, uint32_t(def->idLength), &server) != HQ_OK)
      return {};
    std::u16string found;
    RuxMetadataItem* trees = nullptr;
    if (server && objects_->association(ctx_, server, u"SoftwareTrees", 13, &trees) == HQ_OK) {
      // Trees of another type are skipped, and a group without a match leaves found empty, so the
      // walk goes on: with types Other, MachineGroup, MachineGroup and a match only in the last,
      // two groups are read.
      for (RuxMetadataItem* tree = trees; tree && found.empty(); tree = tree->next)
        if (text(tree, u"TreeType") == u"MachineGroup") found = ofGroup(text(tree, u"Id"));
      if (trees) objects_->releaseObject(ctx_, trees);
    }
    if (server) objects_->releaseObject(ctx_, server);
    return found;
  }

 private:
  // The group is read as an object of its own: a server's read lists its members by id only.
  std::u16string ofGroup(const std::u16string& id) {
    RuxMetadataItem* group = nullptr;
    if (objects_->getObject(ctx_, u"Tree", 4, id.data(), uint32_t(id.size()), &group) != HQ_OK || !group)
      return {};
    std::u16string found;
    RuxMetadataItem* machines = nullptr;
    if (objects_->association(ctx_, group, u"Members", 7, &machines) == HQ_OK) {
      for (RuxMetadataItem* machine = machines; machine && found.empty(); machine = machine->next) {
        std::u16string name = text(machine, u"Name");
        // The result keeps the repository's spelling: POOLHOST matching the host name poolhost
        // gives POOLHOST.
        if (isHatchers(name)) found = std::move(name);
      }
      if (machines) objects_->releaseObject(ctx_, machines);
    }
    objects_->releaseObject(ctx_, group);
    return found;
  }

  std::u16string text(RuxMetadataItem* item, std::u16string_view name) {
    RuxMetadataValue* value = nullptr;
    if (objects_->attribute(ctx_, item, name.data(), uint32_t(name.size()), &value) != HQ_OK || !value)
      return {};
    // A null text is paired with length 0, so the constructor never reads past the empty literal.
    std::u16string copy(value->text ? value->text : u"", value->text ? value->length : 0);
    objects_->releaseValue(ctx_, value);
    return copy;
  }

  bool isHatchers(const std::u16string& name) const {
    // An empty name, which text also returns for a failed read, matches nothing.
    for (uint32_t i = 0; i < state_->hostNameCount && !name.empty(); ++i)
      if (hqStrEqualNoCase16(name.data(), name.size(), state_->hostNames[i],
                             uint64_t(state_->hostNameLengths[i])))
        return true;
    return false;
  }

  HatcherState* state_;
  CallCtx* ctx_;
  RuxMetadataObjects* objects_;
};

}  // namespace

Status oblsPooledHost(HatcherState* state, CallCtx* ctx, RuxMetadataObjects* objects,
                      const ServerDef* def, std::u16string* host) {
  host->clear();
  // A failed begin returns with *host already cleared and without calling end.
  if (Status status = objects->begin(ctx)) return status;
  *host = MachineNames(state, ctx, objects).ofServer(def);
  objects->end(ctx);
  return HQ_OK;
}

}  // namespace hq
