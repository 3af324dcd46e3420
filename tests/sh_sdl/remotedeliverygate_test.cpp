#include "sh_sdl/remotedeliverygate.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr auto kInstances = CRemoteDeliveryGate::POOL_INSTANCES;
constexpr auto kStrangers = CRemoteDeliveryGate::POOL_STRANGERS;

// A link of an instance with signals waiting here takes no more past the
// bounds, unless this instance's own send waits: then up to the ceiling, and
// only the instances' links. Whether a link is at the ceiling does not
// depend on the send's wait, which may end between two looks at it: a link
// held at the plain bound is never said to wait at the ceiling.
TEST(RemoteDeliveryGate, InstancesTakeUpToTheCeilingOnlyWhileTheSendWaits) {
    const auto pGate = std::make_shared<CRemoteDeliveryGate>(nullptr);
    CRemoteDeliveryGate& gate = *pGate;
    gate.SetCeiling(2 * kMaxUndeliveredBytes);
    constexpr size_t kMore = 1024 * 1024;
    gate.Take(kInstances, kMaxUndeliveredBytes, true);
    gate.Take(kStrangers, kMaxUndeliveredBytes, true);

    EXPECT_TRUE(gate.HasRoom(kInstances, kMore, 0)) << "nothing of its own waits here";
    EXPECT_FALSE(gate.HasRoom(kInstances, kMore, 1));
    EXPECT_FALSE(gate.IsAtCeiling(kMore, 1)) << "held at the bound, far below the ceiling";
    EXPECT_EQ(gate.SendWaitsOn(), "");

    gate.SetSendWaits(true, "127.0.0.2:8790");
    EXPECT_EQ(gate.SendWaitsOn(), "127.0.0.2:8790");
    EXPECT_TRUE(gate.HasRoom(kInstances, kMore, 1));
    EXPECT_FALSE(gate.IsAtCeiling(kMore, 1));
    EXPECT_FALSE(gate.HasRoom(kStrangers, kMore, 1)) << "strangers keep their bound";

    gate.Take(kInstances, kMaxUndeliveredBytes - kMore / 2, false);
    EXPECT_FALSE(gate.HasRoom(kInstances, kMore, 1));
    EXPECT_TRUE(gate.IsAtCeiling(kMore, 1));
    EXPECT_TRUE(gate.HasRoom(kInstances, kMore, 0));

    gate.SetSendWaits(false, "");
    EXPECT_EQ(gate.SendWaitsOn(), "");
    EXPECT_TRUE(gate.IsAtCeiling(kMore, 1));
}

}  // namespace
