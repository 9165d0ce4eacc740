// The tables the two cluster classes publish on their class objects for the COM engine, and the
// type library their dual interfaces are described in. Each interface map is the class's duals in
// the order of its interface rows, then ISupportErrorInfo: ClusterServer's three, ClusterSession's
// two. Neither class has a class factory (a component is made only by the balancer's adapter, for
// one member of a cluster, never by COM activation) nor connection points (no events).
#pragma once

#include "hq/rux_class_desc.h"
#include "hq/rux_com.h"

namespace hq {

// The tables of ClusterServer or ClusterSession (by their descriptions); null for any other class.
const ComClassTables* clusterComTables(const RuxClassDesc& cls);

// Registers "ZelRuxCommon" {DEF79723-2526-11D5-883F-00C04F48BC53} 1.4, the duals of both classes.
// Each module does at load: the second finds it registered (S_FALSE). A library the COM layer
// refuses leaves late binding answering TYPE_E_LIBNOTREGISTERED; early binding is unaffected.
com::HRESULT clusterComRegisterTypeLib();

}  // namespace hq
