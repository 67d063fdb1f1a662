#include "app/CQuarn_TestDlg.h"

#include <iterator>

#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>

#include "app/AppIcon.h"
#include "app/CAboutDlg.h"
#include "app/CNetCardSel.h"
#include "app/CardList.h"
#include "app/HostComPorts.h"
#include "app/IoSnapshot.h"
#include "master/AdapterTable.h"
#include "master/BusMaster.h"
#include "master/MasterModule.h"
#include "master/RequestInterface.h"
#include "panels/CardObjects.h"
#include "platform/Clock.h"
#include "platform/window/EventPump.h"
#include "platform/window/MessageBox.h"

namespace {

QString Text(const char16_t *text) { return QString::fromUtf16(text); }
const QString kCaption = QStringLiteral("提示");

// Tabs in order: caption and the index the poll worker branches on.
constexpr const char16_t *kTabCaptions[] = {u"IO测试", u"串口(自定义协议)测试", u"串口(Modbus协议)测试",
                                           u"AD稳定性测试", u"设置", u"产线测试"};
constexpr int kTabCount = int(std::size(kTabCaptions));
constexpr int kProductionTab = 5;

// The permission message is shown once per run of the program.
bool permissionMessageShown = false;

void WriteSerialMode(BusMaster &master, uint16_t position, uint8_t mode) {
  uint32_t abortCode = 0;
  SdoDownload(master, position, OBJ_SERIAL_MODE.index, OBJ_SERIAL_MODE.subindex, &mode, 1, abortCode);
}

// A page's pass as the poll worker runs it.
PollPass WorkerPassOf(PagePollPass pass) {
  if (!pass) return {};
  return [pass = std::move(pass)](CKDXThread &worker, BusMaster &master, uint16_t position) {
    pass([&worker] { return worker.Quit(); }, master, position);
  };
}

} // namespace

// What one device information pass shows, handed to the window thread. Only the latest
// pass is shown: the texts of a pass for a card chosen before are dropped.
class CQuarn_TestDlg::InfoPassView : public DeviceInfoView {
public:
  InfoPassView(CQuarn_TestDlg &window, unsigned pass) : window_(window), pass_(pass) {}

  void ShowInfoText(int id, const std::u16string &text) override {
    win::OnWindowThread(&window_, [w = &window_, pass = pass_, id, t = QString::fromStdU16String(text)] {
      if (pass == w->infoPass_) w->Dialog::SetItemText(id, t);
    });
  }
  // Decided on the window thread, where the close happens: a window being destroyed is
  // disabled, so its box could not be answered, and the close waits for this pass.
  void ShowMessage(const std::u16string &text) override {
    win::OnWindowThread(
        &window_,
        [w = &window_, pass = pass_, t = QString::fromStdU16String(text)] {
          if (!w->closing_ && pass == w->infoPass_) win::MessageBox(w, t, kCaption);
        },
        true);
  }

private:
  CQuarn_TestDlg &window_;
  const unsigned pass_;
};

CQuarn_TestDlg::CQuarn_TestDlg(const Options &options, QWidget *parent)
    : win::Dialog(parent),
      simulated_(options.simulate ? std::make_unique<SimulatedBus>(options.simulatedCard, options.simulatedCards,
                                                                     options.simulatedFaults, options.simulatedOthers)
                                  : nullptr),
      connection_(simulated_.get()), options_(options) {
  // The core's waits on this thread (stopping the master or a worker) keep the
  // window's events flowing.
  Module().messagePump = win::MakeEventPump();
  // The simulated card's serial port is a COM port of this machine while the window
  // lives, so that the serial page's PC side can open it.
  if (simulated_ && !HostComPortsRoot().empty()) {
    portHost_ = std::make_unique<host::Host>(HostComPortsRoot());
    simulatedPorts_ = std::make_unique<sim::CardComPorts>(*portHost_, simulated_->Segment());
  }
  BuildControls();
  InitWindow();
}

