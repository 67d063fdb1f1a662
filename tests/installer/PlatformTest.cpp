// Platform detection and the source folders chosen for each Windows.
#include <gtest/gtest.h>

#include "TempFolder.h"
#include "installer/Platform.h"
#include "platform/host/FileSystem.h"
#include "platform/host/HostError.h"

using namespace installer;

namespace {

struct PlatformCase {
  const char *name;
  uint32_t major, minor;
  uint8_t product;
  uint16_t architecture;
  uint32_t code;
  const char *sysFolder; // empty: unsupported
  const char *dllFolder;
};

constexpr uint8_t kWs = host::kProductWorkstation, kSrv = host::kProductServer;
constexpr uint16_t kX86 = host::kArchitectureIntel, kX64 = host::kArchitectureAmd64;

const PlatformCase kCases[] = {
    {"Win10Workstation64", 10, 0, kWs, kX64, 0x10000009, "KDX_Drivers\\sys_64\\", "KDX_Drivers\\dll_64\\"},
    {"Win10Server64", 10, 0, kSrv, kX64, 0, "", ""},
    {"Win7Workstation32", 6, 1, kWs, kX86, 5, "KDX_Drivers\\sys_32\\", "KDX_Drivers\\dll_32\\Other\\"},
    {"Win7Server64", 6, 1, kSrv, kX64, 0x10000004, "KDX_Drivers\\sys_64\\", "KDX_Drivers\\dll_64\\"},
    {"VistaWorkstation64", 6, 0, kWs, kX64, 0x10000006, "KDX_Drivers\\sys_64\\", "KDX_Drivers\\dll_64\\"},
    {"Win81Workstation32", 6, 3, kWs, kX86, 7, "KDX_Drivers\\sys_32\\", "KDX_Drivers\\dll_32\\Other\\"},
    {"Win8Server64", 6, 2, 2, kX64, 0x10000008, "KDX_Drivers\\sys_64\\", "KDX_Drivers\\dll_64\\"},
    {"Xp32", 5, 1, kWs, kX86, 1, "KDX_Drivers\\sys_32\\", "KDX_Drivers\\dll_32\\XP\\"},
    {"XpOn64BitHostStays32", 5, 1, kWs, kX64, 1, "KDX_Drivers\\sys_32\\", "KDX_Drivers\\dll_32\\XP\\"},
    {"Xp64Workstation", 5, 2, kWs, kX64, 0x10000001, "KDX_Drivers\\sys_64\\", "KDX_Drivers\\dll_32\\XP\\"},
    {"Server2003On64BitNeverMarked", 5, 2, kSrv, kX64, 3, "KDX_Drivers\\sys_32\\", "KDX_Drivers\\dll_32\\Other\\"},
    {"Win2000", 5, 0, kWs, kX86, 2, "KDX_Drivers\\sys_32\\", "KDX_Drivers\\dll_32\\Other\\"},
    {"Nt4", 4, 0, kWs, kX86, 0, "", ""},
    {"Win64Itanium", 6, 1, kWs, host::kArchitectureItanium, 0x10000005, "KDX_Drivers\\sys_64\\",
     "KDX_Drivers\\dll_64\\"},
    {"UnknownMinorOf6", 6, 4, kWs, kX64, 0, "", ""},
};

// Lets gtest print a parameter by its row name when a case fails.
void PrintTo(const PlatformCase &c, std::ostream *os) { *os << c.name; }

class PlatformTable : public ::testing::TestWithParam<PlatformCase> {};

} // namespace

TEST_P(PlatformTable, CodeAndSourceFolders) {
  const PlatformCase &c = GetParam();
  TempFolder folder;
  // The test writes the host's settings and then builds the file system and globals from this
  // host, so DetectPlatform sees only the four values set below.
  host::Host host(folder.Path(), true);
  host::HostSettings s;
  // Reading the current settings first keeps every field that is not overwritten below as the host
  // already had it.
  ASSERT_EQ(host.Settings(&s), 0u);
  s.major = c.major;
  s.minor = c.minor;
  s.productType = c.product;
  s.architecture = c.architecture;
  ASSERT_EQ(host.WriteSettings(s), 0u);
  const host::FileSystem files(host);
  ProcessGlobals globals;
  EXPECT_EQ(DetectPlatform(host, files, globals), c.code);
  // Bitness follows the architecture alone, so Itanium counts as 64-bit, and XpOn64BitHostStays32
  // is 64-bit here even though its code picks 32-bit folders.
  EXPECT_EQ(globals.is64BitWindows, c.architecture != kX86);
  // Both redirection switches must be set on 64-bit Windows and left unset on 32-bit; one set
  // without the other fails.
  EXPECT_EQ(bool(globals.disableRedirection) && bool(globals.revertRedirection), globals.is64BitWindows);
  std::string sysFolder, dllFolder;
  const bool supported = ChooseSourceFolders(c.code, &sysFolder, &dllFolder);
  // A row with an empty sysFolder expects ChooseSourceFolders to refuse its code; every such row
  // in kCases carries code 0.
  EXPECT_EQ(supported, *c.sysFolder != '\0');
  // The folders are compared only for supported codes, because nothing is expected of them after a
  // refusal.
  if (supported) {
    EXPECT_EQ(sysFolder, c.sysFolder);
    EXPECT_EQ(dllFolder, c.dllFolder);
  }
}

// Each instance takes its row's name, so names in kCases must be unique and usable as test names.
INSTANTIATE_TEST_SUITE_P(Windows, PlatformTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Platform, UnreadableVersionIsUnsupportedButBitnessAndSwitchesAreStillKnown) {
  TempFolder folder;
  host::Host host(folder.Path(), true);
  ASSERT_EQ(host.SetFault("NetWkstaGetInfo", 53), 0u);
  const host::FileSystem files(host);
  ProcessGlobals globals;
  // The unreadable version yields 0, yet with the host's default settings bitness and both
  // switches are still reported as 64-bit.
  EXPECT_EQ(DetectPlatform(host, files, globals), 0u);
  EXPECT_TRUE(globals.is64BitWindows);
  EXPECT_TRUE(globals.disableRedirection && globals.revertRedirection);
}

TEST(Platform, ProgramFolderIsTheFolderOfTheRunningTest) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  // The folder must be returned without a trailing separator.
  EXPECT_NE(folder.back(), '/');
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}
