/*
 * Lays out one static COM interface map per cluster class from its generated dual rows, wraps each
 * in a table set picked by class description, and hands the type library shared by both to the COM
 * layer.
 */
#include "clusterclasses/com/cluster_com_tables.h"

#include <array>
#include <cstddef>

#include "clsr_com_interfaces.h"
#include "clss_com_interfaces.h"
#include "hq/cluster_class_desc.h"
#include "runtime/com/com_error_info_support.h"

namespace hq {
namespace {

// The duals in row order, ISupportErrorInfo, and the null row that ends the map.
template <const RuxClassDesc& Cls, size_t Duals>
std::array<ComItfMapRow, Duals + 2> interfaceMap(const ComItfMapRow (&duals)[Duals]) {
  static_assert(ruxIncomingCount(Cls) == Duals);
  std::array<ComItfMapRow, Duals + 2> map{};
  for (size_t row = 0; row < Duals; ++row) map[row] = duals[row];
  // With three duals, rows 0 to 2 are copied, this row lands at index 3, and row 4 keeps the zeros
  // of map{} as the terminator.
  map[Duals] = {&com::IID_ISupportErrorInfo, comErrorInfoNew<Cls>};
  return map;
}

}  // namespace

const ComClassTables* clusterComTables(const RuxClassDesc& cls) {
  // The tables below keep raw pointers into these arrays, so the arrays must be static and
  // initialized first.
  static const auto server = interfaceMap<kClusterServerClass>(clustercom::kClsrComDualRows);
  static const auto session = interfaceMap<kClusterSessionClass>(clustercom::kClssComDualRows);
  static const ComClassTables serverTables{server.data(), nullptr, nullptr};
  static const ComClassTables sessionTables{session.data(), nullptr, nullptr};
  // Matched by address, so a copy of a description gets null.
  if (&cls == &kClusterServerClass) return &serverTables;
  if (&cls == &kClusterSessionClass) return &sessionTables;
  return nullptr;
}

com::HRESULT clusterComRegisterTypeLib() {
  return com::comRegisterTypeLib(&clustercom::kClusterComTypeLib);
}

}  // namespace hq
