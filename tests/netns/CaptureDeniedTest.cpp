// A user without capture rights starts the window on a real adapter: the window says
// once what is missing and how to give it, instead of staying silently without a
// master. Runs inside scripts/with_sim_netns.sh as root and gives up root first.
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>

#include "tests/app/WindowFixture.h"

namespace {

class CaptureDenied : public WindowFixture {
protected:
  static void SetUpTestSuite() {
    // Lock files in a folder of the unprivileged user, which it removes at the end.
    char pattern[] = "/tmp/quarn-denied-XXXXXX";
    if (mkdtemp(pattern)) {
      folder_ = pattern;
      if (chown(pattern, 65534, 65534) != 0) chmod(pattern, 01777);
      setenv("QUARN_LOCK_DIR", pattern, 1);
    }
    WindowFixture::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  static inline std::string folder_;
};

TEST_F(CaptureDenied, TheWindowSaysOnceHowToGetTheRight) {
  const char *adapter = std::getenv("QUARN_TEST_ADAPTER");
  if (!adapter || geteuid() != 0) GTEST_SKIP() << "runs as root inside scripts/with_sim_netns.sh";
  ASSERT_EQ(setresgid(65534, 65534, 65534), 0);
  ASSERT_EQ(setresuid(65534, 65534, 65534), 0); // nobody: no capture capability left

  CQuarn_TestDlg::Options options;
  options.adapter = adapter;
  window = std::make_unique<CQuarn_TestDlg>(options);
  EXPECT_EQ(window->Master(), nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.contains(QString::fromLatin1(adapter)));
  // Without the helper installed (the test's helper folders hold none): how to install it.
  EXPECT_TRUE(messages[0].text.contains(QStringLiteral("KDXdrv_Ins --install"))) << messages[0].text.toStdString();
  EXPECT_TRUE(messages[0].text.contains(QStringLiteral("root")));

  // Choosing the adapter again fails the same way, without a second message; the
  // search does nothing without a master.
  QTimer::singleShot(0, [] {
    if (auto *dialog = qobject_cast<win::Dialog *>(QApplication::activeModalWidget())) Click(dialog, 1);
  });
  window->ChooseAdapter();
  window->SearchSlaves();
  EXPECT_EQ(window->Master(), nullptr);
  EXPECT_EQ(messages.size(), 1u);
}

} // namespace
