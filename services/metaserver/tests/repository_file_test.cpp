// The repository file: what the reader takes (objects, properties, associations and the derived
// UsedByComponents), what it refuses (hostile and malformed files), and the writer's text
// reading back the same repository.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "services/metaserver/repository/meta_repository.h"

namespace hq::meta {
namespace {

// Takes repositories through reading, checking and writing, both as XML text and as objects built
// in memory. kSample is the well-formed input for the reading tests and the file test, while two
// tables hold the refused texts and the refused objects. The round trip runs check, write, read
// and write again, and the second text must equal the first. Reading adds the UsedByComponents
// lists and writing drops them, so a repository that was read can hold more associations than the
// one it was written from.
constexpr const char* kSample = R"(<?xml version="1.0" encoding="UTF-8"?>
<Repository Name="Sample">
  <!-- a hatcher and the one server it runs -->
  <ServerComponent Id="HT1" Name="Hatcher A" PublicType="Hatcher.Rux">
    <Property Name="LogFile" Value="/var/log/srvhatch.log"/>
    <SourceConnections><Ref Id="CN1"/></SourceConnections>
  </ServerComponent>
  <TCPIPConnection Id="CN1" HostName="localhost" Port="8561" ApplicationProtocol="Operator"/>
  <ServerComponent Id="SV1" Name="Server &amp; one">
    <Property Name="HatcherRefID" Value="HT1"/>
    <Property Name="HatcherRefID" Value="HT2"/>
    <UsingComponents><Ref Id="HT1"/></UsingComponents>
  </ServerComponent>
  <LogicalServer Id="LS1" Name="Cluster"><UsingComponents><Ref Id="SV1"/></UsingComponents></LogicalServer>
</Repository>
)";

TEST(RepositoryFile, ReadsObjectsPropertiesAndAssociations) {
  Repository repository;
  std::string error;
  ASSERT_TRUE(readRepository(kSample, &repository, &error)) << error;
  EXPECT_EQ(repository.name, "Sample");
  // The elements directly below the root are the objects: two ServerComponents, a connection and a
  // logical server. Property, the association lists and Ref belong to the object around them.
  ASSERT_EQ(repository.objects.size(), 4u);
  const MetaObject* hatcher = repository.find("HT1");
  ASSERT_NE(hatcher, nullptr);
  EXPECT_EQ(hatcher->type, "ServerComponent");
  // HT1 is written with three attributes, but its Id goes into the id field, so Name and
  // PublicType remain and asking for the attribute Id gives null.
  ASSERT_EQ(hatcher->attributes.size(), 2u);
  EXPECT_EQ(hatcher->attributes[0].first, "Name");
  EXPECT_EQ(*hatcher->attribute("PublicType"), "Hatcher.Rux");
  EXPECT_EQ(hatcher->attribute("Id"), nullptr);
  EXPECT_EQ(hatcher->properties.at(0).second, "/var/log/srvhatch.log");
  EXPECT_EQ(*hatcher->association("SourceConnections"), std::vector<std::string>{"CN1"});
  const MetaObject* server = repository.find("SV1");
  EXPECT_EQ(*server->attribute("Name"), "Server & one");
  EXPECT_EQ(server->properties.size(), 2u);  // a property may come several times, in order
  EXPECT_EQ(repository.find("sv1"), nullptr);  // ids compare exactly
}

TEST(RepositoryFile, DerivesUsedByComponentsAfterTheWrittenAssociations) {
  Repository repository;
  std::string error;
  ASSERT_TRUE(readRepository(kSample, &repository, &error)) << error;
  const MetaObject* hatcher = repository.find("HT1");
  // HT1 itself writes just SourceConnections. The second list comes from SV1, which names HT1 in
  // its UsingComponents.
  ASSERT_EQ(hatcher->associations.size(), 2u);
  EXPECT_EQ(hatcher->associations[1].first, "UsedByComponents");
  EXPECT_EQ(hatcher->associations[1].second, std::vector<std::string>{"SV1"});
  EXPECT_EQ(*repository.find("SV1")->association("UsedByComponents"), std::vector<std::string>{"LS1"});
  // No object uses LS1, so the association is missing altogether and the lookup gives null, not an
  // empty list.
  EXPECT_EQ(repository.find("LS1")->association("UsedByComponents"), nullptr);
}

TEST(RepositoryFile, RefusesWhatItCannotServeSafely) {
  // Blanks between elements are accepted, as kSample shows, so the length is what gets this text
  // refused. The blanks alone are already one byte over the bound.
  const std::string big(kMaxRepositoryBytes + 1, ' ');
  const struct {
    const char* name;
    std::string text;
    const char* reason;  // a part of the message
  } cases[] = {
      {"entity bomb",
       "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><Repository><X Id=\"&c;\"/></Repository>",
       "document type"},
      {"external entity",
       "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><Repository><X Id=\"1\" A=\"&e;\"/></Repository>",
       "document type"},
      {"undeclared entity", "<Repository><X Id=\"1\" A=\"&e;\"/></Repository>", "line 1"},
      {"broken XML", "<Repository><X Id=\"1\"></Repository>", "line 1"},
      {"oversized", "<Repository>" + big + "</Repository>", "above the bound"},
      {"other root", "<Objects/>", "root element"},
      {"no Id", "<Repository>\n<X Name=\"n\"/></Repository>", "line 2: <X> has no Id"},
      {"Id twice", "<Repository><X Id=\"1\"/><Y Id=\"1\"/></Repository>", "used twice"},
      {"unknown reference", "<Repository><X Id=\"1\"><Uses><Ref Id=\"2\"/></Uses></X></Repository>",
       "does not hold"},
      {"derived association written",
       "<Repository><X Id=\"1\"><UsedByComponents><Ref Id=\"1\"/></UsedByComponents></X></Repository>",
       "derived"},
      {"property without value", "<Repository><X Id=\"1\"><Property Name=\"N\"/></X></Repository>", "Property"},
      {"namespaced attributes", "<Repository><X Id=\"1\" xmlns:a=\"u\" xmlns:b=\"v\" a:N=\"1\" b:N=\"2\"/></Repository>",
       "namespaces"},
      {"text in an object", "<Repository><X Id=\"1\">text</X></Repository>", "text"},
      {"list of other elements", "<Repository><X Id=\"1\"><Uses><X Id=\"2\"/></Uses></X></Repository>",
       "<Ref"},
  };
  for (const auto& c : cases) {
    Repository repository;
    // Filled in beforehand so that the check below can tell clearing from leaving alone: a failed
    // read must empty the repository it was given.
    repository.name = "left over";
    std::string error;
    EXPECT_FALSE(readRepository(c.text, &repository, &error)) << c.name;
    // Matching part of the message ties the refusal to the rule the row is about; otherwise a row
    // could pass by breaking some other rule.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(repository.objects.empty() && repository.name.empty()) << c.name;
  }
}

TEST(RepositoryFile, WrittenTextReadsBackTheSameRepository) {
  Repository repository;
  repository.name = "Round \"trip\"";
  // A quote in the id, markup characters in the name and three control characters. An XML reader
  // turns a literal tab or line break in an attribute into a space, so they come back unchanged
  // only if the writer puts them down as character references.
  MetaObject hatcher{"ServerComponent", "HT'1", {{"Name", "a <b> & c\td\ne\r"}, {"PublicType", "Hatcher.Rux"}},
                     {{"LogFile", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"}, {"Empty", ""}},
                     {{"SourceConnections", {"CN1"}}, {"SoftwareTrees", {}}}};
  MetaObject connection{"TCPIPConnection", "CN1", {{"Port", "8561"}}, {}, {}};
  MetaObject server{"ServerComponent", "SV1", {}, {}, {{"UsingComponents", {"HT'1", "CN1"}}}};
  // Only objects is filled and byId stays empty, which is enough for checking and writing.
  repository.objects = {hatcher, connection, server};
  std::string error;
  // Checked before writing, since passing the check is what promises that the text can be read
  // back.
  ASSERT_TRUE(checkRepository(repository, &error)) << error;
  const std::string text = writeRepository(repository);
  Repository back;
  ASSERT_TRUE(readRepository(text, &back, &error)) << error << "\n" << text;
  EXPECT_EQ(back.name, repository.name);
  ASSERT_EQ(back.objects.size(), 3u);
  // Associations are left out of this comparison because the ones read back include the derived
  // lists.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.objects[i].type, repository.objects[i].type);
    EXPECT_EQ(back.objects[i].id, repository.objects[i].id);
    EXPECT_EQ(back.objects[i].attributes, repository.objects[i].attributes);
    EXPECT_EQ(back.objects[i].properties, repository.objects[i].properties);
  }
  // The derived list is added on reading and left out on writing.
  EXPECT_EQ(*back.objects[0].association("UsedByComponents"), std::vector<std::string>{"SV1"});
  // SourceConnections, the empty SoftwareTrees and the derived list make three, so a list without
  // references survives the round trip as well.
  EXPECT_EQ(back.objects[0].associations.size(), 3u);
  // Writing what was read must give the same text, so loading and saving a file does not change it
  // again.
  EXPECT_EQ(writeRepository(back), text);
}

TEST(RepositoryFile, CheckRefusesWhatWouldNotReadBack) {
  // Built as objects, since these are states a program can produce in memory. The fields are type,
  // id, attributes, properties and associations, in that order.
  const struct {
    const char* name;
    MetaObject object;
  } cases[] = {
      {"no id", {"X", "", {}, {}, {}}},
      {"type no name", {"1X", "a", {}, {}, {}}},
      {"control character", {"X", "a", {{"Name", "a\x01"}}, {}, {}}},
      {"not UTF-8", {"X", "a", {}, {{"P", "\xff"}}, {}}},
      {"attribute named Id", {"X", "a", {{"Id", "b"}}, {}, {}}},
      {"attribute named xmlns", {"X", "a", {{"xmlns", "b"}}, {}, {}}},
      {"unknown reference", {"X", "a", {}, {}, {{"Uses", {"zz"}}}}},
      {"property without name", {"X", "a", {}, {{"", "v"}}, {}}},
  };
  for (const auto& c : cases) {
    Repository repository;
    // The object is alone in its repository, so the reference to zz has nothing to point to.
    repository.objects = {c.object};
    std::string error;
    EXPECT_FALSE(checkRepository(repository, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // The two objects differ in type and share an id: ids must be unique across the whole
  // repository, not per type.
  Repository twice;
  twice.objects = {{"X", "a", {}, {}, {}}, {"Y", "a", {}, {}, {}}};
  std::string error;
  EXPECT_FALSE(checkRepository(twice, &error));
}

TEST(RepositoryFile, FileReaderBoundsAndNamesTheFile) {
  std::string error;
  Repository repository;
  EXPECT_FALSE(readRepositoryFile("/nonexistent/repository.xml", &repository, &error));
  EXPECT_NE(error.find("/nonexistent/repository.xml"), std::string::npos);

  // mkstemp writes the final name over the six X characters, so this has to be a writable array
  // and not a pointer to a literal.
  char path[] = "/tmp/repository_testXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t(kMaxRepositoryBytes) + 1), 0);  // sparse: nothing is written
  EXPECT_FALSE(readRepositoryFile(path, &repository, &error));
  EXPECT_NE(error.find("above the bound"), std::string::npos) << error;
  // Nothing was written through fd so far, so its offset is still 0. Once the file is cut to
  // nothing, the write below starts at the beginning and the file holds kSample alone.
  ASSERT_EQ(ftruncate(fd, 0), 0);
  ASSERT_EQ(write(fd, kSample, strlen(kSample)), ssize_t(strlen(kSample)));
  // The same repository and error have been through two failed reads by now, and neither may get
  // in the way of a good one.
  EXPECT_TRUE(readRepositoryFile(path, &repository, &error)) << error;
  EXPECT_EQ(repository.objects.size(), 4u);
  close(fd);
  unlink(path);
}

}  // namespace
}  // namespace hq::meta