void CQuarn_TestDlg::BuildControls() {
  setWindowTitle(QStringLiteral("Quarn卡测试工具"));
  setMinimumSize(kMinWidth, kMinHeight);
  resize(kMinWidth + 60, kMinHeight + 60);
  setSizeGripEnabled(true);
  setWindowFlag(Qt::WindowMinMaxButtonsHint, true);

  deviceGroup_ = AddItem(IDC_DEVICE_GROUP, new QGroupBox(QStringLiteral("设备"), this));
  auto *adapterName = AddItem(IDC_ADAPTER_NAME, new QLineEdit(deviceGroup_));
  adapterName->setReadOnly(true);
  auto *choose = AddItem(IDC_CHOOSE_ADAPTER, new QPushButton(QStringLiteral("选择网卡"), deviceGroup_));
  auto *search = AddItem(IDC_SEARCH, new QPushButton(QStringLiteral("搜索从站"), deviceGroup_));
  auto *cards = AddItem(IDC_CARD_LIST, new QComboBox(deviceGroup_));
  cards->setMinimumWidth(360);
  for (QPushButton *b : {choose, search}) b->setAutoDefault(false);
  connect(choose, &QPushButton::clicked, this, &CQuarn_TestDlg::ChooseAdapter);
  connect(search, &QPushButton::clicked, this, &CQuarn_TestDlg::SearchSlaves);
  connect(cards, &QComboBox::activated, this, [this](int) { SelectCard(); });

  auto value = [this](int id, const QString &text) {
    auto *label = AddItem(id, new QLabel(text, deviceGroup_));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(110);
    return label;
  };
  auto *scanning = AddItem(IDC_SCANNING, new QLabel(QStringLiteral("正在搜索从站 ... ..."), deviceGroup_));
  auto *gone = AddItem(IDC_DISCONNECTED, new QLabel(QStringLiteral("选择的从站已断开连接"), deviceGroup_));
  for (QLabel *l : {scanning, gone}) {
    l->setStyleSheet(QStringLiteral("color: #c00000;"));
    l->hide();
  }

  auto *grid = new QGridLayout(deviceGroup_);
  grid->addWidget(new QLabel(QStringLiteral("网卡："), deviceGroup_), 0, 0);
  grid->addWidget(adapterName, 0, 1, 1, 5);
  auto *buttons = new QHBoxLayout;
  buttons->addWidget(choose);
  buttons->addWidget(search);
  buttons->addStretch();
  grid->addLayout(buttons, 0, 6, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("IO卡名称："), deviceGroup_), 1, 0);
  grid->addWidget(cards, 1, 1, 1, 5);
  auto *status = new QHBoxLayout;
  status->addWidget(scanning);
  status->addWidget(gone);
  status->addStretch();
  grid->addLayout(status, 1, 6, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("硬件版本："), deviceGroup_), 2, 0);
  grid->addWidget(value(IDC_HW_VERSION, QStringLiteral("00000")), 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("软件版本："), deviceGroup_), 2, 2);
  grid->addWidget(value(IDC_SW_VERSION, QStringLiteral("0000")), 2, 3);
  grid->addWidget(new QLabel(QStringLiteral("日期："), deviceGroup_), 2, 4);
  grid->addWidget(value(IDC_DATE, QStringLiteral("0000.00.00")), 2, 5);
  grid->addWidget(new QLabel(QStringLiteral("序列号："), deviceGroup_), 2, 6);
  grid->addWidget(value(IDC_SERIAL, QStringLiteral("0000000000000000")), 2, 7);
  grid->setColumnStretch(8, 1);

  tabs_ = AddItem(IDC_TAB, new QTabBar(this));
  tabs_->setExpanding(false);
  tabs_->setDrawBase(true);
  connect(tabs_, &QTabBar::currentChanged, this, [this](int) { SwitchPage(); });
}

void CQuarn_TestDlg::InitWindow() {
  // 1-2. The about command lives in the window's context menu; the icon.
  icon_ = AppIcon();
  setWindowIcon(icon_);
  // 3. The pages, hidden, each with this window as its owner.
  ioPage_ = new CIOdlg(this, this);
  serialPage_ = new CUsartDlg(this, this);
  modbusPage_ = new CModbusDlg(this, this);
  settingsPage_ = new CSetDlg(this, this);
  adPage_ = new CADtest(this, this);
  productionPage_ = new CProductionDlg(this, options_.productionStatePath, this);
  for (int tab = 0; tab < kTabCount; ++tab) Page(tab)->MakeChild(this);
  // 4. The tabs; the bar must not announce a change before the first page is shown.
  {
    const QSignalBlocker quiet(tabs_);
    for (const char16_t *caption : kTabCaptions) tabs_->addTab(Text(caption));
    tabs_->setCurrentIndex(0);
  }
  // 5. Page 0.
  if (CurrentTab() != 0) {
    if (CMyDlg *old = Page(CurrentTab())) old->hide();
    shared_.currentTab = 0;
    ioPage_->show();
  }
  // 6.
  LayoutPages();
  // 7. The adapters; the one named on the command line, the simulated one, or the first.
  connection_.ListAdapters();
  adapterNames_ = connection_.Names();
  adapterCount_ = connection_.Count();
  if (!options_.adapter.empty()) {
    selectedAdapter_ = connection_.Find(options_.adapter);
    if (selectedAdapter_ < 0)
      win::MessageBox(this, QStringLiteral("没有找到网卡：%1").arg(QString::fromStdString(options_.adapter)), kCaption);
  } else if (simulated_) {
    selectedAdapter_ = connection_.SimulatedIndex();
  } else if (adapterCount_ > 0) {
    selectedAdapter_ = 0;
  }
  if (selectedAdapter_ >= 0)
    Dialog::SetItemText(IDC_ADAPTER_NAME, QString::fromStdU16String(adapterNames_[size_t(selectedAdapter_)]));
  // 8.
  ConnectAdapter();
  // 9.
  SetTimer(kStatusTimer, kStatusPeriodMs);
}

