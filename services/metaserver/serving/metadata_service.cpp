/*
 * Answers the calls of a metadata session. MetadataObject holds the session's caller and its open
 * updates and passes each call to the shared MetadataService, which checks the arguments against
 * the method table and picks a handler. Results travel on two levels: a returned error means the
 * call did not fit the interface, while a handler returns HQ_OK and puts its own outcome, refusals
 * included, in reply->status. Reads go through readable(), which asks the access file first;
 * updates run from beginUpdate() through setAttribute() to endUpdate(), linked by a handle.
 */
#include "services/metaserver/serving/metadata_service.h"

#include <string.h>

#include <cstdio>

#include "hq/rux_metadata_class.h"
#include "platform/rux/text_utf8.h"

namespace hq::meta {

namespace {

// The arguments as the method describes them: each of its parameters, of its kind, in order.
bool asDescribed(const RuxMethodDesc& method, const std::vector<wire::CallValue>& args) {
  // The handlers index args and pick a value's type without checking again, so a call with a
  // missing or differently typed argument must stop here.
  if (args.size() != method.paramCount()) return false;
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i].kind != method.params[i].kind) return false;
  return true;
}

// The UTF-8 of a text argument; false for a null text or one that is not UTF-16.
bool textOf(const wire::CallValue& value, std::string* out) {
  const auto& text = std::get<std::optional<std::u16string>>(value.data);
  // Null and empty differ: an empty text converts and gives true, so a handler that needs content
  // has to test for it.
  return text && rux::utf16ToUtf8(*text, out);
}

// For a refusal's log line: why a session of a one-time login is refused what its user may have.
std::string scopeNote(const Caller& caller) {
  // Without this note the log would seem to contradict the access file, which may well grant the
  // user that repository outside this session.
  return caller.scope.empty() ? "" : " in this session (a one-time login for " + caller.scope + ")";
}

// For a log line: the text, or what stands for one that is not.
std::string shown(bool read, const std::string& text) { return read ? text : "(not a text)"; }

// The answer as a text output: null when there is none (an error count above 0).
wire::CallValue answerOutput(std::optional<std::u16string> text) {
  return {RUX_ARG_STRING_OUT, std::move(text)};
}

}  // namespace

Status MetadataService::call(const Caller& caller, SessionUpdates* updates, uint16_t method,
                             const std::vector<wire::CallValue>& args, wire::Reply* reply) const {
  if (method < kRuxFirstMethodIndex ||
      size_t(method - kRuxFirstMethodIndex) >= kMetadataServerMethods.size())
    return HQ_E_RUX_NO_METHOD;
  // Method numbers start at kRuxFirstMethodIndex, the table at 0: the number kRuxFirstMethodIndex
  // + 2 is checked against entry 2 of the table.
  uint16_t slot = method - kRuxFirstMethodIndex;
  if (!asDescribed(kMetadataServerMethods[slot], args)) return HQ_E_RUX_VALUE_KIND;
  switch (slot) {
    case kMetadataSlotGetObjects:
      return getObjects(caller, args, reply);
    case kMetadataSlotGetObject:
      return getObject(caller, args, reply);
    case kMetadataSlotIssueLogin:
      return issueLogin(caller, args, reply);
    case kMetadataSlotFindObject:
      return findObject(caller, args, reply);
    case kMetadataSlotBeginUpdate:
      return beginUpdate(caller, updates, args, reply);
    case kMetadataSlotSetAttribute:
      return setAttribute(updates, args, reply);
    // Takes whatever slot has no case above, so a method added to the table needs its own case or
    // its calls end up in endUpdate().
    default:
      return endUpdate(caller, updates, args, reply);
  }
}

