// How calls enter a ServerHatcher component and how its end keeps them out: the engine's
// component gate on the component's lock "woisem".
#pragma once

#include "hatcher/class/component.h"
#include "runtime/classbind/component_gate.h"

namespace hq {

// The component behind `ref` with its lock held shared; null when it is gone or ending.
inline Component* shtcComponentEnter(CompRef* ref) { return ruxComponentEnter<Component>(ref); }
inline void shtcComponentLeave(Component* component) { ruxComponentLeave(component); }

// The component a reference stands for now (null once it is gone).
inline Component* shtcComponentOf(CompRef* ref) { return ruxComponentOf<Component>(ref); }
inline void shtcComponentSet(CompRef* ref, Component* component) {
  ruxComponentSet(ref, component);
}

// Ends calls on `component`: later ones find none (and answer 8), the ones holding the lock
// finish before this returns. Never from inside a call on the same component.
inline void shtcComponentClose(CompRef* ref, Component* component) {
  ruxComponentClose(ref, component);
}

}  // namespace hq
