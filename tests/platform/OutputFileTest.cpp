// Files the tool writes where the user says: a link planted at the name is never
// followed, and another account's file in a folder open to all is never written.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/AppendFile.h"
#include "platform/OutputFile.h"
#include "../installer/OtherUser.h"
#include "../installer/TempFolder.h"

namespace {

std::string Contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class OutputFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // A folder open to all, as /tmp is.
    chmod(folder.Path().c_str(), 01777);
    victim = folder.Path() + "/victim";
    std::ofstream(victim) << "kept";
  }
  // Puts something at path as the case says; false when the case needs root.
  bool Plant(const std::string &what, const std::string &path) {
    if (what == "a link to another file") return symlink(victim.c_str(), path.c_str()) == 0;
    if (what == "another account's file") {
      if (geteuid() != 0) return false;
      std::ofstream(path) << "theirs";
      return chown(path.c_str(), kNobody, kNobody) == 0;
    }
    return true; // nothing
  }
  TempFolder folder;
  std::string victim;
};

TEST_F(OutputFiles, ALogIsNeverOpenedThroughALinkOrInAnotherAccountsFile) {
  const struct {
    const char *planted;
    const char *refusal; // empty: appended to
  } cases[] = {
      {"nothing", ""},
      {"a link to another file", "symbolic link"},
      {"another account's file", "belongs to another user"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.planted);
    const std::string path = folder.Path() + "/line.csv";
    unlink(path.c_str());
    if (!Plant(c.planted, path)) continue;
    platform::AppendFile log;
    const std::string error = log.Open(path);
    if (*c.refusal) {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    } else {
      ASSERT_EQ(error, "");
      EXPECT_EQ(log.Append("record\n"), "");
      EXPECT_EQ(Contents(path), "record\n");
    }
    EXPECT_EQ(Contents(victim), "kept");
  }
}

TEST_F(OutputFiles, AnImageReplacesTheFileAtOnceAndNeverWritesThroughALink) {
  const std::vector<uint8_t> image = {'S', 'I', 'I'};
  const struct {
    const char *planted;
    const char *refusal;
    const char *left; // at the path afterwards
  } cases[] = {
      {"nothing", "", "SII"},
      {"a link to another file", "", "SII"}, // the link itself is replaced
      {"another account's file", "belongs to another user", "theirs"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.planted);
    const std::string path = folder.Path() + "/image.bin";
    unlink(path.c_str());
    if (!Plant(c.planted, path)) continue;
    const std::string error = platform::ReplaceOutputFile(path, image);
    EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    EXPECT_EQ(error.empty(), !*c.refusal) << error;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(Contents(path), c.left);
    EXPECT_EQ(Contents(victim), "kept");
  }
  // Nothing of the temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(folder.Path())) ++entries;
  EXPECT_EQ(entries, 2) << "the victim and the image alone";
}

} // namespace