// Null has two meanings, told apart by *status: HQ_E_PERMISSION_DENIED for a refusal, HQ_OK for a
// repository that is not served. Each handler turns the second into its own answer.
std::shared_ptr<const Repository> MetadataService::readable(const Caller& caller,
                                                            const std::string& name,
                                                            const char* what,
                                                            Status* status) const {
  *status = HQ_OK;
  // The right is checked before the lookup, so a caller without it gets the same answer whether or
  // not the repository exists.
  if (!access_->mayRead(caller, name)) {
    log_->write(LogLevel::kWarn, "User " + caller.shown + " may not read repository " + name +
                                     scopeNote(caller) + ": " + what + " refused");
    *status = HQ_E_PERMISSION_DENIED;
    return nullptr;
  }
  std::shared_ptr<const Repository> repository = repositories_->find(name);
  if (!repository)
    log_->write(LogLevel::kInfo,
                std::string(what) + " of user " + caller.shown + " names a repository not served: " + name);
  return repository;
}

// (repository, type, out answer, namespace, flags, options, out errorCount)
Status MetadataService::getObjects(const Caller& caller,
                                   const std::vector<wire::CallValue>& args,
                                   wire::Reply* reply) const {
  std::string name, type, options;
  bool named = textOf(args[0], &name);
  bool typed = textOf(args[1], &type);
  bool optioned = textOf(args[5], &options);
  if (log_->enabled(LogLevel::kTrace))
    log_->write(LogLevel::kTrace, "Query from " + caller.shown + ": repository=" + shown(named, name) +
                                      " type=" + shown(typed, type) +
                                      " options=" + shown(optioned, options));
  // Only an unreadable repository name fails the call itself. Without the name no right can be
  // checked, whereas a bad type or options text is reported through the error count further down.
  if (!named) {
    reply->status = HQ_E_INVALID_ARG;
    return HQ_OK;
  }
  Status status = HQ_OK;
  std::shared_ptr<const Repository> repository = readable(caller, name, "Query", &status);
  if (status != HQ_OK) {
    reply->status = status;
    return HQ_OK;
  }
  QueryAnswer answer;
  // A null type, for instance, gives errorCount 1: the caller receives HQ_OK, a null answer and
  // the count 1. The error text goes to the log only.
  if (!repository || !typed || !optioned) {
    answer.errorCount = 1;
    answer.error = !repository ? "no repository " + name : "a text that is not UTF-16";
  } else {
    answer = engine_.query(*repository, type, options);
  }
  std::u16string text;
  // An answer that cannot be converted is turned into an error too, so that a null text always
  // comes with a count above 0.
  if (answer.errorCount == 0 && !rux::utf8ToUtf16(answer.xml, &text)) {
    answer.errorCount = 1;
    answer.error = "the answer is not UTF-8";
  }
  if (answer.errorCount != 0)
    log_->write(LogLevel::kDebug, "Query of user " + caller.shown + " in " + name + " not read (" +
                                      std::to_string(answer.errorCount) + "): " + answer.error);
  reply->status = HQ_OK;
  reply->outputs.push_back(answerOutput(
      answer.errorCount == 0 ? std::optional<std::u16string>(std::move(text)) : std::nullopt));
  // Outputs are matched by position: first the answer, then the count, as in the parameter list.
  reply->outputs.push_back({RUX_ARG_I32_OUT, answer.errorCount});
  return HQ_OK;
}

// (repository, type, id, out answer)
Status MetadataService::getObject(const Caller& caller, const std::vector<wire::CallValue>& args,
                                  wire::Reply* reply) const {
  std::string name, type, id;
  bool named = textOf(args[0], &name);
  bool typed = textOf(args[1], &type);
  bool identified = textOf(args[2], &id);
  if (log_->enabled(LogLevel::kTrace))
    log_->write(LogLevel::kTrace,
                "Object read from " + caller.shown + ": repository=" + shown(named, name) +
                    " type=" + shown(typed, type) + " id=" + shown(identified, id));
  if (!named || !typed || !identified) {
    reply->status = HQ_E_INVALID_ARG;
    return HQ_OK;
  }
  Status status = HQ_OK;
  std::shared_ptr<const Repository> repository = readable(caller, name, "Object read", &status);
  QueryAnswer answer;
  if (repository) answer = engine_.read(*repository, type, id);
  std::u16string text;
  // A missing repository, a failed read and an unconvertible answer all become one status. A
  // refusal from readable() is kept, because status is then no longer HQ_OK. The order of the
  // tests matters as well: the text is converted only after a read without errors.
  if (status == HQ_OK &&
      (!repository || answer.errorCount != 0 || !rux::utf8ToUtf16(answer.xml, &text)))
    status = HQ_E_METADATA_NOT_FOUND;
  reply->status = status;
  if (status == HQ_OK) reply->outputs.push_back(answerOutput(std::move(text)));
  return HQ_OK;
}

