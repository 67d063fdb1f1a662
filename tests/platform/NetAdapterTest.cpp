/*
 * Checks that an adapter's description prefers the given text, falls back to its name with the
 * MAC, and that reading a MAC or link state fails for loopback, unknown or overlong names.
 */
#include <gtest/gtest.h>

#include "platform/NetAdapter.h"

namespace {

TEST(NetAdapter, DescriptionFallsBackToNameAndMac) {
  const platform::MacAddress mac{0x02, 0xAB, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(platform::AdapterDescription("veth0", "Intel Ethernet", mac), "Intel Ethernet");
  EXPECT_EQ(platform::AdapterDescription("veth0", nullptr, mac), "veth0 (02:ab:00:00:00:01)");
  EXPECT_EQ(platform::AdapterDescription("veth0", "", {}), "veth0");
}

TEST(NetAdapter, LoopbackHasNoEthernetMacAndUnknownNamesFail) {
  platform::MacAddress mac{};
  EXPECT_FALSE(platform::ReadInterfaceMac("lo", mac));
  EXPECT_FALSE(platform::ReadInterfaceMac("no-such-if0", mac));
  // A name of forty characters, longer than any Linux interface name may be, is refused as well.
  EXPECT_FALSE(platform::ReadInterfaceMac(std::string(40, 'x'), mac));
  EXPECT_FALSE(platform::InterfaceLinkUp("no-such-if0"));
}

} // namespace
