// The CoE SDO transfer machine: reads (upload) or writes (download) one object entry of
// a slave through its mailbox, expedited, normal or segmented. The master is always the
// client and never sends an abort: a failure ends the transfer with an error number.
#pragma once
#include <cstdint>
#include <span>

#include "mailbox/MailboxMachine.h"

struct SdoRequest;

// The mailbox head comes first, so that the states, which receive the head, can reach
// the whole record.
struct CoeMachine {
  MailboxMachine head;
  SdoRequest *request = nullptr;
  uint32_t completeSize = 0; // announced by the slave in an upload
  uint8_t toggle = 0;
  uint32_t offset = 0;    // download: bytes sent so far
  uint32_t remaining = 0; // download: bytes still to send
  uint32_t segmentSize = 0;
};

// Points the machine at a request and sets its first state (download or upload).
void StartCoeTransfer(CoeMachine &machine, BusSlave &slave, SdoRequest &request);

// True when the reply is an emergency message (which is then dropped).
bool IsEmergency(uint16_t length, std::span<const uint8_t> payload, CoeMachine &machine);

// Text of an SDO abort code, or nullptr.
const char *AbortCodeText(uint32_t code);

// States.
// Before a transfer after one that gave up waiting: empty the read mailbox of replies
// nobody waits for any more.
void CoeDrainCheck(MailboxMachine &m, Datagram &d);
void CoeDrainFetch(MailboxMachine &m, Datagram &d);
// A read of the read mailbox was lost: was the mailbox emptied by it? If so, the repeat
// request asks the slave to put its reply back; then wait for its acknowledge.
void CoeLostFetchCheck(MailboxMachine &m, Datagram &d);
void CoeRepeatRequested(MailboxMachine &m, Datagram &d);
void CoeRepeatAckCheck(MailboxMachine &m, Datagram &d);
void CoeDownloadStart(MailboxMachine &m, Datagram &d);
void CoeDownloadRequest(MailboxMachine &m, Datagram &d);
void CoeDownloadCheck(MailboxMachine &m, Datagram &d);
void CoeDownloadResponse(MailboxMachine &m, Datagram &d);
void CoeDownloadSegmentRequest(MailboxMachine &m, Datagram &d);
void CoeDownloadSegmentCheck(MailboxMachine &m, Datagram &d);
void CoeDownloadSegmentResponse(MailboxMachine &m, Datagram &d);
void CoeUploadStart(MailboxMachine &m, Datagram &d);
void CoeUploadRequest(MailboxMachine &m, Datagram &d);
void CoeUploadCheck(MailboxMachine &m, Datagram &d);
void CoeUploadResponse(MailboxMachine &m, Datagram &d);
void CoeUploadSegmentRequest(MailboxMachine &m, Datagram &d);
void CoeUploadSegmentCheck(MailboxMachine &m, Datagram &d);
void CoeUploadSegmentResponse(MailboxMachine &m, Datagram &d);
