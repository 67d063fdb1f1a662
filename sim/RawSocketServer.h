// Serves a simulated segment on a real network interface: a raw packet socket bound to
// the interface and to the EtherCAT EtherType receives the master's frames and sends the
// segment's answers straight back, one frame at a time, as fast as the link allows.
#pragma once
#include <atomic>
#include <string>

#include "sim/LinkLoss.h"
#include "sim/Segment.h"

namespace sim {

class RawSocketServer {
public:
  explicit RawSocketServer(Segment &segment) : segment_(segment) {}
  ~RawSocketServer();
  RawSocketServer(const RawSocketServer &) = delete;
  RawSocketServer &operator=(const RawSocketServer &) = delete;

  // Loses frames in both directions as `loss` draws (null: none). It must outlive Serve.
  void SetLoss(LinkLoss *loss) { loss_ = loss; }
  // Opens and binds the socket. Empty on success, else a one-line reason.
  std::string Open(const std::string &interfaceName);
  // Answers frames until `stop` is set; a signal that sets it ends the wait at once.
  void Serve(const std::atomic<bool> &stop);

private:
  Segment &segment_;
  LinkLoss *loss_ = nullptr;
  int socket_ = -1;
  int interfaceIndex_ = 0;
};

} // namespace sim
