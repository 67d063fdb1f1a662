// The installer's command line, run as a script would run the built program.
#include <gtest/gtest.h>

#include <vector>

#include "RunProgram.h"
#include "TempFolder.h"
#include "installer/CommandLine.h"

namespace {

// Runs the built installer as a separate process, with the given arguments joined after a single
// space, and returns the exit code and captured output that RunProgram collected.
ProgramRun Installer(const std::string &arguments) { return RunProgram(std::string(KDXDRV_INS_PATH) + " " + arguments); }

} // namespace

// The steps share one host root and run in order, so each sees what the one before left behind. A
// status check on an untouched root exits 1. A second install still exits 0. A second uninstall
// exits 1 and prints the same line as the first status check.
TEST(CommandLine, InstallStatusUninstallOnAFreshHost) {
  TempFolder folder;
  // The leading space lets this be appended straight after an action. The h1 subfolder does not
  // exist yet, so the first run starts on a host that nothing has touched.
  const std::string root = " --host-root " + folder.Path() + "/h1";
  const struct {
    const char *action;
    int exitCode;
    const char *line;
  } steps[] = {
      {"--status", 1, "安装KDX以太网类型控制卡驱动。\n"},
      {"--install", 0, "驱动安装完成！\n"},
      {"--status", 0, "驱动已经安装！\n"},
      {"--install", 0, "驱动安装完成！\n"},
      {"--uninstall", 0, "驱动已成功卸载！\n"},
      {"--uninstall", 1, "安装KDX以太网类型控制卡驱动。\n"},
  };
  for (const auto &step : steps) {
    // step.action is a const char * and root a std::string, so the + builds a std::string holding
    // the whole argument line.
    const ProgramRun run = Installer(step.action + root);
    EXPECT_EQ(run.exitCode, step.exitCode) << step.action;
    EXPECT_EQ(run.out, step.line) << step.action;
  }
}

TEST(CommandLine, FailureTextsBecomeTerminalLinesAndExitNonZero) {
  TempFolder folder;
  // The child process inherits this variable, which names the host root when no --host-root is
  // given. It is unset right after the run so later runs in this test program do not pick it up.
  ASSERT_EQ(setenv("QUARN_HOST_ROOT", (folder.Path() + "/env-host").c_str(), 1), 0);
  const ProgramRun status = Installer("--status");
  unsetenv("QUARN_HOST_ROOT");
  EXPECT_EQ(status.exitCode, 1);
  // A status run exits 1 when nothing is installed, yet it must still have made host.json under
  // the root named by the environment.
  EXPECT_TRUE(std::filesystem::exists(folder.Path() + "/env-host/host.json")) << "the host comes from the environment";

  // Each CR LF pair becomes a single LF, so the blank line between the two messages survives as
  // two LFs.
  EXPECT_EQ(installer::TerminalText("驱动卸载失败！\r\n\r\n驱动管理器无法打开。"), "驱动卸载失败！\n\n驱动管理器无法打开。");
  // Each of these is a usage error, which exits 2: two actions, an unknown argument, and
  // --host-root with nothing after it.
  EXPECT_EQ(Installer("--install --uninstall").exitCode, 2);
  EXPECT_EQ(Installer("--install --bogus").exitCode, 2);
  EXPECT_EQ(Installer("--status --host-root").exitCode, 2);
}

// Each case parses an argument vector in-process. An empty error string means the parse was
// accepted, and only then are mode and hostRoot compared. A value that starts with a dash, whether
// given as the next argument or after =, is never taken as the folder.
TEST(CommandLine, ArgumentsThatMakeNoSenseAreUsageErrors) {
  const struct {
    std::vector<const char *> args;
    installer::CommandMode mode;
    const char *hostRoot;
    const char *error; // empty: accepted
  } cases[] = {
      {{"--status", "--host-root", "/tmp/h"}, installer::CommandMode::Status, "/tmp/h", ""},
      {{"--host-root=/tmp/h"}, installer::CommandMode::Window, "/tmp/h", ""},
      {{}, installer::CommandMode::Window, "", ""},
      {{"--host-root", "--install"}, installer::CommandMode::Install, "", "--host-root needs a folder"},
      {{"--install", "--host-root"}, installer::CommandMode::Install, "", "--host-root needs a folder"},
      {{"--host-root=", "--status"}, installer::CommandMode::Status, "", "--host-root needs a folder"},
      {{"--host-root=-x"}, installer::CommandMode::Window, "", "--host-root needs a folder"},
      {{"--bogus"}, installer::CommandMode::Window, "", "unknown argument --bogus"},
      {{"-platform", "offscreen"}, installer::CommandMode::Window, "", "unknown argument -platform"},
      {{"--install", "--uninstall"}, installer::CommandMode::Uninstall, "", "only one of --install, --uninstall, --status"},
  };
  for (const auto &c : cases) {
    // The first element stands for the program name; the empty case still yields Window mode with
    // no error, so it is not read as an argument.
    std::vector<char *> argv{const_cast<char *>("KDXdrv_Ins")};
    std::string line;
    for (const char *a : c.args) {
      argv.push_back(const_cast<char *>(a));
      line += std::string(" ") + a;
    }
    // Labels any failure inside this iteration with the argument line that caused it.
    SCOPED_TRACE(line);
    const installer::CommandOptions o = installer::ParseCommandLine(int(argv.size()), argv.data());
    EXPECT_EQ(o.error, c.error);
    // The first character of an empty string is the terminator, so this branch runs only for
    // accepted cases.
    if (!*c.error) {
      EXPECT_EQ(o.mode, c.mode);
      EXPECT_EQ(o.hostRoot, c.hostRoot);
    }
  }
  // The program says why and exits 2, without opening a window or a host.
  for (const char *args : {"--host-root --install", "--bogus"}) {
    const ProgramRun run = Installer(args);
    EXPECT_EQ(run.exitCode, 2) << args;
    EXPECT_NE(run.out.find("usage: KDXdrv_Ins"), std::string::npos) << run.out;
    // Had "--install" been taken as the host root, running the program could have made a folder by
    // that name in the working directory.
    EXPECT_FALSE(std::filesystem::exists("--install"));
  }
}

TEST(CommandLine, StoreThatCannotBeUsedIsAUsageErrorAndIsLeftAsItIs) {
  TempFolder folder;
  const std::string root = folder.Path() + "/h";
  // Lays out a host at root first; the status run exits 1 because nothing is installed.
  ASSERT_EQ(Installer("--status --host-root " + root).exitCode, 1);
  // One store is truncated JSON. The other is well formed but holds a productType of 257, too
  // large for its field. Both must be refused the same way.
  for (const char *store : {"{\"registry\": [1, 2", R"({"services": {}, "windows": {"productType": 257}})"}) {
    WriteText(root + "/host.json", store);
    const ProgramRun run = Installer("--install --host-root " + root);
    EXPECT_EQ(run.exitCode, 2) << store;
    EXPECT_NE(run.out.find("host.json is damaged"), std::string::npos) << run.out;
    // The refused run must leave the damaged store byte for byte as it was.
    EXPECT_EQ(ReadText(root + "/host.json"), store);
  }
}
