// A registered hqserver administered by the hatcher, which the test plays: every method of
// ServerAdministration, ServerInformation and ServerSessions over the registration session, pause
// and continue read back through the "Rux.ServerState" item of the "Information" category, the
// echoed lines counted as calls in "Counters", a refused change while stopping, and StopServer
// ending the server while its client is connected.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "examples/hqserver/administered_desc.h"
#include "examples/hqserver/tests/handed_client.h"
#include "examples/hqserver/tests/hatcher_double.h"
#include "examples/hqserver/tests/hatcher_session.h"
#include "hq/cluster_admin.h"
#include "hq/rux_runtime_classes.h"
#include "platform/rux/process_identity.h"
#include "platform/rux/services/wall_clock.h"
#include "platform/rux/transport/class_proxy.h"

namespace hqserver {
namespace {

using hq::rux::secondsNow;
using hq::transport::ClassProxy;
using hq::transport::ProxyResult;
using hq::wire::WireData;
using hq::wire::WireElements;


// Calls a method by name: looks it up in the proxy's class description, fits the inputs to its
// parameters and sends it. A failure in any of these steps fails the test here, whereas a refusal
// by the server comes back in the result's status for the caller to check.
ProxyResult call(ClassProxy& proxy, std::string_view name, std::vector<WireData> inputs = {}) {
  hq::transport::ProxyMethod method;
  std::string why;
  ProxyResult result;
  EXPECT_EQ(hq::transport::findProxyMethod(proxy.description(), name, "", &method, &why),
            hq::HQ_OK)
      << why;
  std::vector<hq::wire::CallValue> args;
  EXPECT_EQ(hq::transport::buildCallValues(method.method(), std::move(inputs), &args, &why),
            hq::HQ_OK)
      << why;
  EXPECT_EQ(proxy.call(method, std::move(args), &result), hq::HQ_OK) << name;
  return result;
}

// For calls where only the server's answer status matters; the outputs are dropped.
uint32_t statusOf(ClassProxy& proxy, std::string_view name, std::vector<WireData> inputs = {}) {
  return call(proxy, name, std::move(inputs)).status;
}

// The array output at that index as a vector of T. A missing output, a null array and elements of
// another type all give an empty vector, so callers check the status or the size as well. An
// output that is no array at all makes std::get throw.
template <typename T>
std::vector<T> listAt(const ProxyResult& result, size_t output) {
  if (output >= result.outputs.size()) return {};
  const auto& elements = std::get<std::optional<WireElements>>(result.outputs[output].value.data);
  if (!elements) return {};
  const auto* list = std::get_if<std::vector<T>>(&*elements);
  return list ? *list : std::vector<T>{};
}

// Optional because a string input can also be null, as in the first SessionList call below.
std::optional<std::u16string> text(const char16_t* value) { return std::u16string(value); }

// A registered server with its handed client, administered through the session.
class Administered {
 public:
  // A constructor cannot use the ASSERT macros, so a failed step returns early and leaves `admin`
  // null. Each test therefore starts by asserting that `admin` is set.
  Administered() {
    handed.start({"-objectserverparms", hatcher.parms(5)});
    if (!hatcher.accept()) return;
    // Taken off the connection first, because the session then uses the same connection from this
    // point on.
    hatcher.read(7 + 16);
    session = std::make_unique<HatcherSession>(hatcher.connection());
    if (session->opened != hq::HQ_OK) return;
    EXPECT_EQ(session->setActivity(kUniqueId, u"hatcher-one"), 0u);
    EXPECT_EQ(handed.greeting(), handed.expectedGreeting("server"));
    // Once a line came back, the client is among the server's clients.
    sendText(handed.client(), "ready\n");
    std::string line;
    EXPECT_TRUE(readLine(handed.client(), kPatience, &line));
    EXPECT_EQ(line, "ready\n");
    // Set last, so a non-null `admin` means that the setup got this far. The "ready" line has
    // already been counted as a call by then.
    admin = session->administration();
  }

  // An item's value as UseCategory(category, "Rux") and GetAttribute read it.
  std::vector<std::u16string> item(const char16_t* category, const char16_t* name) {
    // Reading an item takes two calls: this one returns a reference to a list object in the
    // server, and GetAttribute then asks that object for the item's value.
    ProxyResult list = call(*admin, "UseCategory", {text(category), text(u"Rux")});
    EXPECT_EQ(list.status, 0u);
    hq::wire::WireRef ref;
    if (hq::transport::returnedReference(list, &ref) != hq::HQ_OK) return {};
    ClassProxy items(hq::kFilteredListClass, session->connection(), ref);
    ProxyResult value = call(items, "GetAttribute", {text(name), text(u"value")});
    EXPECT_EQ(value.status, 0u);
    // The value arrives as an array, so a plain item is compared with a list of one text, such as
    // {"running"}.
    return listAt<std::u16string>(value, 0);
  }
  std::vector<std::u16string> serverState() { return item(u"Information", u"Rux.ServerState"); }

