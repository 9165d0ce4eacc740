// The clusters a load-balancing bench runs on: a repository with one hatcher definition on
// localhost (this process's own) and logical servers balanced by the named algorithms, each server
// on a Bridge port of its own; and the hatcher's definitions of them, as its configuration holds
// them: every server defined here, so this process is each cluster's local peer.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "platform/extensions/hqfileio/utf8_text.h"

namespace hq::bench {

struct LbBenchCluster {
  std::string id;
  std::string algorithm;
  std::vector<std::string> servers;
};

inline std::u16string utf16(std::string_view text) {
  std::u16string out;
  fileio::appendUtf16FromUtf8(text, out);
  return out;
}

// A cluster balanced by algorithm whose servers are serverPrefix followed by 0 up to members - 1.
inline LbBenchCluster lbBenchCluster(std::string id, std::string algorithm, const std::string& serverPrefix,
                                     int members) {
  LbBenchCluster cluster{std::move(id), std::move(algorithm), {}};
  for (int s = 0; s < members; ++s) cluster.servers.push_back(serverPrefix + std::to_string(s));
  return cluster;
}

// The repository text; the servers' Bridge ports count up from 20000 across the clusters.
inline std::string lbBenchRepository(const std::string& repository, const std::string& hatcher,
                                     const std::vector<LbBenchCluster>& clusters) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Repository Name=\"" + repository +
                    "\">\n<ServerComponent Id=\"" + hatcher + "\" Name=\"Bench Hatcher\" PublicType=\"Hatcher.Rux\">"
                    "<SourceConnections><Ref Id=\"CN.LB\"/></SourceConnections></ServerComponent>\n"
                    "<TCPIPConnection Id=\"CN.LB\" HostName=\"localhost\" Port=\"18561\" "
                    "ApplicationProtocol=\"LoadBalance\"/>\n";
  int port = 20000;
  for (size_t c = 0; c < clusters.size(); ++c) {
    const std::string& id = clusters[c].id;
    xml += "<LogicalServer Id=\"" + id + "\" Name=\"Cluster " + std::to_string(c) + "\"><UsingComponents>";
    for (const std::string& sv : clusters[c].servers) xml += "<Ref Id=\"" + sv + "\"/>";
    xml += "</UsingComponents><InitProcesses><Ref Id=\"TR." + id + "\"/></InitProcesses></LogicalServer>\n"
           "<Transformation Id=\"TR." + id + "\" Name=\"Balancing\" TransformRole=\"Load Balancing\">"
           "<Property Name=\"BalancingAlgorithm\" Value=\"" + clusters[c].algorithm + "\"/>"
           "<Property Name=\"LBClusterTimeout\" Value=\"10000\"/></Transformation>\n";
    for (const std::string& sv : clusters[c].servers) {
      xml += "<ServerComponent Id=\"" + sv + "\" Name=\"Server " + sv + "\">"
             "<Property Name=\"LBAvailabilityTimeout\" Value=\"30000\"/>"
             "<UsingComponents><Ref Id=\"" + hatcher + "\"/></UsingComponents>"
             "<SourceConnections><Ref Id=\"CN." + sv + "\"/></SourceConnections></ServerComponent>\n"
             "<TCPIPConnection Id=\"CN." + sv + "\" HostName=\"localhost\" Port=\"" + std::to_string(port++) +
             "\" ApplicationProtocol=\"Bridge\"/>\n";
    }
  }
  return xml + "</Repository>\n";
}

struct LbBenchDefinitions {
  std::deque<std::u16string> texts;
  std::deque<LogicalServerDef> logicalServers;
  std::deque<ServerDef> servers;
  std::deque<std::vector<ServerDef*>> serverLists;
  std::vector<LogicalServerDef*> all;

  char16_t* keep(const std::string& text) { return texts.emplace_back(utf16(text)).data(); }

  explicit LbBenchDefinitions(const std::vector<LbBenchCluster>& clusters) {
    for (size_t c = 0; c < clusters.size(); ++c) {
      LogicalServerDef& def = logicalServers.emplace_back();
      def.id = keep(clusters[c].id);
      def.idLength = texts.back().size();
      def.name = keep("Cluster " + std::to_string(c));
      def.nameLength = texts.back().size();
      def.isLoadBalanced = 1;
      def.usable = 1;
      std::vector<ServerDef*>& list = serverLists.emplace_back();
      for (const std::string& sv : clusters[c].servers) {
        ServerDef& server = servers.emplace_back();
        server.id = keep(sv);
        server.idLength = texts.back().size();
        server.name = keep("Server " + sv);
        server.nameLength = texts.back().size();
        server.logicalServer = &def;
        server.defined = 1;
        list.push_back(&server);
      }
      def.servers = list.data();
      def.serverCount = static_cast<decltype(def.serverCount)>(list.size());
      all.push_back(&def);
    }
  }

  // Each load starts from definitions as the configuration made them.
  void reset() {
    for (LogicalServerDef* def : all) {
      def->usable = 1;
      def->cluster = nullptr;
    }
    for (ServerDef& server : servers) server.lbServer = nullptr;
  }
};

}  // namespace hq::bench
