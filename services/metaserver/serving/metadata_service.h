// The metadata server's calls: the query of objects by search expression and templates
// (GetMetadataObjects), the read of one object (GetObject), the one-time login of a reader
// (IssueOneTimeLogin), the find of one by name (FindObject) and the updates (BeginUpdate,
// SetAttribute, EndUpdate), for one caller. Texts cross the
// wire as UTF-16 and are read as UTF-8. A caller reads a repository only when the access file
// grants it read-metadata on KvtREP:<name>, and updates it only with write-metadata there; a
// session a one-time login opened reaches its login's repository alone. Each query's text is logged at TRACE as it came;
// answers are never logged (they hold passwords).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rux/transport/remote_object.h"
#include "services/metaserver/query/metadata_query.h"
#include "services/metaserver/serving/caller_access.h"
#include "services/metaserver/serving/one_time_logins.h"
#include "services/metaserver/serving/repository_set.h"
#include "services/metaserver/serving/server_log.h"
#include "services/metaserver/serving/session_updates.h"

namespace hq::meta {

// The repository reads the calls run (the query library's runQuery and readObject).
struct QueryEngine {
  std::function<QueryAnswer(const Repository&, std::string_view type, std::string_view options)>
      query;
  std::function<QueryAnswer(const Repository&, std::string_view type, std::string_view id)> read;
};

class MetadataService {
 public:
  // `logins`: where one-time logins are made (null: none are).
  MetadataService(RepositorySet* repositories, const CallerAccess* access, QueryEngine engine,
                  ServerLog* log, OneTimeLogins* logins = nullptr)
      : repositories_(repositories),
        access_(access),
        engine_(std::move(engine)),
        log_(log),
        logins_(logins) {}

  // A remote method of kMetadataServerClass, by its index in the interface (both interfaces list
  // the same methods), called by `caller`, whose session holds `updates`. HQ_OK: *reply holds the method's result and outputs;
  // HQ_E_RUX_NO_METHOD or HQ_E_RUX_VALUE_KIND answer the call with an error frame.
  Status call(const Caller& caller, SessionUpdates* updates, uint16_t method,
              const std::vector<wire::CallValue>& args, wire::Reply* reply) const;

 private:
  Status getObjects(const Caller& caller, const std::vector<wire::CallValue>& args,
                    wire::Reply* reply) const;
  Status getObject(const Caller& caller, const std::vector<wire::CallValue>& args,
                   wire::Reply* reply) const;
  Status issueLogin(const Caller& caller, const std::vector<wire::CallValue>& args,
                    wire::Reply* reply) const;
  Status findObject(const Caller& caller, const std::vector<wire::CallValue>& args,
                    wire::Reply* reply) const;
  Status beginUpdate(const Caller& caller, SessionUpdates* updates,
                     const std::vector<wire::CallValue>& args, wire::Reply* reply) const;
  Status setAttribute(SessionUpdates* updates, const std::vector<wire::CallValue>& args,
                      wire::Reply* reply) const;
  Status endUpdate(const Caller& caller, SessionUpdates* updates,
                   const std::vector<wire::CallValue>& args, wire::Reply* reply) const;
  // The repository `name` when `caller` may read it: else null, with the call's failure in
  // *status (HQ_E_PERMISSION_DENIED, logged) or HQ_OK when it is only not served.
  std::shared_ptr<const Repository> readable(const Caller& caller, const std::string& name,
                                             const char* what, Status* status) const;

  RepositorySet* const repositories_;
  const CallerAccess* const access_;
  const QueryEngine engine_;
  ServerLog* const log_;
  OneTimeLogins* const logins_;
};

// What one session exports: one object that answers both metadata interfaces.
class MetadataObject final : public transport::RemoteObject,
                             public std::enable_shared_from_this<MetadataObject> {
 public:
  MetadataObject(const MetadataService* service, Caller caller)
      : service_(service), caller_(std::move(caller)) {}

  Status invoke(transport::RemoteConnection& connection, uint16_t method,
                const std::vector<wire::CallValue>& args, wire::Reply* reply) override;
  std::shared_ptr<transport::RemoteObject> query(const RuxUuid& iid) override;

 private:
  const MetadataService* const service_;
  const Caller caller_;
  SessionUpdates updates_;
};

}  // namespace hq::meta
