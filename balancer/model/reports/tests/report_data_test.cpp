// A server's data report: the algorithm words a launch time or a resource, is told it as a Data
// element (for the process that reported), and refusals and reports no algorithm keeps change
// nothing.
#include "balancer/model/reports/tests/process_fixture.h"
#include "runtime/options/typed_value.h"

namespace hq::testing {
namespace {

class ReportDataTest : public ProcessReportTest {
 protected:
  static TypedValue launchTime(double seconds) {
    TypedValue value{};
    value.kind = HQ_TV_DOUBLE;
    value.value.f64 = seconds;
    return value;
  }
};

TEST_F(ReportDataTest, TheAlgorithmIsToldItsOwnDataAboutTheBridgeInstance) {
  build();
  TypedValue time = launchTime(3);
  EXPECT_EQ(server->lbServerReportData(&sink, nullptr, &time), HQ_OK);
  EXPECT_EQ(algorithm.formatted, std::vector<double>{3});
  EXPECT_EQ(algorithm.told, (std::vector<Told>{{7, bridge, u"<Data><LaunchTime>3</LaunchTime></Data>"}}));
}

// The process is told, not its connection instance: a resource is the process's own.
TEST_F(ReportDataTest, AProcessReportIsAboutTheProcess) {
  build();
  ASSERT_EQ(server->lbServerAddProcess(&sink, key), HQ_OK);
  ASSERT_EQ(processes(bridge).size(), 1u);
  const LbConnInst* process = processes(bridge)[0];
  algorithm.told.clear();
  TypedValue time = launchTime(2);
  EXPECT_EQ(server->lbServerReportData(&sink, key, &time), HQ_OK);
  EXPECT_EQ(algorithm.told, (std::vector<Told>{{7, process, u"<Data><LaunchTime>2</LaunchTime></Data>"}}));
}

// The resource a process was launched for is data of kind 4; one past the cap is refused before
// the algorithm words it.
TEST_F(ReportDataTest, AResourceIsServerDataOfItsOwnKindAndCapped) {
  build();
  ASSERT_EQ(server->lbServerAddProcess(&sink, key), HQ_OK);
  const LbConnInst* process = processes(bridge)[0];
  algorithm.told.clear();
  const std::u16string sales = u"Sales";
  TypedValue resource{};
  resource.kind = HQ_TV_STRING;
  resource.text = sales.c_str();
  resource.textLength = uint32_t(sales.size());
  EXPECT_EQ(server->lbServerReportData(&sink, key, &resource), HQ_OK);
  EXPECT_EQ(algorithm.told, (std::vector<Told>{{7, process, u"<Data><Resource>Sales</Resource></Data>"}}));

  algorithm.told.clear();
  algorithm.formatted.clear();
  const std::u16string tooLong(LB_RESOURCE_MAX_UNITS + 1, u'r');
  resource.text = tooLong.c_str();
  resource.textLength = uint32_t(tooLong.size());
  EXPECT_EQ(server->lbServerReportData(&sink, key, &resource), LB_E_RESOURCE_TOO_LONG);
  EXPECT_TRUE(algorithm.formatted.empty());
  EXPECT_TRUE(algorithm.told.empty());
  EXPECT_EQ(messages(runtimeLogger, LB_E_RESOURCE_TOO_LONG), (std::vector<Logged>{{LOG_ERROR, u" 256"}}));
}

TEST_F(ReportDataTest, RefusalsAndReportsNoAlgorithmKeeps) {
  const uint8_t unknown[16] = {9};
  TypedValue time = launchTime(1);
  TypedValue load{};
  load.kind = HQ_TV_LONG;
  load.value.i32 = 40;
  const struct {
    const char* what;
    bool multiBridge;
    uint32_t flags;
    const uint8_t* key;
    const TypedValue* value;
    Status formatStatus;
    Status expected;
    int formatted;
  } cases[] = {
      {"an algorithm without server data", false, 0, nullptr, &time, HQ_OK, HQ_OK, 0},
      {"a load figure", false, LBALG_SERVER_DATA, nullptr, &load, HQ_OK, HQ_OK, 0},
      {"an unknown UUID", false, LBALG_SERVER_DATA, unknown, &time, HQ_OK, LB_E_INSTANCE_UPDATE, 0},
      {"a MultiBridge cluster without UUID", true, LBALG_SERVER_DATA, nullptr, &time, HQ_OK, HQ_E_INVALID_ARG, 0},
      {"a wording that fails", false, LBALG_SERVER_DATA, nullptr, &time, HQ_E_NOMEM, HQ_E_NOMEM, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    algorithm.flags = c.flags;
    algorithm.formatStatus = c.formatStatus;
    algorithm.formatted.clear();
    algorithm.told.clear();
    if (c.multiBridge)
      build(LB_PEER_OBJECT_HATCHER, {9001});
    else
      build();
    EXPECT_EQ(server->lbServerReportData(&sink, c.key, c.value), c.expected);
    EXPECT_EQ(int(algorithm.formatted.size()), c.formatted);
    EXPECT_TRUE(algorithm.told.empty());
  }
}

}  // namespace
}  // namespace hq::testing
