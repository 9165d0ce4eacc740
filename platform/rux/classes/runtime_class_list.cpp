// The runtime classes, one line each.
#include <array>

#include "hq/rux_runtime_classes.h"
#include "platform/rux/classes/cluster_instance.h"
#include "platform/rux/classes/runtime_class.h"
#include "platform/rux/classes/spawned_server.h"
#include "platform/rux/services/appender_view.h"
#include "platform/rux/services/filtered_list.h"

namespace hq::rux {

namespace {

// Registration goes by clsid, so the order of these lines carries no meaning. ruxRuntimeClassOf
// searches kRuntimeClassDescriptions instead, so a class needs its line there too.
constexpr std::array kClasses = {
    RuntimeClassEntry{&kSpawnedServerClass, makeRuntimeComponent<SpawnedServer>},
    RuntimeClassEntry{&kClusterInstanceClass, makeRuntimeComponent<ClusterInstance>},
    RuntimeClassEntry{&kFilteredListClass, makeRuntimeComponent<FilteredList>},
    RuntimeClassEntry{&kAppenderViewClass, makeRuntimeComponent<AppenderView>},
};

}  // namespace

// Each RuntimeClassObject keeps a reference to its entry, so the span must view static storage.
std::span<const RuntimeClassEntry> runtimeClassList() { return kClasses; }

}  // namespace hq::rux
