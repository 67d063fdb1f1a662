// The installer on this machine: the capture capabilities of copies of the programs
// in a folder of the test's own. Setting file capabilities needs root; without it
// these tests are skipped (the ordinary-user cases drop root in a child).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <sys/capability.h>
#include <unistd.h>

#include "OtherUser.h"
#include "RunProgram.h"
#include "TempFolder.h"
#include "installer/CapabilityInstaller.h"
#include "installer/InstallerView.h"
#include "platform/host/HostChoice.h"

namespace fs = std::filesystem;
using installer::CapabilityInstaller;

namespace {

struct RecordingView : installer::InstallerView {
  void SetStatus(std::string_view text) override { status = text; }
  void SetInstallText(std::string_view text) override { installText = text; }
  void EnableInstall(bool enabled) override { installEnabled = enabled; }
  void EnableUninstall(bool enabled) override { uninstallEnabled = enabled; }
  std::string status;
  std::string installText = "安装";
  bool installEnabled = true;
  bool uninstallEnabled = false;
};

// The capabilities of a file as text ("cap_net_admin,cap_net_raw=ep"), empty when it
// carries none.
std::string CapsOf(const std::string &path) {
  cap_t caps = cap_get_file(path.c_str());
  if (!caps) return {};
  char *text = cap_to_text(caps, nullptr);
  std::string out = text ? text : "?";
  cap_free(text);
  cap_free(caps);
  return out;
}

constexpr const char *kCapture = "cap_net_admin,cap_net_raw=ep";

class MachineInstaller : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "setting file capabilities needs root";
    // An ordinary user must be able to reach the programs.
    fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    LayOutPrograms();
  }

  // Copies of a real program stand in for the tool's programs.
  void LayOutPrograms() {
    fs::remove_all(Program());
    fs::create_directories(Program());
    for (const char *name : {"Quarn_Test", "quarnctl", "KDXdrv_Ins"})
      fs::copy_file(KDXDRV_INS_PATH, Program() + "/" + name);
  }

  std::string Program() const { return folder.Path() + "/bin"; }
  std::string File(const char *name) const { return Program() + "/" + name; }

  // The installer window's logic, started as the window starts it.
  CapabilityInstaller &Started(std::vector<std::string> libraries = installer::kCaptureLibraries) {
    view = RecordingView();
    logic = std::make_unique<CapabilityInstaller>(Program(), view, std::move(libraries));
    logic->Start();
    return *logic;
  }

  // The test tool's check for its copy, made by an ordinary user: 1 installed, 0 not.
  int CheckAsOrdinaryUser(const char *program = "Quarn_Test") {
    const std::string path = File(program);
    return RunAsOrdinaryUser([&] { return host::CaptureDriverInstalled(host::HostChoice{}, nullptr, path) ? 1 : 0; });
  }

  TempFolder folder;
  RecordingView view;
  std::unique_ptr<CapabilityInstaller> logic;
};

} // namespace

TEST_F(MachineInstaller, InstallSetsExactlyTheTwoCapabilitiesAndUninstallClearsThem) {
  Started();
  EXPECT_FALSE(logic->DriverInstalled());
  EXPECT_TRUE(logic->Supported());
  EXPECT_EQ(view.status, "");
  EXPECT_EQ(CheckAsOrdinaryUser(), 0);

  ASSERT_TRUE(logic->InstallThread()) << view.status;
  EXPECT_EQ(view.status, "驱动安装完成！");
  EXPECT_EQ(view.installText, "重装");
  EXPECT_TRUE(view.installEnabled);
  EXPECT_TRUE(view.uninstallEnabled);
  EXPECT_EQ(CapsOf(File("Quarn_Test")), kCapture);
  EXPECT_EQ(CapsOf(File("quarnctl")), kCapture);
  EXPECT_EQ(CapsOf(File("KDXdrv_Ins")), "") << "only the capturing programs";
  EXPECT_EQ(CheckAsOrdinaryUser(), 1);
  EXPECT_EQ(CheckAsOrdinaryUser("KDXdrv_Ins"), 0);

  // A new window finds it installed; reinstalling sets the same again.
  Started();
  EXPECT_TRUE(logic->DriverInstalled());
  EXPECT_EQ(view.status, "驱动已经安装！");
  ASSERT_TRUE(logic->InstallThread());
  EXPECT_EQ(CapsOf(File("Quarn_Test")), kCapture);

  ASSERT_TRUE(logic->UninstallDriver()) << view.status;
  EXPECT_EQ(view.status, "驱动已成功卸载！");
  EXPECT_EQ(view.installText, "安装");
  EXPECT_FALSE(view.uninstallEnabled);
  EXPECT_EQ(CapsOf(File("Quarn_Test")), "");
  EXPECT_EQ(CapsOf(File("quarnctl")), "");
  EXPECT_EQ(CheckAsOrdinaryUser(), 0);
  EXPECT_FALSE(logic->UninstallDriver()) << "nothing to remove";
}

