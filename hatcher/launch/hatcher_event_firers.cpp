/*
 * Holds the firer table's pointer in an atomic, so a reading thread gets the old table or the new
 * one, and null before the first set.
 */
#include "hatcher/launch/hatcher_event_firers.h"

#include <atomic>

namespace hq {
namespace {

std::atomic<const ShtcEventFirers*> firerTable{nullptr};

}  // namespace

void shtcSetEventFirers(const ShtcEventFirers* firers) { firerTable.store(firers); }

const ShtcEventFirers* shtcEventFirers() { return firerTable.load(); }

}  // namespace hq
