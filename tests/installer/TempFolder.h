// A fresh folder below /tmp for one test, removed with everything in it afterwards.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempFolder {
public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarn-inst-XXXXXX").string();
    if (char *made = mkdtemp(pattern.data())) path_ = made;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;

  const std::string &Path() const { return path_; }

private:
  std::string path_;
};

inline void WriteText(const std::filesystem::path &path, const std::string &text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A KDX_Drivers tree below program: each file holds the name of its folder, so a
// test can tell which source a copy came from.
inline void MakeDriverTree(const std::string &program) {
  const std::filesystem::path root = std::filesystem::path(program) / "KDX_Drivers";
  for (const char *folder : {"sys_32", "sys_64"}) WriteText(root / folder / "npf.sys", folder);
  for (const char *folder : {"dll_32/XP", "dll_32/XP/64", "dll_32/Other", "dll_64", "dll_64/64"})
    for (const char *name : {"Packet.dll", "wpcap.dll"}) WriteText(root / folder / name, folder);
}
