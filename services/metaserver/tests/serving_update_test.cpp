// The repository updates: the find of an object by name, who may update, an update put in place
// whole (file and served version) at its end or dropped, and one made on a version that another
// replaced meanwhile refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "hq/rux_metadata_class.h"
#include "services/metaserver/serving/metadata_service.h"
#include "services/metaserver/tests/serving_fixture.h"

namespace hq::meta {
namespace {

using testing::Folder;
using testing::LogCapture;

// Orders is the name of both a ServerComponent and a LogicalServer, so a find must go by type as
// well. S1 has a HostName to be replaced, while H1 has none, so setting it there adds the
// attribute.
constexpr char kRepository[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Repository Name=\"Sample\">\n"
    "  <ServerComponent Id=\"H1\" Name=\"Hatcher A\" PublicType=\"Hatcher.Rux\"/>\n"
    "  <ServerComponent Id=\"S1\" Name=\"Orders\" HostName=\"old\">\n"
    "    <UsingComponents><Ref Id=\"H1\"/></UsingComponents>\n"
    "  </ServerComponent>\n"
    "  <LogicalServer Id=\"L1\" Name=\"Orders\"><UsingComponents><Ref Id=\"S1\"/></UsingComponents></LogicalServer>\n"
    "</Repository>\n";

// The service is called by method number: the slot of the method added to the index where the
// interface's methods begin.
constexpr uint16_t kFind = kRuxFirstMethodIndex + kMetadataSlotFindObject;
constexpr uint16_t kBegin = kRuxFirstMethodIndex + kMetadataSlotBeginUpdate;
constexpr uint16_t kSet = kRuxFirstMethodIndex + kMetadataSlotSetAttribute;
constexpr uint16_t kEnd = kRuxFirstMethodIndex + kMetadataSlotEndUpdate;

// The text is wrapped in an optional, which keeps an empty text apart from an absent one. This
// helper always sends a present one, also for the empty attribute name tried below.
wire::CallValue textArg(std::u16string_view value) { return {RUX_ARG_STRING, std::optional(std::u16string(value))}; }
wire::CallValue numberArg(int32_t value) { return {RUX_ARG_I32, value}; }

// Runs the service on a real file in a folder of its own, with three kinds of user: writer,
// reader, and anyone the access file does not name. The helpers send calls as a session would, and
// the two attribute readers look at the file and at the served version separately, since an update
// has to change both or neither.
class UpdateTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on Sample being
  // served and the grants being in force.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(repositories.load({{"Sample", path}}, &error)) << error;
    ASSERT_TRUE(access.load(&error)) << error;
  }

  // There are two results: the service's own return, expected to be HQ_OK even for a refused call,
  // and reply.status, which carries the outcome of the method. All calls share the one
  // SessionUpdates, whichever user they name.
  wire::Reply call(const char* user, uint16_t method, std::vector<wire::CallValue> args) {
    wire::Reply reply;
    EXPECT_EQ(service.call(user, &updates, method, args, &reply), HQ_OK);
    return reply;
  }
  int32_t begin(const char* user = "writer") {
    // The output argument goes in with its type and no value. What the method answers comes back
    // in reply.outputs, which holds the outputs alone, so the update's number is at index 0 though
    // it was the second argument.
    wire::Reply reply = call(user, kBegin, {textArg(u"Sample"), {RUX_ARG_I32_OUT, {}}});
    EXPECT_EQ(reply.status, HQ_OK);
    // After a failure the outputs are not read; 0 is returned and the test has already been marked
    // as failed.
    return reply.status == HQ_OK ? std::get<int32_t>(reply.outputs.at(0).data) : 0;
  }
  // The attribute comes last, out of the order of the call, so that it can default to HostName.
  Status set(int32_t update, std::u16string_view type, std::u16string_view id,
             std::u16string_view value, std::u16string_view attribute = u"HostName") {
    return call("writer", kSet, {numberArg(update), textArg(type), textArg(id), textArg(attribute), textArg(value)}).status;
  }
  // A commit of 1 puts the update in place, and 0 drops it.
  Status end(int32_t update, int32_t commit) {
    return call("writer", kEnd, {numberArg(update), numberArg(commit)}).status;
  }
  // An attribute of an object as the file now holds it.
  std::string fileAttribute(const std::string& id, const std::string& name) {
    // Parses the file afresh on each call and bypasses the served set, so it shows what is really
    // on disk. A missing object and a missing attribute both give "(none)".
    Repository read;
    std::string error;
    EXPECT_TRUE(readRepositoryFile(path, &read, &error)) << error;
    const MetaObject* object = read.find(id);
    const std::string* value = object ? object->attribute(name) : nullptr;
    return value ? *value : "(none)";
  }
  std::string servedAttribute(const std::string& id, const std::string& name) {
    // The id must name an object of the served version, as the result of find is used unchecked.
    // The value points into that version, which the set keeps alive while no update or reload
    // replaces it.
    const std::string* value = repositories.find("Sample")->find(id)->attribute(name);
    return value ? *value : "(none)";
  }

