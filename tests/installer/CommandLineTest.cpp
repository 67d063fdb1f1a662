// The installer's command line, run as a script would run the built program.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

#include "TempFolder.h"
#include "installer/CommandLine.h"

namespace {

struct ProgramRun {
  int exitCode;
  std::string out;
};

ProgramRun Installer(const std::string &arguments) {
  const std::string command = std::string(KDXDRV_INS_PATH) + " " + arguments + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, {}};
  std::string out;
  std::array<char, 256> chunk;
  while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

} // namespace

TEST(CommandLine, InstallStatusUninstallOnAFreshHost) {
  TempFolder folder;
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
    const ProgramRun run = Installer(step.action + root);
    EXPECT_EQ(run.exitCode, step.exitCode) << step.action;
    EXPECT_EQ(run.out, step.line) << step.action;
  }
}

TEST(CommandLine, FailureTextsBecomeTerminalLinesAndExitNonZero) {
  TempFolder folder;
  ASSERT_EQ(setenv("QUARN_HOST_ROOT", (folder.Path() + "/env-host").c_str(), 1), 0);
  const ProgramRun status = Installer("--status");
  unsetenv("QUARN_HOST_ROOT");
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_TRUE(std::filesystem::exists(folder.Path() + "/env-host/host.json")) << "the host comes from the environment";

  EXPECT_EQ(installer::TerminalText("驱动卸载失败！\r\n\r\n驱动管理器无法打开。"), "驱动卸载失败！\n\n驱动管理器无法打开。");
  EXPECT_EQ(Installer("--install --uninstall").exitCode, 2);
  EXPECT_EQ(Installer("--install --bogus").exitCode, 2);
  EXPECT_EQ(Installer("--status --host-root").exitCode, 2);
}
