/*
 * Turns the host's version, product type and architecture into a platform code, and maps that code
 * to the driver's source folders. DetectPlatform asks the host, records the bitness in
 * ProcessGlobals and calls LoadRedirectionSwitch before PlatformCodeFor, so the switches are
 * settled even when the code comes out 0. ChooseSourceFolders reads only the code.
 */
#include "installer/Platform.h"

#include "platform/host/ModulePath.h"

namespace installer {

uint32_t PlatformCodeFor(uint32_t major, uint32_t minor, uint8_t productType, bool is64BitWindows) {
  const bool workstation = productType == host::kProductWorkstation;
  const uint32_t bits = is64BitWindows ? PLATFORM_64BIT : 0;
  // On 5.x only a 64-bit 5.2 workstation carries PLATFORM_64BIT, sharing family 1 with 5.1; a
  // 64-bit 5.2 server gets plain 3.
  if (major == 5) {
    if (minor == 0) return 2;
    if (minor == 1) return 1;
    if (minor == 2) return workstation && is64BitWindows ? 1 | PLATFORM_64BIT : 3;
    return 0;
  }
  if (major == 6) {
    // Tested before the minor checks, so 6.0 and 6.1 servers both get 4; a 64-bit 6.1 workstation
    // falls through to 5 | PLATFORM_64BIT = 0x10000005.
    if ((minor == 0 || minor == 1) && !workstation) return 4 | bits;
    if (minor == 1) return 5 | bits;
    if (minor == 0) return 6 | bits;
    if (minor == 2 || minor == 3) return (workstation ? 7 : 8) | bits;
    return 0;
  }
  if (major == 10 && minor == 0 && workstation) return 9 | bits;
  return 0;
}

void LoadRedirectionSwitch(host::Host &host, const host::FileSystem &files, ProcessGlobals &globals) {
  if (!globals.is64BitWindows) {
    globals.disableRedirection = nullptr;
    globals.revertRedirection = nullptr;
    return;
  }
  if (globals.disableRedirection && globals.revertRedirection) return;
  constexpr const char *library = "Kernel32.dll";
  // A nonzero result is a failure; the switches then stay as they were.
  if (host.LoadLibrary(library) != 0) return;
  // The lambdas keep this pointer, so files must outlive every call of the switches.
  const host::FileSystem *fs = &files;
  if (host.GetProcAddress(library, "Wow64DisableWow64FsRedirection") == 0)
    globals.disableRedirection = [fs](void **old) { return fs->Wow64DisableWow64FsRedirection(old); };
  else
    globals.disableRedirection = nullptr;
  if (host.GetProcAddress(library, "Wow64RevertWow64FsRedirection") == 0)
    globals.revertRedirection = [fs](void *old) { return fs->Wow64RevertWow64FsRedirection(old); };
  else
    globals.revertRedirection = nullptr;
}

uint32_t DetectPlatform(host::Host &host, const host::FileSystem &files, ProcessGlobals &globals) {
  uint32_t major = 0, minor = 0;
  const bool versionKnown = host.NetWkstaGetInfo(&major, &minor) == 0;
  // Bitness and switches are settled even when the version is unknown: a removal
  // still runs on such a host and must reach the native system folder.
  uint16_t architecture = 0;
  // Returns before is64BitWindows or the switches are touched.
  if (host.NativeArchitecture(&architecture) != 0) return 0; // the host's store cannot be read
  globals.is64BitWindows = architecture == host::kArchitectureAmd64 || architecture == host::kArchitectureItanium;
  uint8_t productType = 0;
  if (host.GetVersionEx(&productType) != 0) productType = 0;
  LoadRedirectionSwitch(host, files, globals);
  if (!versionKnown) return 0;
  return PlatformCodeFor(major, minor, productType, globals.is64BitWindows);
}

bool ChooseSourceFolders(uint32_t platformCode, std::string *sysFolder, std::string *dllFolder) {
  const bool is64 = (platformCode & PLATFORM_64BIT) != 0;
  *sysFolder = is64 ? "KDX_Drivers\\sys_64\\" : "KDX_Drivers\\sys_32\\";
  const uint32_t family = platformCode & kPlatformFamilyMask;
  // Family 1 always takes the 32-bit XP libraries: 0x10000001 gives sys_64 with dll_32\XP.
  if (family == 1) {
    *dllFolder = "KDX_Drivers\\dll_32\\XP\\";
    return true;
  }
  if (family >= 2 && family <= 9) {
    *dllFolder = is64 ? "KDX_Drivers\\dll_64\\" : "KDX_Drivers\\dll_32\\Other\\";
    return true;
  }
  return false;
}

std::string ProgramFolder() {
  const std::string path = host::ModulePath();
  const size_t cut = path.find_last_of("/\\");
  // A path with no separator gives an empty folder.
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

} // namespace installer