TEST_F(MachineInstaller, TheProgramItselfRunsTheSameStepsFromItsOwnFolder) {
  unsetenv("QUARN_HOST_ROOT");
  const std::string installer = File("KDXdrv_Ins");
  const struct {
    const char *action;
    int exitCode;
    const char *line;
  } steps[] = {
      {"--status", 1, "安装KDX以太网类型控制卡驱动。\n"},
      {"--install", 0, "驱动安装完成！\n"},
      {"--status", 0, "驱动已经安装！\n"},
      {"--uninstall", 0, "驱动已成功卸载！\n"},
      {"--uninstall", 1, "安装KDX以太网类型控制卡驱动。\n"},
  };
  for (const auto &step : steps) {
    const ProgramRun run = RunProgram(installer + " " + step.action);
    EXPECT_EQ(run.exitCode, step.exitCode) << step.action;
    EXPECT_EQ(run.out, step.line) << step.action;
    if (std::string(step.action) == "--install") {
      EXPECT_EQ(CapsOf(File("quarnctl")), kCapture);
    }
  }
  EXPECT_EQ(CapsOf(File("Quarn_Test")), "");
}

namespace {

struct Trap {
  const char *name;
  const char *status; // the installation's failure text
};

// Each puts something other than a plain program file in place of Quarn_Test.
const Trap kTraps[] = {
    {"SymbolicLink", "驱动安装失败！ 原因： \r\n\r\n创建驱动服务失败。"},
    {"HardLink", "驱动安装失败！ 原因： \r\n\r\n创建驱动服务失败。"},
    {"Folder", "驱动安装失败！ 原因： \r\n\r\n创建驱动服务失败。"},
    {"Fifo", "驱动安装失败！ 原因： \r\n\r\n创建驱动服务失败。"},
};

void PrintTo(const Trap &c, std::ostream *os) { *os << c.name; }

class MachineTraps : public MachineInstaller, public ::testing::WithParamInterface<Trap> {};

} // namespace

TEST_P(MachineTraps, AreRefusedBeforeAnythingChanges) {
  const Trap &c = GetParam();
  const std::string outside = folder.Path() + "/outside-program";
  fs::copy_file(KDXDRV_INS_PATH, outside);
  fs::remove(File("Quarn_Test"));
  const std::string name = c.name;
  if (name == "SymbolicLink") fs::create_symlink(outside, File("Quarn_Test"));
  if (name == "HardLink") fs::create_hard_link(outside, File("Quarn_Test"));
  if (name == "Folder") fs::create_directory(File("Quarn_Test"));
  if (name == "Fifo") {
    ASSERT_EQ(mkfifo(File("Quarn_Test").c_str(), 0644), 0);
  }

  Started();
  EXPECT_FALSE(logic->DriverInstalled());
  EXPECT_FALSE(logic->InstallThread());
  EXPECT_EQ(view.status, c.status);
  EXPECT_FALSE(view.uninstallEnabled);
  EXPECT_EQ(CapsOf(outside), "") << "the file behind it is left as it was";
  EXPECT_EQ(CapsOf(File("quarnctl")), "") << "nothing changes while one program is refused";
}

