// Writes the COM surface of the two cluster classes from their class descriptions, through the
// same text functions as the ServerHatcher's: per class its dual interfaces and wrappers, and one
// type library, "ZelRuxCommon" {DEF79723-2526-11D5-883F-00C04F48BC53} version 1.4, describing the
// duals of both, which each module registers at load (the second finds it there).
//
//   cluster_com_gen OUTDIR   writes OUTDIR/clsr_com_interfaces.h, clsr_com_wrappers.cpp,
//                            clss_com_interfaces.h, clss_com_wrappers.cpp and
//                            cluster_com_typelib.cpp
//
// A file whose content did not change is left alone, so nothing rebuilds for nothing.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "hatcher/class/gen/com_gen.h"
#include "hatcher/class/gen/generated_file.h"
#include "hq/cluster_class_desc.h"

namespace hq {
namespace {

constexpr std::string_view kLibid = "DEF79723-2526-11D5-883F-00C04F48BC53";

// Both classes' names live in hq::clustercom: their ServerAdministration and ServerInformation
// share names with the ServerHatcher's own duals.
const ComGenSpec kClasses[] = {
    {&kClusterServerClass, "Clsr", "clsr", "hq/cluster_class_desc.h", "kClusterServerClass",
     kLibid, 1, 4, "clustercom", "Cluster"},
    {&kClusterSessionClass, "Clss", "clss", "hq/cluster_class_desc.h", "kClusterSessionClass",
     kLibid, 1, 4, "clustercom", "Cluster"},
};

}  // namespace
}  // namespace hq

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cluster_com_gen OUTDIR\n");
    return 2;
  }
  std::string dir = argv[1];
  bool written = true;
  for (const hq::ComGenSpec& spec : hq::kClasses) {
    std::string prefix = dir + "/" + std::string(spec.filePrefix);
    written = written &&
              hq::writeIfChanged(prefix + "_com_interfaces.h", hq::comInterfacesText(spec)) &&
              hq::writeIfChanged(prefix + "_com_wrappers.cpp", hq::comWrappersText(spec));
  }
  written = written && hq::writeIfChanged(dir + "/cluster_com_typelib.cpp",
                                          hq::comTypeLibText("ZelRuxCommon", hq::kClasses));
  if (written) return 0;
  std::fprintf(stderr, "cluster_com_gen: cannot write to %s\n", argv[1]);
  return 1;
}
