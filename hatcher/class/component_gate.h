// How calls enter a component and how its end keeps them out: a call takes the component lock
// "woisem" shared without waiting; the end clears the reference's component, waits for callers
// that read it but hold nothing yet, then drains the lock, so the destroy never meets a holder.
#pragma once

#include "hq/rux_data.h"

namespace hq {

struct Component;

// The component behind `ref` with its lock held shared; null when it is gone or ending.
Component* shtcComponentEnter(CompRef* ref);
void shtcComponentLeave(Component* component);

// The component a reference stands for now (null once it is gone).
Component* shtcComponentOf(CompRef* ref);
void shtcComponentSet(CompRef* ref, Component* component);

// Ends calls on `component`: later ones find none (and answer 8), the ones holding the lock
// finish before this returns. Never from inside a call on the same component.
void shtcComponentClose(CompRef* ref, Component* component);

}  // namespace hq