CMyDlg *CQuarn_TestDlg::Page(int tab) const {
  switch (tab) {
  case 0: return ioPage_;
  case 1: return serialPage_;
  case 2: return modbusPage_;
  case 3: return adPage_;
  case 4: return settingsPage_;
  case kProductionTab: return productionPage_;
  default: return nullptr;
  }
}

PollPasses CQuarn_TestDlg::Passes() {
  return {IoStatusPoll, WorkerPassOf(serialPage_->WorkerPass()), WorkerPassOf(modbusPage_->WorkerPass())};
}

IoPageValues CQuarn_TestDlg::IoValues() const {
  const IoSnapshot &s = TheIoSnapshot();
  IoPageValues v{};
  v.inputs = s.value2000;
  v.outputs = s.value2300;
  v.encoder = s.value2020;
  v.counter1 = s.value2030;
  v.counter2 = s.value2031;
  v.ad1 = s.value2010;
  v.ad2 = s.value2011;
  v.da1 = s.value2310;
  v.da2 = s.value2311;
  v.pwm1Duty = s.value2330;
  v.pwm2Duty = s.value2331;
  v.pwm1Frequency = s.value2320;
  v.pwm2Frequency = s.value2321;
  return v;
}

std::vector<std::string> CQuarn_TestDlg::ComPorts() const {
  std::vector<std::string> ports;
  for (const ComPortEntry &entry : HostComPorts()) ports.push_back(entry.port);
  return ports;
}

void CQuarn_TestDlg::StopWorkers() {
  // A production run tests through the master; its cards are put back first.
  if (productionPage_) productionPage_->StopRun();
  // A run of the AD page reads through the master too.
  if (adPage_) adPage_->StopRun();
  StopWorker(pollWorker_);
  // The info worker ends by itself after one pass, but it must not be reading through
  // a master that is being torn down.
  StopWorker(infoWorker_);
}

void CQuarn_TestDlg::ConnectAdapter() {
  // 1.
  if (selectedAdapter_ < 0 || selectedAdapter_ >= adapterCount_) return;
  tearingDown_ = true; // no search or adapter choice while the master is rebuilt
  // 2.
  ItemAs<QComboBox>(IDC_CARD_LIST)->clear();
  // 3.
  StopWorkers();
  platform::SleepMs(1);
  // 4.
  shared_.master = nullptr;
  connection_.Disconnect();
  // 5-6.
  const ConnectOutcome outcome = connection_.Connect(selectedAdapter_);
  shared_.master = outcome.master;
  adapterName_ = outcome.master ? outcome.adapter : std::string();
  connectFailure_ = outcome.failure;
  connectDetail_ = outcome.detail;
  tearingDown_ = false;
  if (outcome.failure == ConnectFailure::CaptureDenied) TellCaptureFailure(outcome);
}

void CQuarn_TestDlg::TellCaptureFailure(const ConnectOutcome &outcome) {
  if (permissionMessageShown) return;
  permissionMessageShown = true;
  win::MessageBox(this,
                  QStringLiteral("无法在网卡 %1 上收发数据包，主站没有启动。\n%2")
                      .arg(QString::fromStdString(outcome.adapter), QString::fromStdString(outcome.detail)),
                  kCaption);
}

