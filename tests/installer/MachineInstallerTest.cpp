// The installer on this machine, with a temporary folder standing for "/": the capture
// helper goes into its folder root's, the group's, 0750 and with cap_net_raw alone;
// the removal leaves no capability on any file; and every trap (a folder or a file that
// another user controls, a hard link made after the installation) ends with no
// capability on a file anyone else controls. Needs root; skipped otherwise.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sys/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OtherUser.h"
#include "TempFolder.h"
#include "installer/CapabilityInstaller.h"
#include "installer/InstallerView.h"

namespace fs = std::filesystem;
using installer::CapabilityInstaller;

namespace {

// Keeps only the last status. Button texts and states are ignored here.
struct RecordingView : installer::InstallerView {
  void SetStatus(std::string_view text) override { status = text; }
  void SetInstallText(std::string_view) override {}
  void EnableInstall(bool) override {}
  void EnableUninstall(bool) override {}
  std::string status;
};

// cap_get_file returns null for a file without capabilities, which gives an empty string. "?"
// marks a failed conversion to text, and both results are freed with cap_free.
std::string CapsOf(const std::string &path) {
  cap_t caps = cap_get_file(path.c_str());
  if (!caps) return {};
  char *text = cap_to_text(caps, nullptr);
  std::string out = text ? text : "?";
  cap_free(text);
  cap_free(caps);
  return out;
}

// Every file below the folder that carries capabilities.
std::vector<std::string> FilesWithCapabilities(const std::string &folder) {
  std::vector<std::string> found;
  for (const auto &entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && !entry.is_symlink() && !CapsOf(entry.path().string()).empty())
      found.push_back(entry.path().string());
  return found;
}

constexpr const char *kInstallDone = "驱动安装完成！";
constexpr const char *kFolderRefused = "驱动安装失败！ 原因： \r\n\r\n驱动管理器无法打开 。";

class MachineInstaller : public ::testing::Test {
protected:
  // GTEST_SKIP inside SetUp skips the test body too. The two tool programs get cap_net_admin and
  // cap_net_raw, so the tests can check that installing strips them.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "setting file capabilities needs root";
    fs::permissions(folder.Path(), fs::perms(0755));
    fs::create_directories(Programs());
    fs::copy_file(QUARN_CAPTURE_HELPER, Programs() + "/quarn-capture-helper");
    // As an earlier version left them: the tool's programs with capabilities.
    for (const char *name : {"Quarn_Test", "quarnctl"}) {
      fs::copy_file(QUARN_CAPTURE_HELPER, Programs() + "/" + name);
      cap_t old = cap_from_text("cap_net_admin,cap_net_raw=ep");
      cap_set_file((Programs() + "/" + name).c_str(), old);
      cap_free(old);
    }
    layout.root = folder.Path();
  }

  std::string Programs() const { return folder.Path() + "/bin"; }
  std::string Helper() const { return layout.HelperFolder() + "/quarn-capture-helper"; }

  CapabilityInstaller &Started() {
    view = RecordingView();
    logic = std::make_unique<CapabilityInstaller>(Programs(), view, installer::kCaptureLibraries, layout);
    logic->Start();
    return *logic;
  }

  TempFolder folder;
  installer::MachineLayout layout;
  RecordingView view;
  std::unique_ptr<CapabilityInstaller> logic;
};

} // namespace