INSTANTIATE_TEST_SUITE_P(Install, MachineTraps, ::testing::ValuesIn(kTraps),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MachineInstaller, RemovalRefusesALinkPutInPlaceAfterTheInstallation) {
  Started();
  ASSERT_TRUE(logic->InstallThread());
  const std::string outside = folder.Path() + "/outside-program";
  fs::copy_file(File("quarnctl"), outside); // copying drops the capabilities
  cap_t capture = cap_from_text(kCapture);
  ASSERT_EQ(cap_set_file(outside.c_str(), capture), 0);
  cap_free(capture);
  fs::remove(File("quarnctl"));
  fs::create_symlink(outside, File("quarnctl"));

  EXPECT_FALSE(logic->UninstallDriver());
  EXPECT_EQ(view.status, "驱动卸载失败！\r\n\r\n驱动服务打开失败。");
  EXPECT_TRUE(logic->DriverInstalled());
  EXPECT_TRUE(view.uninstallEnabled);
  EXPECT_EQ(CapsOf(outside), kCapture) << "the file behind the link keeps its capabilities";
  EXPECT_EQ(CapsOf(File("Quarn_Test")), kCapture);
}

TEST_F(MachineInstaller, EachInstallStepFailsWithItsText) {
  const struct {
    const char *name;
    std::vector<const char *> removed; // from the program folder ("." the folder itself)
    std::vector<std::string> libraries;
    const char *status;
  } cases[] = {
      {"CaptureLibraryMissing", {}, {"libquarn-no-such-capture.so.0"}, "驱动安装失败！ 原因： \r\n\r\n无法复制驱动文件。"},
      {"ProgramFolderGone", {"."}, installer::kCaptureLibraries, "驱动安装失败！ 原因： \r\n\r\n驱动管理器无法打开 。"},
      {"NoProgramInTheFolder", {"Quarn_Test", "quarnctl"}, installer::kCaptureLibraries,
       "驱动安装失败！ 原因： \r\n\r\n创建驱动服务失败。"},
      {"OnlyOneProgramBuilt", {"Quarn_Test"}, installer::kCaptureLibraries, "驱动安装完成！"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LayOutPrograms();
    for (const char *name : c.removed) fs::remove_all(std::string(name) == "." ? Program() : File(name));
    Started(c.libraries);
    const bool succeeds = std::string(c.status) == "驱动安装完成！";
    EXPECT_EQ(logic->InstallThread(), succeeds);
    EXPECT_EQ(view.status, c.status);
    EXPECT_EQ(view.installText, succeeds ? "重装" : "安装");
    EXPECT_TRUE(view.installEnabled);
    EXPECT_EQ(view.uninstallEnabled, succeeds);
    if (fs::exists(File("quarnctl"))) {
      EXPECT_EQ(CapsOf(File("quarnctl")), succeeds ? kCapture : "");
    }
  }
}

TEST_F(MachineInstaller, AnOrdinaryUserCannotInstallOrRemoveAndChangesNothing) {
  const std::string program = Program();
  const int installed = RunAsOrdinaryUser([&] {
    RecordingView v;
    CapabilityInstaller user(program, v);
    user.Start();
    return !user.InstallThread() && v.status == "驱动安装失败！" && v.installText == "安装" ? 0 : 1;
  });
  EXPECT_EQ(installed, 0);
  EXPECT_EQ(CapsOf(File("Quarn_Test")), "");
  EXPECT_EQ(CapsOf(File("quarnctl")), "");

  Started();
  ASSERT_TRUE(logic->InstallThread());
  const int removed = RunAsOrdinaryUser([&] {
    RecordingView v;
    CapabilityInstaller user(program, v);
    user.Start();
    return user.DriverInstalled() && !user.UninstallDriver() && v.status == "驱动卸载失败！\r\n\r\n无法获得权限！" ? 0
                                                                                                               : 1;
  });
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(CapsOf(File("Quarn_Test")), kCapture);
  EXPECT_EQ(CapsOf(File("quarnctl")), kCapture);
}
