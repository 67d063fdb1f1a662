// One CoE SDO transfer of one object entry of one slave, queued on the slave and moved
// through its states by the slave's request machine.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "master/ListNode.h"

enum class RequestState : uint32_t { Init = 0, Queued = 1, Busy = 2, Success = 3, Failure = 4 };

enum class SdoDirection : uint32_t { Download = 1, Upload = 2 };

struct SdoRequest {
  ListNode link; // in the slave's request queue
  uint16_t index = 0;
  uint8_t subindex = 0;
  uint8_t *data = nullptr; // owned by the issuer; an upload may replace it by a larger one
  uint32_t memSize = 0;
  uint32_t dataSize = 0; // bytes to download, or bytes uploaded so far
  uint32_t completeAccess = 0;
  uint32_t responseTimeout = 1000; // ms the slave may take to answer one mailbox message
  SdoDirection direction = SdoDirection::Upload;
  // Read by waiting callers without a lock; written only by the worker thread once queued.
  std::atomic<RequestState> state{RequestState::Init};
  uint32_t transferStart = 0;
  uint32_t errorNumber = 0;
  uint32_t abortCode = 0;
};

inline SdoRequest *RequestOfLink(ListNode *node) { return RecordAt<SdoRequest>(node, offsetof(SdoRequest, link)); }