// (repository, user, out loginUser, out password). The caller must administer the repository,
// since the login acts as `user`; `user` must read it, or the login would open no session.
Status MetadataService::issueLogin(const Caller& caller, const std::vector<wire::CallValue>& args,
                                   wire::Reply* reply) const {
  std::string name, user;
  // An empty user converts without error, so it is refused separately.
  if (!textOf(args[0], &name) || !textOf(args[1], &user) || user.empty()) {
    reply->status = HQ_E_INVALID_ARG;
    return HQ_OK;
  }
  const std::string asked =
      "A one-time login for user " + shownUser(user) + " in " + name + " asked by " + caller.shown;
  // The first reason that applies is logged, while the caller sees the same status for all of
  // them. Testing logins_ first also guards the call to issue() below. For the user's own right,
  // the name becomes a Caller with an empty scope, so the access file alone decides.
  const char* refused = !logins_ ? "none are made here"
                        : !access_->mayAdminister(caller, name)
                            ? "the caller does not administer the repository"
                        : !access_->mayRead(user, name) ? "the user may not read it"
                                                        : nullptr;
  if (refused) {
    log_->write(LogLevel::kWarn, asked + " is refused: " + refused);
    reply->status = HQ_E_PERMISSION_DENIED;
    return HQ_OK;
  }
  std::string password;
  reply->status = logins_->issue(user, name, &password);
  std::u16string secret(password.begin(), password.end());  // hexadecimal digits
  // The narrow copy is wiped on both paths, before the status is looked at; the wide one moves
  // into the reply on success.
  explicit_bzero(password.data(), password.size());
  if (reply->status != HQ_OK) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", reply->status);
    log_->write(LogLevel::kWarn, asked + " is refused: status " + code);
    return HQ_OK;
  }
  log_->write(LogLevel::kDebug, asked + " is made");
  // The user goes back exactly as it was sent, not converted to UTF-8 and back.
  reply->outputs.push_back({RUX_ARG_STRING_OUT, std::get<std::optional<std::u16string>>(args[1].data)});
  reply->outputs.push_back({RUX_ARG_STRING_OUT, std::optional<std::u16string>(std::move(secret))});
  return HQ_OK;
}

// (repository, type, name, out id)
Status MetadataService::findObject(const Caller& caller,
                                   const std::vector<wire::CallValue>& args,
                                   wire::Reply* reply) const {
  std::string name, type, objectName;
  if (!textOf(args[0], &name) || !textOf(args[1], &type) || !textOf(args[2], &objectName)) {
    reply->status = HQ_E_INVALID_ARG;
    return HQ_OK;
  }
  Status status = HQ_OK;
  std::shared_ptr<const Repository> repository = readable(caller, name, "Find", &status);
  const MetaObject* found = nullptr;
  // A linear search that stops at the first match: if two objects of the type share the name, the
  // earlier one in the repository wins. Type and name must match exactly, case included. A null
  // repository skips the loop and leaves found null.
  for (size_t i = 0; repository && !found && i < repository->objects.size(); ++i) {
    const MetaObject& object = repository->objects[i];
    const std::string* named = object.attribute("Name");
    if (object.type == type && named && *named == objectName) found = &object;
  }
  std::u16string id;
  // found points into the repository's objects, which the shared pointer above keeps alive until
  // the id is copied out.
  if (status == HQ_OK && (!found || !rux::utf8ToUtf16(found->id, &id)))
    status = HQ_E_METADATA_NOT_FOUND;
  reply->status = status;
  if (status == HQ_OK) reply->outputs.push_back(answerOutput(std::move(id)));
  return HQ_OK;
}