void CQuarn_TestDlg::SearchSlaves() {
  BusMaster *master = Master();
  if (!master || tearingDown_) return;
  if (ExclusiveRun()) {
    win::MessageBox(this, QStringLiteral("产线测试正在进行，不能搜索从站！"), kCaption);
    return;
  }
  // 1.
  if (master->scanBusy) {
    win::MessageBox(this, QStringLiteral("主站正在搜索从站！"), kCaption);
    return;
  }
  // 2.
  auto *cards = ItemAs<QComboBox>(IDC_CARD_LIST);
  cards->clear();
  const std::vector<CardListEntry> entries = ListCards(*master);
  for (const CardListEntry &entry : entries) cards->addItem(QString::fromStdU16String(entry.text), entry.position);
  if (entries.empty()) return;
  // 3.
  shared_.selectedSlave = 0;
  cards->setCurrentIndex(0);
  StartInfoPass();
  if (!pollWorker_.Running())
    StartWorker(
        pollWorker_, [this, passes = Passes()](CKDXThread &w, void *) { return CardPollWorker(w, shared_, passes); },
        this, "Thread_GetSlaveReg");
  // The first refresh comes whether or not the page is shown; only a shown page goes on.
  if (ioPage_->isVisibleTo(this)) ioPage_->isShown = 1;
  ioPage_->SetTimer(CIOdlg::kRefreshTimer, CIOdlg::kFirstRefreshMs);
  if (serialPage_->isShown) WriteSerialMode(*master, uint16_t(SelectedSlave()), 1);
  if (modbusPage_->isShown) {
    modbusPage_->SetTimer(10, 40);
    WriteSerialMode(*master, uint16_t(SelectedSlave()), 0);
  }
}

void CQuarn_TestDlg::SelectCard() {
  auto *cards = ItemAs<QComboBox>(IDC_CARD_LIST);
  const QVariant data = cards->currentData();
  if (!data.isValid()) return;
  const int32_t position = data.toInt();
  if (position == SelectedSlave()) return;
  shared_.selectedSlave = position;
  StartInfoPass();
}

void CQuarn_TestDlg::StartInfoPass() {
  ++infoPass_;
  // Chosen again while the stop below keeps the events flowing: the outer call starts
  // the pass, which reads the card selected last.
  if (stoppingInfoPass_) return;
  stoppingInfoPass_ = true;
  StopWorker(infoWorker_);
  stoppingInfoPass_ = false;
  if (closing_) return;
  const unsigned pass = infoPass_;
  static constexpr std::pair<int, const char16_t *> kUnread[] = {
      {IDC_HW_VERSION, u"00000"}, {IDC_SW_VERSION, u"0000"}, {IDC_DATE, u"0000.00.00"}, {IDC_SERIAL, u"0000000000000000"}};
  for (const auto &[id, text] : kUnread) Dialog::SetItemText(id, Text(text));
  deviceInfo_.dateValue = 0;
  deviceInfo_.serialFirst = 0;
  deviceInfo_.serialSecond = 0;
  StartWorker(
      infoWorker_,
      [this, pass](CKDXThread &w, void *) {
        InfoPassView view(*this, pass);
        return DeviceInfoRoutine(w, shared_, deviceInfo_, view);
      },
      this, "Thread_GetSlaveInfo");
}

void CQuarn_TestDlg::ChooseAdapter() {
  if (tearingDown_) return;
  if (ExclusiveRun()) {
    win::MessageBox(this, QStringLiteral("产线测试正在进行，不能更换网卡！"), kCaption);
    return;
  }
  CNetCardSel dialog(adapterNames_, adapterCount_, selectedAdapter_, this);
  if (dialog.exec() != QDialog::Accepted) return;
  selectedAdapter_ = dialog.chosen;
  if (selectedAdapter_ >= 0 && selectedAdapter_ < adapterCount_)
    Dialog::SetItemText(IDC_ADAPTER_NAME, QString::fromStdU16String(adapterNames_[size_t(selectedAdapter_)]));
  ConnectAdapter();
}

void CQuarn_TestDlg::OnTimer(int) { StatusTimer(); }

bool CQuarn_TestDlg::PreTranslateMessage(QEvent *event) {
  // The start keys work wherever the focus is while the production page is shown (a
  // foot switch or scanner does not care which control last had it).
  if (CurrentTab() == kProductionTab && productionPage_->StartKeyPressed(event)) return true;
  return win::Dialog::PreTranslateMessage(event);
}

std::string CQuarn_TestDlg::MasterProblem() const {
  if (Master()) return {};
  switch (connectFailure_) {
  case ConnectFailure::None: return {};
  case ConnectFailure::NoAdapter: return "没有可用的网卡：请接好网卡后重新启动本程序，或点击“选择网卡”。";
  case ConnectFailure::CaptureDenied:
    return "没有在网卡上收发数据包的权限：请运行安装程序（KDXdrv_Ins）安装抓包驱动，并重新登录。" +
           (connectDetail_.empty() ? std::string() : "\n" + connectDetail_);
  case ConnectFailure::CaptureFailed:
  case ConnectFailure::SetUp:
  case ConnectFailure::Reserve: break;
  }
  return "主站没有在网卡 " + connectDetail_ + " 上启动：请点击“选择网卡”换一块网卡。";
}

