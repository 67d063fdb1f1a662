// The serial test page (tab 1, template 129): on the left a serial port of the PC,
// opened, written and read through CSerialPort; on the right the card's serial port,
// reached through the card's block protocol: text sent in blocks of 32 bytes, received
// blocks fetched by the main window's poll worker while this page is shown. Text typed
// and shown goes through the ANSI code page (GBK).
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "Class/SerialPort/SerialPort.h"
#include "panels/AnsiStream.h"
#include "panels/CardSerial.h"
#include "panels/pages/CMyDlg.h"

class CUsartDlg : public CMyDlg, public SerialPortOwner {
  Q_OBJECT
public:
  enum {
    IDD = 129,
    IDC_PC_PORT = 1011,
    IDC_PC_BAUD = 1012,
    IDC_PC_DATA_BITS = 1013,
    IDC_PC_STOP_BITS = 1014,
    IDC_PC_PARITY = 1015,
    IDC_REFRESH = 1050,
    IDC_OPEN = 1051,
    IDC_PC_TEXT = 1031,
    IDC_PC_SEND = 1052,
    IDC_PC_RECEIVED = 1005,
    IDC_PC_HEX = 1150,
    IDC_PC_CLEAR = 1054,
    IDC_DIVIDER = 1101,
    IDC_CARD_BAUD = 1016,
    IDC_CARD_DATA_BITS = 1017,
    IDC_CARD_STOP_BITS = 1018,
    IDC_CARD_PARITY = 1019,
    IDC_CARD_SET = 1053,
    IDC_CARD_TEXT = 1032,
    IDC_CARD_SEND = 1055,
    IDC_CARD_RECEIVED = 1006,
    IDC_CARD_HEX = 1151,
    IDC_CARD_CLEAR = 1056,
  };
  enum { kReceiveTimer = 2 };

  explicit CUsartDlg(PageOwner *owner, QWidget *parent = nullptr);
  ~CUsartDlg() override;

  CSerialPort port;
  uint32_t isShown = 0;
  uint32_t pcHexDisplay = 0;
  uint32_t cardHexDisplay = 0;

  // The poll worker's pass while this page is shown: one receive of the card's block
  // protocol; a block is appended to the card box on the window thread.
  PagePollPass WorkerPass() override;

  // The controls' operations.
  void RefreshPortList();
  void OpenOrClose();
  void SendOnPc();
  void SetCardBaudRate();
  void SendThroughCard();
  // Appends a block the card received to box 1006 (text, or hex with 1151 checked). An
  // empty block, after a poll that found nothing new, shows a byte held back for the
  // rest of a double-byte character.
  void ShowCardBlock(const std::vector<uint8_t> &bytes);

  // SerialPortOwner: the port's monitor thread hands its notifications over here.
  void PostToOwnerThread(std::function<void()> task) override;
  intptr_t OnSerialMessage(uint32_t message, uintptr_t wParam, const std::string &portName) override;

protected:
  void OnTimer(int id) override;
  void OnShowChanged(bool shown) override;

private:
  void BuildControls();
  void Append(int id, const QString &text);
  bool CardSelected();

  QuietLineAssembler received_; // the PC bytes not yet shown (rxBuffer, rxCount)
  AnsiStream cardText_;         // a character cut between two card blocks
  std::atomic<bool> cardFlushDue_{false}; // the worker's: a block came since the last empty poll
};