// (repository, out update)
Status MetadataService::beginUpdate(const Caller& caller, SessionUpdates* updates,
                                    const std::vector<wire::CallValue>& args,
                                    wire::Reply* reply) const {
  std::string name;
  if (!textOf(args[0], &name)) {
    reply->status = HQ_E_INVALID_ARG;
    return HQ_OK;
  }
  std::shared_ptr<const Repository> repository;
  // The right to write is asked for by itself; readable() is not used because it would demand the
  // right to read instead.
  if (!access_->mayWrite(caller, name)) {
    log_->write(LogLevel::kWarn,
                "User " + caller.shown + " may not update repository " + name + scopeNote(caller));
    reply->status = HQ_E_PERMISSION_DENIED;
  } else if (!(repository = repositories_->find(name))) {
    reply->status = HQ_E_METADATA_NOT_FOUND;
  } else {
    int32_t handle = 0;
    // The update receives the repository as found at this moment. The handle is sent only if
    // begin() succeeds, so a failed call carries no output.
    reply->status = updates->begin(name, std::move(repository), &handle);
    if (reply->status == HQ_OK) reply->outputs.push_back({RUX_ARG_I32_OUT, handle});
  }
  return HQ_OK;
}

// (update, type, id, attribute, value)
Status MetadataService::setAttribute(SessionUpdates* updates,
                                     const std::vector<wire::CallValue>& args,
                                     wire::Reply* reply) const {
  std::string type, id, attribute, value;
  // A null value is refused like any other missing text, so an attribute can be set to an empty
  // text but not to null.
  if (!textOf(args[1], &type) || !textOf(args[2], &id) || !textOf(args[3], &attribute) ||
      !textOf(args[4], &value)) {
    reply->status = HQ_E_INVALID_ARG;
    return HQ_OK;
  }
  // The trace names the attribute but leaves its new value out.
  if (log_->enabled(LogLevel::kTrace))
    log_->write(LogLevel::kTrace, "Update sets " + attribute + " of " + type + " " + id);
  // The handle is looked up among this session's own updates, and the repository comes with it,
  // which is why the method takes neither a caller nor a repository name.
  reply->status = updates->setAttribute(std::get<int32_t>(args[0].data), type, id, attribute,
                                        std::move(value));
  return HQ_OK;
}

// (update, commit)
Status MetadataService::endUpdate(const Caller& caller, SessionUpdates* updates,
                                  const std::vector<wire::CallValue>& args,
                                  wire::Reply* reply) const {
  // Any commit argument other than 0 counts as yes. The set of repositories is passed along here
  // because only the end of an update may have to change what is served.
  reply->status = updates->end(std::get<int32_t>(args[0].data),
                               std::get<int32_t>(args[1].data) != 0, repositories_, caller.shown);
  return HQ_OK;
}

Status MetadataObject::invoke(transport::RemoteConnection&, uint16_t method,
                              const std::vector<wire::CallValue>& args, wire::Reply* reply) {
  // The caller was fixed when the session opened, so no argument of a call can change on whose
  // behalf it runs. The updates live in this object and are thus separate for each session.
  return service_->call(caller_, &updates_, method, args, reply);
}

std::shared_ptr<transport::RemoteObject> MetadataObject::query(const RuxUuid& iid) {
  // Both interface ids lead to the same object, so updates begun through one are known through the
  // other. shared_from_this() requires that a shared_ptr already owns the object, as it does when
  // ConnectionServer::open() makes it.
  if (iid == kRuxMetadataIid || iid == kLbMetadataIid) return shared_from_this();
  return nullptr;
}

}  // namespace hq::meta