  // The order of these members matters. The proof is in the environment before the constructor
  // body starts the server, and destruction runs backwards, so the proxy and the session go before
  // the hatcher whose connection they use.
  ProofInEnvironment proof{kProofText};
  HatcherDouble hatcher;
  HandedClient handed;
  std::unique_ptr<HatcherSession> session;
  std::unique_ptr<ClassProxy> admin;
};

// Widens each byte to one UTF-16 unit, which is correct for user names in ASCII.
std::u16string ownUser() {
  std::string user = hq::rux::effectiveUserName();
  return std::u16string(user.begin(), user.end());
}

TEST(AdministrationProcess, PauseAndContinueAreReadBackThroughTheServerState) {
  Administered server;
  ASSERT_TRUE(server.admin);
  using S = std::vector<std::u16string>;
  EXPECT_EQ(server.serverState(), S{u"running"});
  struct Step {
    const char* method;
    uint32_t status;
    const char16_t* state;
  };
  // Each step starts from the state the previous one left. Repeating a change is refused with its
  // own status and must leave the state alone: the second PauseServer reports not running, and the
  // server stays paused.
  const Step steps[] = {
      {"PauseServer", 0, u"paused"},
      {"PauseServer", hq::HQ_E_RUX_SERVER_NOT_RUNNING, u"paused"},
      {"ContinueServer", 0, u"running"},
      {"ContinueServer", hq::HQ_E_RUX_SERVER_NOT_PAUSED, u"running"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(statusOf(*server.admin, step.method), step.status) << step.method;
    EXPECT_EQ(server.serverState(), S{step.state}) << step.method;
  }
  // The server ends by itself with status 0 once its only client has gone.
  close(server.handed.client());
  EXPECT_EQ(exitStatus(server.handed), 0);
}

// Each line the server echoes is one call: counted, and its time from the line's arrival to its
// echo added, until ResetPerformanceCounters sets them back.
TEST(AdministrationProcess, EachEchoedLineIsACallOfTheServer) {
  Administered server;
  ASSERT_TRUE(server.admin);
  using S = std::vector<std::u16string>;
  EXPECT_EQ(server.item(u"Counters", u"Rux.Calls"), S{u"1"});  // "ready"
  for (const char* line : {"one\n", "two\n"}) {
    sendText(server.handed.client(), line);
    std::string echoed;
    EXPECT_TRUE(readLine(server.handed.client(), kPatience, &echoed));
    EXPECT_EQ(echoed, line);
  }
  // The "ready" line of the setup plus the two sent here make three.
  EXPECT_EQ(server.item(u"Counters", u"Rux.Calls"), S{u"3"});
  S seconds = server.item(u"Counters", u"Rux.CallTime");
  ASSERT_EQ(seconds.size(), 1u);
  // Only a lower bound is checked, since echoing a short line may take too little time to show in
  // the six decimals of the text.
  EXPECT_GE(std::stod(std::string(seconds[0].begin(), seconds[0].end())), 0.0);
  EXPECT_EQ(statusOf(*server.admin, "ResetPerformanceCounters"), 0u);
  EXPECT_EQ(server.item(u"Counters", u"Rux.Calls"), S{u"0"});
  EXPECT_EQ(server.item(u"Counters", u"Rux.CallTime"), S{u"0.000000"});
  close(server.handed.client());
  EXPECT_EQ(exitStatus(server.handed), 0);
}

TEST(AdministrationProcess, TheOtherMethodsAnswerForTheServerAndItsClient) {
  // Taken before the server starts; together with `listed`, taken after the answer, it brackets
  // the time at which the client can have come.
  double started = secondsNow();
  Administered server;
  ASSERT_TRUE(server.admin);
  ClassProxy& admin = *server.admin;

  ProxyResult clients = call(admin, "ListClients");
  double listed = secondsNow();
  ASSERT_EQ(clients.status, 0u);
  EXPECT_EQ(listAt<std::u16string>(clients, 0), std::vector<std::u16string>{ownUser()});
  EXPECT_EQ(listAt<std::u16string>(clients, 1), std::vector<std::u16string>{u"local"});
  std::vector<double> came = listAt<double>(clients, 2);
  ASSERT_EQ(came.size(), 1u);
  EXPECT_GE(came[0], started);
  EXPECT_LE(came[0], listed);

  ProxyResult categories = call(admin, "ListCategories");
  EXPECT_EQ(categories.status, 0u);
  // Compared as a whole, so the order of the categories is checked too.
  EXPECT_EQ(listAt<std::u16string>(categories, 0),
            (std::vector<std::u16string>{u"Information", u"Counters", u"Properties"}));
  ProxyResult administrator = call(admin, "IsAdministrator");
  EXPECT_EQ(administrator.status, 0u);
  ASSERT_EQ(administrator.outputs.size(), 1u);
  EXPECT_FALSE(std::get<bool>(administrator.outputs[0].value.data));  // no access file
  EXPECT_EQ(statusOf(admin, "UseCategory", {text(u"Nothing"), text(u"")}),
            hq::HQ_E_RUX_UNKNOWN_CATEGORY);
  EXPECT_EQ(statusOf(admin, "ResetPerformanceCounters"), 0u);
  EXPECT_EQ(statusOf(admin, "CacheFlush"), 0u);

  // With a null user name the list holds the one connected client's session; its three outputs are
  // parallel arrays of id, user and inactive time.
  ProxyResult sessions = call(admin, "SessionList", {std::optional<std::u16string>()});
  ASSERT_EQ(sessions.status, 0u);
  std::vector<hq::RuxUuid> ids = listAt<hq::RuxUuid>(sessions, 0);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_FALSE(ids[0] == hq::RuxUuid{});
  EXPECT_EQ(listAt<std::u16string>(sessions, 1), std::vector<std::u16string>{ownUser()});
  std::vector<int32_t> inactive = listAt<int32_t>(sessions, 2);
  ASSERT_EQ(inactive.size(), 1u);
  EXPECT_GE(inactive[0], 0);
  // A user without sessions is no error: the status is 0 and the lists are empty.
  ProxyResult nobodys = call(admin, "SessionList", {text(u"nobody-such")});
  EXPECT_EQ(nobodys.status, 0u);
  EXPECT_TRUE(listAt<hq::RuxUuid>(nobodys, 0).empty());
  EXPECT_TRUE(listAt<int32_t>(nobodys, 2).empty());

  ProxyResult used = call(admin, "UseSession", {ids[0]});
  ASSERT_EQ(used.status, 0u);
  hq::wire::WireRef session;
  ASSERT_EQ(hq::transport::returnedReference(used, &session), hq::HQ_OK);
  EXPECT_EQ(session.iid, admindesc::kServerSession);
  hq::wire::WireRef administration;
  // The session object answers as a server session only; asking it for the session administration
  // interface is refused.
  EXPECT_EQ(server.session->connection().query(session, hq::clusteradmin::kSessionAdministration,
                                               &administration),
            hq::HQ_E_RUX_NO_INTERFACE);
  // The test holds this reference as a bare WireRef, so it gives it back itself.
  server.session->connection().release(session);
  hq::RuxUuid unknown = ids[0];
  // Flipping every bit of one byte, 0x1A to 0xE5 for example, gives an id that differs from the
  // only existing session's.
  unknown.bytes[0] ^= 0xFF;
  EXPECT_EQ(statusOf(admin, "UseSession", {unknown}), hq::HQ_E_CLUSTER_SESSION_NOT_FOUND);

  close(server.handed.client());
  EXPECT_EQ(exitStatus(server.handed), 0);
}

TEST(AdministrationProcess, ADeferredStopRefusesChangesAndWaitsForTheClient) {
  Administered server;
  ASSERT_TRUE(server.admin);
  EXPECT_EQ(statusOf(*server.admin, "DeferredStopServer"), 0u);
  EXPECT_EQ(server.serverState(), std::vector<std::u16string>{u"stopping"});
  // A stopping server counts as neither running nor stoppable, so a pause and a second stop are
  // each refused with their own status.
  EXPECT_EQ(statusOf(*server.admin, "PauseServer"), hq::HQ_E_RUX_SERVER_NOT_RUNNING);
  EXPECT_EQ(statusOf(*server.admin, "StopServer"), hq::HQ_E_RUX_SERVER_NOT_STOPPABLE);
  sendText(server.handed.client(), "still\n");  // the client is still served
  std::string line;
  ASSERT_TRUE(readLine(server.handed.client(), kPatience, &line));
  EXPECT_EQ(line, "still\n");
  // Only now, with the last client gone, can the deferred stop complete.
  close(server.handed.client());
  EXPECT_EQ(exitStatus(server.handed), 0);
}

TEST(AdministrationProcess, StopServerEndsTheServerWhileItsClientIsConnected) {
  Administered server;
  ASSERT_TRUE(server.admin);
  EXPECT_EQ(statusOf(*server.admin, "StopServer"), 0u);
  // The client is not closed first, unlike in the other tests. The empty text shows that nothing
  // more was sent to it, and the exit status that the server ended without waiting for it to
  // leave.
  EXPECT_EQ(readToEnd(server.handed.client(), kPatience), "");  // let go by the server
  EXPECT_EQ(exitStatus(server.handed), 0);
}

}  // namespace
}  // namespace hqserver
