/*
 * Maps integer connection handles to the connections behind them, in one process-wide map under a
 * mutex, and remembers for each thread the handle it was given last. Adding a connection takes
 * ownership of it, finding one lends a raw pointer to the owning thread alone, and removing one
 * takes it out under the lock and closes it afterwards. Queue handles are looked up inside the
 * connection without a lock, which holds only while callers get that connection through
 * findConnection.
 */
#include "platform/mqi/connection_table.h"

#include <mutex>

namespace hq::mqi {
namespace {

struct ConnectionTable {
  std::mutex lock;
  std::map<MQHCONN, std::unique_ptr<QueueConnection>> connections;
  MQHCONN last = 0;
};

ConnectionTable& table() {
  // Built on first use, which C++ makes safe when several threads arrive at once.
  static ConnectionTable instance;
  return instance;
}

thread_local MQHCONN currentConnection = MQHC_UNUSABLE_HCONN;

}  // namespace

MQHCONN threadConnection() { return currentConnection; }

MQHCONN addConnection(std::unique_ptr<QueueConnection> connection) {
  ConnectionTable& t = table();
  std::lock_guard hold(t.lock);
  // Handles are not used again, so a stale handle never reaches a later connection.
  MQHCONN handle = ++t.last;
  t.connections[handle] = std::move(connection);
  currentConnection = handle;
  return handle;
}

QueueConnection* findConnection(MQHCONN handle, CallOutcome* refusal) {
  ConnectionTable& t = table();
  // The lock covers the map, not the connection. The pointer stays good after it is released
  // because the map holds the connection by unique_ptr, so other insertions and removals do not
  // move it, and because the owning thread is the one that removes it.
  std::lock_guard hold(t.lock);
  auto found = t.connections.find(handle);
  if (found == t.connections.end()) {
    *refusal = callFailed(MQRC_HCONN_ERROR, "the connection handle " + std::to_string(handle) +
                                                " is not a connection");
    return nullptr;
  }
  // The owner is recorded when the QueueConnection is constructed, not when it is added, so it
  // must be constructed on the thread that will use it.
  if (found->second->owner != std::this_thread::get_id()) {
    *refusal = callFailed(MQRC_HCONN_ERROR, "the connection handle " + std::to_string(handle) +
                                                " belongs to another thread");
    return nullptr;
  }
  return found->second.get();
}

void removeConnection(MQHCONN handle) {
  // Declared outside the locked block so that the connection outlives the lock: both its closing
  // and its destruction happen after the mutex is released.
  std::unique_ptr<QueueConnection> removed;
  {
    ConnectionTable& t = table();
    std::lock_guard hold(t.lock);
    auto found = t.connections.find(handle);
    // An unknown handle is ignored, so removing twice does no harm.
    if (found == t.connections.end()) return;
    removed = std::move(found->second);
    t.connections.erase(found);
  }
  if (currentConnection == handle) currentConnection = MQHC_UNUSABLE_HCONN;
  // Closed outside the table's lock: a broker slow to answer holds up no other thread.
  removed->link.close();
}

// The pointer refers into the connection's map; std::map keeps it valid while other queues are
// opened or closed, until this entry itself is erased.
QueueObject* findObject(QueueConnection& connection, MQHOBJ handle, CallOutcome* refusal) {
  auto found = connection.objects.find(handle);
  if (found != connection.objects.end()) return &found->second;
  *refusal = callFailed(MQRC_HOBJ_ERROR, "the object handle " + std::to_string(handle) +
                                             " is not an open queue of the connection");
  return nullptr;
}

}  // namespace hq::mqi
