/*
 * Keeps a fixed table of server classes and answers from it which kind a class is, which port it
 * uses by default and whether a server fits a requested class. Classes are compared as text
 * without regard to case. Several classes may share a kind, and matching rests on the kind rather
 * than on the exact class. The table is constant and the functions keep no state, so they may be
 * called in any order.
 */
#include "hatcher/config/build/known_server_kinds.h"

#include <iterator>

#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// Kind 4 (workspace servers) match one another only when their default ports agree: a standard
// workspace class is not the pooled one.
constexpr uint32_t kWorkspaceKind = 4;
// Compared character by character in isNullClass, which bounds the length by kClassIdLength first.
constexpr char16_t kNullClass[] = u"00000000-0000-0000-0000-000000000000";
constexpr uint64_t kClassIdLength = 36;

// Each row gives display name, class id, service name, default port and kind. Every class id must
// be 36 characters long, since isClass compares that length. Searches take the first row that
// matches, so a class id should appear once.
constexpr KnownServerKind kKnownServerKinds[] = {
    {u"Metadata Server", u"0217e202-b560-11db-ad91-001083ff6836", u"zelmetaserver", 8561, 1},
    {u"Metadata Server (older class)", u"6e56fd50-cfc1-11d5-87bd-00c04f38f0db", u"zelmetaserver", 8561, 1},
    {u"Metadata Server (older class)", u"2887e7d7-4780-11d4-879f-00c04f38f0db", u"zelmetaserver", 8561, 1},
    {u"Workspace Server", u"cf7bc7e6-c7e8-11d5-87e3-00c04f38f9f6", u"zelworkspace", 8591, 4},
    {u"Workspace Server", u"440196d4-90f0-11d0-9f41-00a024bb830c", u"zelworkspace", 8591, 4},
    {u"Pooled Workspace Server", u"620963ee-32bf-4128-bf5f-4b0df8ff90eb", u"zelpooledworkspace", 8641, 4},
    {u"Cube Server", u"f3f46472-1e31-11d5-87c2-00c04f38f9f6", u"zelcubesvc", 5451, 5},
    {u"Federation Server", u"e803e04b-aaf0-4c74-86a6-f7008aa702dc", u"zelfedsvc", 2171, 6},
    {u"Stored Process Server", u"15931e31-667f-11d5-8804-00c04f35ac8c", u"zelprocsvc", 8601, 3},
    {u"Server Hatcher", u"0e3b1810-6646-11d5-8863-00c04f48bc53", u"zelsrvhatch", 8571, 2},
    {u"Server Hatcher", u"6A829631-BE4A-4CFF-82F6-B378705DF34C", u"zelsrvhatch", 8571, 2},
    {u"Test Driver", u"65b5c950-883d-11d1-8278-00a024a41cc8", u"zeltesttypes", 8591, 0},
    {u"Test Driver", u"e4d86801-9254-11d5-87b7-00c04f35b280", u"zeltesttypes", 8591, 0},
    {u"Authentication Server", u"2d1bcdbf-f900-4ca9-85f6-95ecdbaf2122", u"authsvc", 21030, 7},
    {u"Connect Service", u"f917284a-d088-4b97-91f6-bf80b6e7b24d", u"zelconnsvc", 7541, 8},
    {u"Orchestration Server", u"94d98cd0-56c5-40a3-a140-49d21d17bdce", u"flowsvc", 23039, 9},
    {u"Data Management Server", u"be0b0725-3c08-43bc-9c79-8455aa378631", u"platsvc", 23040, 10},
    {u"AFY Server", u"510A5F10-8E07-44AC-942B-EFB5A4782A39", u"afyserver", 9999, 11},
};
// Stops the compilation when a row is added or lost without this count being changed too.
static_assert(std::size(kKnownServerKinds) == 18);

bool isClass(const KnownServerKind& row, const char16_t* classId, uint64_t length) {
  return hqStrEqualNoCase16(row.classId, kClassIdLength, classId, length);
}

// A missing class, an empty one and any leading part of the null class all count as null. The
// length test keeps the loop inside kNullClass.
bool isNullClass(const char16_t* requested, uint64_t length) {
  if (!requested) return true;
  if (length > kClassIdLength) return false;
  for (uint64_t i = 0; i < length; ++i)
    if (requested[i] != kNullClass[i]) return false;
  return true;
}

// Sends the same message through both logging macros. The first text must be NUL-terminated, while
// the second is passed with its length.
void logTwice(Logger* logger, uint32_t msgId, const char16_t* first, int secondLength,
              const char16_t* second) {
  HQ_LOG_MSG(logger, LOG_ERROR, msgId, first, secondLength, second);
  HQ_LOG_MSG_ERROR(logger, LOG_ERROR, msgId, first, secondLength, second);
}

}  // namespace

const KnownServerKind* shtcKnownServerKindFind(const char16_t* classId, uint64_t length) {
  if (!classId) return nullptr;
  for (const KnownServerKind& row : kKnownServerKinds)
    if (isClass(row, classId, length)) return &row;
  return nullptr;
}

// An unknown class gives 0. For a known one the lookup's answer comes first, and the table's port
// is used when there is no lookup or it returns non-zero: zelmetaserver then gets 8561.
uint16_t shtcKnownServerDefaultPort(const char16_t* classId, uint64_t length, ServiceLookupFn lookup,
                                    void* lookupContext) {
  const KnownServerKind* row = shtcKnownServerKindFind(classId, length);
  if (!row) return 0;
  uint16_t port = 0;
  if (lookup && lookup(lookupContext, row->serviceName, textLength(row->serviceName), &port) == 0)
    return port;
  return row->defaultPort;
}

uint8_t shtcServerClassMatchesClass(Logger* logger, const char16_t* serverClass,
                                    uint64_t serverClassLength, const char16_t* requested,
                                    uint64_t requestedLength) {
  // A caller that asks for no particular class accepts every server.
  if (isNullClass(requested, requestedLength)) return 1;
  // Equal classes match even when the table does not list them.
  if (serverClass && hqStrEqualNoCase16(serverClass, serverClassLength, requested, requestedLength))
    return 1;
  const KnownServerKind* server = nullptr;
  const KnownServerKind* wanted = nullptr;
  // One pass finds both rows and ends as soon as it has them.
  for (const KnownServerKind& row : kKnownServerKinds) {
    if (!server && serverClass && isClass(row, serverClass, serverClassLength)) server = &row;
    if (!wanted && isClass(row, requested, requestedLength)) wanted = &row;
    if (server && wanted) break;
  }
  // A server whose class is missing or not listed cannot be judged, so it is accepted without a
  // message.
  if (!server) return 1;
  if (wanted) {
    // The two standard workspace classes match, both being kind 4 with port 8591. A pooled one,
    // kind 4 with port 8641, does not match them. The three metadata classes match on kind 1
    // alone.
    if (server->kind == wanted->kind &&
        (server->kind != kWorkspaceKind || server->defaultPort == wanted->defaultPort))
      return 1;
    logTwice(logger, SHTC_MSG_CLASS_MISMATCH, server->displayName,
             static_cast<int>(textLength(wanted->displayName)), wanted->displayName);
    return 0;
  }
  // The server is known but the requested class is not, so the message shows the requested text
  // itself for want of a display name.
  logTwice(logger, SHTC_MSG_CLASS_NOT_LISTED, server->displayName,
           static_cast<int>(requestedLength), requested);
  return 0;
}

}  // namespace hq
