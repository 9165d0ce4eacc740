// Fuzz target: the metadata server's query on arbitrary options texts (the XMLSelect and Templates
// elements, read through the safe XML parse) against a small repository, for each of the types
// the queries ask for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/xml/safe_xml.h"
#include "services/metaserver/query/metadata_query.h"

namespace {

const hq::meta::Repository& repository() {
  static const hq::meta::Repository held = [] {
    hq::meta::Repository r;
    std::string error;
    const bool ok = hq::meta::readRepository(
        "<Repository Name=\"F\"><ServerComponent Id=\"H\" Name=\"h\" PublicType=\"Hatcher.Rux\">"
        "<SourceConnections><Ref Id=\"C\"/></SourceConnections><SoftwareTrees><Ref Id=\"T\"/></SoftwareTrees>"
        "</ServerComponent><TCPIPConnection Id=\"C\" Port=\"1\"/><Tree Id=\"T\" TreeType=\"MachineGroup\">"
        "<Members><Ref Id=\"M\"/></Members></Tree><Machine Id=\"M\" Name=\"localhost\"/>"
        "<ServerComponent Id=\"S\" Name=\"s\"><Property Name=\"P\" Value=\"v\"/><UsingComponents><Ref Id=\"H\"/>"
        "</UsingComponents></ServerComponent><LogicalServer Id=\"L\"><UsingComponents><Ref Id=\"S\"/>"
        "<Ref Id=\"L\"/></UsingComponents></LogicalServer><ServerContext Id=\"X\" Name=\"x\"><UsingComponents>"
        "<Ref Id=\"L\"/></UsingComponents></ServerContext></Repository>",
        &r, &error);
    if (!ok) abort();
    return r;
  }();
  return held;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view options(reinterpret_cast<const char*>(data), size);
  for (const char* type : {"ServerComponent", "LogicalServer"}) {
    const hq::meta::QueryAnswer answer = hq::meta::runQuery(repository(), type, options);
    if (answer.errorCount != 0) continue;
    // Every answer given is well-formed XML.
    std::string error;
    if (!hq::xml::parseSafeXml(answer.xml, 1u << 30, &error)) abort();
  }
  return 0;
}