bool CQuarn_TestDlg::BeginExclusiveRun() {
  if (tearingDown_ || ExclusiveRun()) return false;
  shared_.exclusiveRun = true;
  // No other page is shown or written from until the run ends.
  for (int tab = 0; tab < kTabCount; ++tab)
    if (tab != kProductionTab) tabs_->setTabEnabled(tab, false);
  for (int id : {int(IDC_SEARCH), int(IDC_CHOOSE_ADAPTER)}) Item(id)->setEnabled(false);
  ioPage_->PauseAutoTest(true);
  if (adPage_) adPage_->StopRun();
  return true;
}

void CQuarn_TestDlg::EndExclusiveRun() {
  if (!ExclusiveRun()) return;
  shared_.exclusiveRun = false;
  for (int tab = 0; tab < kTabCount; ++tab) tabs_->setTabEnabled(tab, true);
  for (int id : {int(IDC_SEARCH), int(IDC_CHOOSE_ADAPTER)}) Item(id)->setEnabled(true);
  ioPage_->PauseAutoTest(false);
}

void CQuarn_TestDlg::StatusTimer() {
  BusMaster *master = Master();
  if (!master) return;
  const uint32_t busy = master->scanBusy.load();
  if (busy != shownScanBusy_) {
    ShowItem(IDC_SCANNING, busy != 0);
    shownScanBusy_ = busy;
  }
  if (SelectedSlave() >= 0) {
    const uint32_t gone = uint16_t(SelectedSlave()) >= SlaveCountOf(*master) ? 1 : 0;
    if (gone != shownDisconnected_) {
      ShowItem(IDC_DISCONNECTED, gone != 0);
      shownDisconnected_ = gone;
    }
  }
}

void CQuarn_TestDlg::SwitchPage() {
  const int next = tabs_->currentIndex();
  if (next == CurrentTab()) return;
  if (CMyDlg *old = Page(CurrentTab())) old->hide();
  shared_.currentTab = next;
  if (CMyDlg *page = Page(next)) page->show();
}

void CQuarn_TestDlg::LayoutPages() {
  if (!tabs_ || !deviceGroup_) return;
  const QRect r = rect();
  constexpr int margin = 8;
  deviceGroup_->setGeometry(margin, margin, r.width() - 2 * margin, deviceGroup_->sizeHint().height());
  const int bottom = deviceGroup_->geometry().bottom();
  tabs_->setGeometry(r.left(), bottom + 8, r.right() + 2 - r.left(), tabs_->sizeHint().height());
  const QRect pageRect(r.left(), tabs_->geometry().bottom() + 1, r.width(), r.bottom() - tabs_->geometry().bottom());
  for (int tab = 0; tab < kTabCount; ++tab)
    if (CMyDlg *page = Page(tab)) page->setGeometry(pageRect);
}

void CQuarn_TestDlg::resizeEvent(QResizeEvent *event) {
  win::Dialog::resizeEvent(event);
  LayoutPages();
}

void CQuarn_TestDlg::contextMenuEvent(QContextMenuEvent *event) {
  QMenu menu(this);
  menu.addSeparator();
  QAction *about = menu.addAction(QStringLiteral("关于 Quarn_Test(&A)..."));
  about->setData(kAboutCommand);
  if (menu.exec(event->globalPos()) == about) ShowAbout();
}

void CQuarn_TestDlg::ShowAbout() {
  CAboutDlg about(this);
  about.exec();
}

CQuarn_TestDlg::~CQuarn_TestDlg() {
  tearingDown_ = true;
  closing_ = true;
  // Nothing of this window runs again while it is taken down; the waits below still
  // dispatch what the workers hand to the window thread.
  setEnabled(false);
  KillAllTimers();
  for (int tab = 0; tab < kTabCount; ++tab)
    if (CMyDlg *page = Page(tab)) page->KillAllTimers();
  // 1. Both workers (the info worker too: it must not outlive the master it reads).
  StopWorkers();
  platform::SleepMs(10);
  // 2.
  shared_.master = nullptr;
  connection_.Disconnect();
  // 3.
  CloseAllAdapters();
  adapterNames_.clear();
  // 4. The workers go with the members; the pages and the tab control with the window.
  Module().messagePump = nullptr;
}