TEST_F(MachineInstaller, InstallsTheHelperAloneWithTheCaptureRightAndRemovesItWithoutTrace) {
  EXPECT_FALSE(Started().DriverInstalled());
  ASSERT_TRUE(logic->InstallThread()) << view.status;
  EXPECT_EQ(view.status, kInstallDone);
  struct stat st {};
  ASSERT_EQ(stat(Helper().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type bits.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(CapsOf(Helper()), "cap_net_raw=ep");
  EXPECT_EQ(FilesWithCapabilities(folder.Path()), std::vector<std::string>{Helper()})
      << "the tool's programs lose what an earlier version gave them";
  EXPECT_TRUE(Started().DriverInstalled());
  EXPECT_EQ(view.status, "驱动已经安装！");
  // Report()[0] is the helper's line: its path, owner and group, mode and capabilities.
  EXPECT_EQ(logic->Report()[0], "capture helper: " + Helper() + ", root:quarn 0750, cap_net_raw=ep");

  ASSERT_TRUE(logic->UninstallDriver()) << view.status;
  EXPECT_EQ(view.status, "驱动已成功卸载！");
  EXPECT_FALSE(fs::exists(Helper()));
  EXPECT_TRUE(FilesWithCapabilities(folder.Path()).empty());
  EXPECT_FALSE(Started().UninstallDriver()) << "nothing to remove";
}

namespace {

// A trap is laid either before the first installation, which must then fail with installStatus, or
// after a good one, where problem must appear in Report()[0] and removal must still clean up.
struct Trap {
  const char *name;
  bool afterInstallation; // laid after a good installation, else before the first
  const char *installStatus; // for the traps laid before
  const char *problem;       // what the status report says, for those laid after
};

const Trap kTraps[] = {
    {"FolderOfAnotherUser", false, kFolderRefused, nullptr},
    {"FolderWritableByOthers", false, kFolderRefused, nullptr},
    {"ParentWritableByOthers", false, kFolderRefused, nullptr},
    {"HelperOfAnotherUser", true, nullptr, "is not root's"},
    {"HardLinkAfterInstallation", true, nullptr, "has 2 links"},
};

void PrintTo(const Trap &c, std::ostream *os) { *os << c.name; }

class MachineTraps : public MachineInstaller, public ::testing::WithParamInterface<Trap> {};

} // namespace

TEST_P(MachineTraps, LeaveNoCapabilityOnAFileAnotherUserControls) {
  const Trap &c = GetParam();
  const std::string name = c.name;
  const std::string elsewhere = folder.Path() + "/elsewhere";
  // The helper folder is created before being tampered with. In ParentWritableByOthers, usr/local
  // must already lie above it, or the permissions call throws.
  if (!c.afterInstallation) {
    fs::create_directories(layout.HelperFolder());
    if (name == "FolderOfAnotherUser") {
      ASSERT_EQ(chown(layout.HelperFolder().c_str(), kNobody, kNobody), 0);
    }
    if (name == "FolderWritableByOthers") fs::permissions(layout.HelperFolder(), fs::perms(0777));
    if (name == "ParentWritableByOthers") fs::permissions(folder.Path() + "/usr/local", fs::perms(0777));
    EXPECT_FALSE(Started().InstallThread());
    EXPECT_EQ(view.status, c.installStatus);
  } else {
    ASSERT_TRUE(Started().InstallThread()) << view.status;
    if (name == "HelperOfAnotherUser") {
      // Put there with the capability, as a careless hand might.
      fs::remove(Helper());
      fs::copy_file(QUARN_CAPTURE_HELPER, Helper());
      ASSERT_EQ(chown(Helper().c_str(), kNobody, kNobody), 0);
      cap_t raw = cap_from_text("cap_net_raw=ep");
      ASSERT_EQ(cap_set_file(Helper().c_str(), raw), 0);
      cap_free(raw);
    }
    // The extra link raises the helper's link count to 2, the number the expected problem text
    // reports.
    if (name == "HardLinkAfterInstallation") fs::create_hard_link(Helper(), elsewhere);
    EXPECT_FALSE(Started().DriverInstalled());
    EXPECT_NE(logic->Report()[0].find(c.problem), std::string::npos) << logic->Report()[0];
    ASSERT_TRUE(logic->UninstallDriver()) << view.status;
    EXPECT_FALSE(fs::exists(Helper()));
    EXPECT_TRUE(FilesWithCapabilities(folder.Path()).empty()) << "the removal leaves none on any file";
  }
  // This check runs after every trap, whether it was laid before or after the installation.
  EXPECT_TRUE(FilesWithCapabilities(folder.Path() + "/usr").empty());
}

INSTANTIATE_TEST_SUITE_P(Install, MachineTraps, ::testing::ValuesIn(kTraps),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MachineInstaller, AnOrdinaryUserCannotInstallOrRemove) {
  const std::string programs = Programs();
  const installer::MachineLayout l = layout;
  // The body runs in a child process without root. Its exit code is 0 only when installation fails
  // with the bare failure status, and the helper must still be absent afterwards.
  const int tried = RunAsOrdinaryUser([&] {
    RecordingView v;
    CapabilityInstaller user(programs, v, installer::kCaptureLibraries, l);
    user.Start();
    return !user.InstallThread() && v.status == "驱动安装失败！" ? 0 : 1;
  });
  EXPECT_EQ(tried, 0);
  EXPECT_FALSE(fs::exists(Helper()));
  ASSERT_TRUE(Started().InstallThread());
  const int removed = RunAsOrdinaryUser([&] {
    RecordingView v;
    CapabilityInstaller user(programs, v, installer::kCaptureLibraries, l);
    user.Start();
    return !user.UninstallDriver() && v.status == "驱动卸载失败！\r\n\r\n无法获得权限！" ? 0 : 1;
  });
  EXPECT_EQ(removed, 0);
  // The refused removal leaves the helper's capability as root installed it.
  EXPECT_EQ(CapsOf(Helper()), "cap_net_raw=ep");
}
