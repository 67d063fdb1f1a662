// Detection of the Windows family and bitness, and the choice of the source folders
// of the driver files that fit it.
//
// A platform code's low 28 bits name the family (1 to 9, 0 for a Windows the driver
// does not support); PLATFORM_64BIT marks 64-bit Windows.
#pragma once
#include <cstdint>
#include <string>

#include "installer/ProcessGlobals.h"
#include "platform/host/FileSystem.h"
#include "platform/host/Host.h"

namespace installer {

inline constexpr uint32_t PLATFORM_64BIT = 0x10000000;
inline constexpr uint32_t kPlatformFamilyMask = 0x0FFFFFFF;

// The code for a Windows version, product type and bitness.
uint32_t PlatformCodeFor(uint32_t major, uint32_t minor, uint8_t productType, bool is64BitWindows);

// Asks the host for version, architecture and product type; sets is64BitWindows and
// looks up the redirection switches. 0 when the version cannot be read.
uint32_t DetectPlatform(host::Host &host, const host::FileSystem &files, ProcessGlobals &globals);

// Finds the redirection switches on 64-bit Windows (bound to files); clears them on
// 32-bit Windows.
void LoadRedirectionSwitch(host::Host &host, const host::FileSystem &files, ProcessGlobals &globals);

// The source subfolders (below the program folder, ending in a backslash) of npf.sys
// and of the libraries; false when the platform is not supported.
bool ChooseSourceFolders(uint32_t platformCode, std::string *sysFolder, std::string *dllFolder);

// The folder of the running program, without a trailing separator.
std::string ProgramFolder();

} // namespace installer
