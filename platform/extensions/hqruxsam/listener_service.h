// The listener service: the reactor, the callback threads (a pool of the worker-pool extension),
// the protocol bindings, the listeners and the connection table.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hq/hqepdl.h"
#include "hq/hqruxsam.h"
#include "platform/extensions/hqruxsam/connection.h"
#include "platform/extensions/hqruxsam/connection_table.h"
#include "platform/extensions/hqruxsam/reactor.h"
#include "platform/extensions/hqruxsam/stall_watch.h"
#include "platform/extensions/hqruxsam/tcp_listener.h"
#include "runtime/frame/extension_object.h"
#include "runtime/login/period_tally.h"

namespace hq {

class ListenerServiceImpl final : public ExtensionObject<ListenerServiceImpl, ListenerService>,
                                  private ConnectionHost,
                                  private ListenerHost {
 public:
  // Null when the worker-pool extension or the threads are missing (the reason goes to sink).
  static ListenerServiceImpl* create(ExtContext* context);

  void destroy() override;

  Listener* createListener(const char16_t* host, uint32_t hostLength, uint16_t port,
                           uint32_t protocolCount, const uint8_t* protocols, uint32_t flags,
                           uint32_t* systemError) override;
  Status registerHandler(uint32_t kind, ProtocolBinding* binding) override;
  Status readRequest(ListenerConnection* connection) override;
  ListenerConnection* findConnection(uint32_t flags, uint32_t id) override;
  void releaseFound(ListenerConnection* connection) override;
  Status transferConnection(int channel, ListenerConnection* connection, const void* record,
                            uint64_t size) override;
  Status receiveConnection(int channel, void* record, uint64_t capacity, uint64_t* size,
                           int* descriptor) override;
  Status clientSocketForChild(ListenerConnection* connection, int* fd) override;
  Status takeInput(ListenerConnection* connection, uint8_t* dest, uint32_t capacity,
                   uint32_t* size) override;
  Status takeStream(ListenerConnection* connection, ByteStream** stream, uint8_t* preread,
                    uint32_t capacity, uint32_t* prereadSize) override;
  Status listenerVersion(uint64_t* major, uint64_t* minor, uint64_t* third) override;
  void beginCarry() override;
  void endCarry() override;
  void stopServing() override;

 private:
  ListenerServiceImpl() = default;
  // Ends only through destroy(), which stops the reactor before the members go.
  friend class ExtensionObject<ListenerServiceImpl, ListenerService>;
  ~ListenerServiceImpl() = default;
  Status startThreads(ExtContext* context);
  // The certificate and key named by the host, when it names them.
  Status loadTls(ExtContext* context);

  // ConnectionHost and ListenerHost.
  Reactor& reactor() override { return reactor_; }
  ConnectionTable& table() override { return table_; }
  void dispatch(ConnectionImpl* connection) override;
  ProtocolBinding* binding(uint32_t kind) override;
  ListenerService* service() override { return this; }
  StallWatch& stallWatch() override { return stallWatch_; }
  Logger* logger() override { return logger_; }
  void adopt(int fd, const sockaddr_storage& peer, uint16_t port,
             const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT],
             PortSlot slot) override;
  SSL_CTX* tlsContext() override { return tlsContext_; }
  bool keep(TcpListener* listener) override;
  void logRefusal(const ConnectionImpl& connection, Status status, const std::u16string& why) override;
  void tellRefusals(const std::vector<PeriodTally::Summary>& due);
  bool makeRoom(PortLoad& load, uint16_t port) override;
  // A carried listener made for this host and port, taken out of the carried ones; else null,
  // and the carried sockets on the port are closed so that a new one can be bound.
  TcpListener* takeCarried(std::u16string_view host, uint16_t port);
  // The listeners of createListener, made under listenersMutex_.
  TcpListener* listenOn(std::u16string_view host, uint16_t port,
                        const uint8_t flags[HQ_LISTEN_PROTOCOL_COUNT],
                        std::shared_ptr<PortLoad> load, uint32_t* systemError);
  Listener* listenOnAddresses(uint16_t port, const uint8_t flags[HQ_LISTEN_PROTOCOL_COUNT],
                              uint32_t* systemError);
  // Takes a listener out of listeners_, under listenersMutex_.
  void unlist(TcpListener* listener);
  // Closes a socket made for a port that failed, under listenersMutex_.
  void forget(TcpListener* listener);

  // A pool item is either the reactor (a turn) or a connection (its queued entry).
  static Status runItem(void* context, void* item, WorkerPool* pool, WorkCompletion* completion);
  // Takes the reactor's turns on this thread for as long as the reactor wants it to wait.
  void takeTurns();

  Reactor reactor_;
  StallWatch stallWatch_;  // after the reactor: its timer leaves the set before the set closes
  ConnectionTable table_;
  ExtModuleHeader* poolExtension_ = nullptr;
  WorkerPool* callbacks_ = nullptr;
  std::atomic<ProtocolBinding*> bindings_[HQ_LISTEN_PROTOCOL_COUNT] = {};
  Logger* logger_ = nullptr;
  uint32_t portCap_ = 0;
  uint32_t connectBackCap_ = 0;  // of a port of Connect Back alone
  std::chrono::milliseconds firstMessageTimeout_{0};
  std::vector<std::u16string> listenAddresses_;  // empty: every local address
  // Refusals of Bridge clients, told once per address in each period.
  static constexpr std::chrono::seconds kRefusalPeriod{10};
  std::mutex refusalsMutex_;
  PeriodTally refusals_{kRefusalPeriod};
  SSL_CTX* tlsContext_ = nullptr;  // null: a TLS handshake is refused
  std::mutex listenersMutex_;
  // By the port they are bound to: a new listener is checked against those of its port only.
  std::unordered_multimap<uint16_t, TcpListener*> listeners_;
  bool carrying_ = false;
  // Destroyed within the carry window, socket kept; by the port they were made for.
  std::unordered_multimap<uint16_t, TcpListener*> carried_;
};

}  // namespace hq