  // The order of the members matters: the path and the access file are written through folder, and
  // the service is handed pointers to the repositories and the access rules, so it is built after
  // them and destroyed before them.
  Folder folder;
  std::string path = folder.write("sample.xml", kRepository);
  LogCapture capture;
  // The third argument is the writer that commits go through; a set that is only read and reloaded
  // is made without one.
  RepositorySet repositories{readRepositoryFile, capture.log(), writeRepositoryFile};
  // writer reads and updates Sample; reader only reads it.
  CallerAccess access{folder.write("access",
                                   "grant read-metadata writer KvtREP:Sample\n"
                                   "grant write-metadata writer KvtREP:Sample\n"
                                   "grant read-metadata reader KvtREP:Sample\n")};
  SessionUpdates updates;
  MetadataService service{&repositories, &access, {}, capture.log()};
};

TEST_F(UpdateTest, FindAnswersTheFirstObjectOfTheTypeWithTheName) {
  struct Case {
    std::u16string_view type, name;
    Status status;
    std::u16string id;
  } cases[] = {
      {u"LogicalServer", u"Orders", HQ_OK, u"L1"},
      {u"ServerComponent", u"Orders", HQ_OK, u"S1"},
      {u"LogicalServer", u"orders", HQ_E_METADATA_NOT_FOUND, u""},  // names are exact
      {u"Machine", u"Orders", HQ_E_METADATA_NOT_FOUND, u""},
  };
  for (const Case& c : cases) {
    wire::Reply reply = call("reader", kFind, {textArg(u"Sample"), textArg(c.type), textArg(c.name), {RUX_ARG_STRING_OUT, {}}});
    EXPECT_EQ(reply.status, c.status);
    // A find that failed is checked by its status alone, since its outputs may be empty.
    if (c.status == HQ_OK) {
      EXPECT_EQ(std::get<std::optional<std::u16string>>(reply.outputs.at(0).data), c.id);
    }
  }
  // The same find that succeeds for reader, so only the missing grant can explain the refusal.
  wire::Reply refused = call("stranger", kFind, {textArg(u"Sample"), textArg(u"LogicalServer"), textArg(u"Orders"), {RUX_ARG_STRING_OUT, {}}});
  EXPECT_EQ(refused.status, HQ_E_PERMISSION_DENIED);
}

TEST_F(UpdateTest, ACommittedUpdateReplacesTheFileAndTheServedVersionWhole) {
  int32_t update = begin();
  ASSERT_EQ(set(update, u"ServerComponent", u"S1", u"host-b"), HQ_OK);
  ASSERT_EQ(set(update, u"ServerComponent", u"H1", u"host-b"), HQ_OK);  // added
  ASSERT_EQ(set(update, u"ServerComponent", u"H1", u"Hatcher A", u"Name"), HQ_OK);  // one object
  // Nothing shows before the end.
  EXPECT_EQ(servedAttribute("S1", "HostName"), "old");
  EXPECT_EQ(fileAttribute("S1", "HostName"), "old");
  ASSERT_EQ(end(update, 1), HQ_OK);
  EXPECT_EQ(fileAttribute("S1", "HostName"), "host-b");
  EXPECT_EQ(fileAttribute("H1", "HostName"), "host-b");
  EXPECT_EQ(servedAttribute("H1", "HostName"), "host-b");
  EXPECT_EQ(fileAttribute("H1", "Name"), "Hatcher A");
  // Three attributes were set, but the count is of objects: S1 once and H1 twice make 2.
  EXPECT_TRUE(capture.logged("INFO", "Repository Sample updated in " + path +
                                         " by user writer, 2 objects changed"))
      << capture.text();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. The new file must be open to its owner alone; with wider
  // read permission the next read of the repository would log a warning.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the repository and the access file: no temporary file left beside them.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) ++files;
  EXPECT_EQ(files, 2u);
}

TEST_F(UpdateTest, AnUpdateIsRefusedOrDroppedWithoutTouchingTheFile) {
  EXPECT_EQ(call("reader", kBegin, {textArg(u"Sample"), {RUX_ARG_I32_OUT, {}}}).status, HQ_E_PERMISSION_DENIED);
  // Sample is the only repository writer has grants on, so the answer is a refused permission and
  // not that Other was not found.
  EXPECT_EQ(call("writer", kBegin, {textArg(u"Other"), {RUX_ARG_I32_OUT, {}}}).status, HQ_E_PERMISSION_DENIED);
  int32_t update = begin();
  struct Case {
    std::u16string_view type, id, attribute;
    Status status;
  } cases[] = {
      {u"LogicalServer", u"S1", u"HostName", HQ_E_METADATA_NOT_FOUND},  // S1 is no LogicalServer
      {u"ServerComponent", u"S9", u"HostName", HQ_E_METADATA_NOT_FOUND},
      {u"ServerComponent", u"S1", u"Id", HQ_E_INVALID_ARG},
      {u"ServerComponent", u"S1", u"", HQ_E_INVALID_ARG},
  };
  // The value x would be accepted, so each refusal comes from the type, the id or the attribute. A
  // refused set does not end the update: the same number is used again below with success.
  for (const Case& c : cases) EXPECT_EQ(set(update, c.type, c.id, u"x", c.attribute), c.status);
  // Only one update has been begun in this session, so this number was never handed out.
  EXPECT_EQ(set(update + 100, u"ServerComponent", u"S1", u"x"), HQ_E_INVALID_ARG);
  ASSERT_EQ(set(update, u"ServerComponent", u"S1", u"dropped"), HQ_OK);
  ASSERT_EQ(end(update, 0), HQ_OK);
  // Dropping an update uses up its number as committing does, so a late commit cannot bring the
  // dropped value back.
  EXPECT_EQ(end(update, 1), HQ_E_INVALID_ARG);  // ended already
  EXPECT_EQ(fileAttribute("S1", "HostName"), "old");
  EXPECT_EQ(servedAttribute("S1", "HostName"), "old");
  // A value the file cannot carry is refused at the end, the file kept.
  update = begin();
  // XML 1.0 cannot carry the character U+0001, not even as a character reference. The set takes it
  // all the same; the refusal comes when the file is to be written.
  ASSERT_EQ(set(update, u"ServerComponent", u"S1", std::u16string(1, u'\x01')), HQ_OK);
  EXPECT_EQ(end(update, 1), HQ_E_METADATA_UPDATE_WRITE);
  EXPECT_EQ(fileAttribute("S1", "HostName"), "old");
}

TEST_F(UpdateTest, AnUpdateOfAVersionReplacedMeanwhileIsDropped) {
  // Both updates begin on the same version. When first is committed that version is no longer the
  // served one, so committing second would silently undo a change it never saw.
  int32_t first = begin();
  int32_t second = begin();
  ASSERT_EQ(set(first, u"ServerComponent", u"S1", u"first"), HQ_OK);
  ASSERT_EQ(set(second, u"ServerComponent", u"S1", u"second"), HQ_OK);
  ASSERT_EQ(end(first, 1), HQ_OK);
  EXPECT_EQ(end(second, 1), HQ_E_METADATA_UPDATE_CONFLICT);
  int32_t third = begin();
  ASSERT_EQ(set(third, u"ServerComponent", u"S1", u"third"), HQ_OK);
  // The file still holds what first wrote, so the reload brings in equal content. It is a new
  // version even so, and third is refused: the version counts, not what is in it.
  repositories.reload();
  EXPECT_EQ(end(third, 1), HQ_E_METADATA_UPDATE_CONFLICT);
  EXPECT_EQ(fileAttribute("S1", "HostName"), "first");
}

TEST_F(UpdateTest, ASessionHoldsABoundedNumberOfUpdates) {
  // Each begin is expected to succeed and none is ended, so exactly kMaxOpen updates are open when
  // the next one is refused. writer holds the grant, which leaves the limit as the reason.
  for (size_t i = 0; i < SessionUpdates::kMaxOpen; ++i) begin();
  EXPECT_EQ(call("writer", kBegin, {textArg(u"Sample"), {RUX_ARG_I32_OUT, {}}}).status, HQ_E_RUX_BUSY);
}

}  // namespace
}  // namespace hq::meta
