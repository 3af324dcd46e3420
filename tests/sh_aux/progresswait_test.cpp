// The tests' own waits (tests/support): a wait on progress outlasts its
// bound while the work moves on and fails once it stands still, naming the
// line that called it; the scaled waits follow the factor set, up to their
// ceiling; a window for what must not happen stays as short as it is.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/blockingcall.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::HasSubstr;
using velkotest::ScaledWait;
using velkotest::WaitOnProgress;

// Sets VELKO_TEST_SLOWNESS while it lives.
class CSlownessSet {
public:
    explicit CSlownessSet(const char* pszValue) { setenv("VELKO_TEST_SLOWNESS", pszValue, 1); }
    ~CSlownessSet() { unsetenv("VELKO_TEST_SLOWNESS"); }
};

// Work that moves on by the clock: one step every 25 ms from tStart, up to
// nLast. Each poll of the wait sees the steps the time has brought, however
// late the poll comes: the work never stands still for the wait before its
// last step, whatever else the machine runs.
auto StepsByTheClock(Clock::time_point tStart, long long nLast) {
    return [tStart, nLast] { return std::min<long long>(nLast, (Clock::now() - tStart) / 25ms); };
}

TEST(ProgressWait, AWaitOnProgressLastsWhileTheWorkMovesOnAndEndsOnceItStandsStill) {
    const CSlownessSet slowness("1");
    // Forty steps: the whole takes twice the bound of 500 ms for standing
    // still.
    const auto steps = StepsByTheClock(Clock::now(), 40);
    EXPECT_TRUE(WaitOnProgress([&] { return steps() == 40; }, steps, 500ms));

    // Work that stops after five steps: the wait gives up once it has stood
    // still for the bound since the last step, not before, and says so
    // naming the line that called it.
    const auto fnNever = [] { return false; };
    const auto fnSteps = StepsByTheClock(Clock::now(), 5);
    testing::internal::CaptureStderr();
    const auto tStart = Clock::now();
    const int nCalledAt = __LINE__ + 1;
    const bool bEnded = WaitOnProgress(fnNever, fnSteps, 500ms);
    const auto tTaken = Clock::now() - tStart;
    const std::string strSaid = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(bEnded);
    EXPECT_GE(tTaken, 625ms);
    EXPECT_THAT(strSaid, HasSubstr("progresswait_test.cpp:" + std::to_string(nCalledAt) +
                                   " gave up after "));
}

TEST(ProgressWait, ScaledWaitsFollowTheFactorSetUpToTheirCeiling) {
    {
        const CSlownessSet slowness("3");
        EXPECT_EQ(ScaledWait(100ms), 300ms);
        EXPECT_EQ(ScaledWait(100ms, 200ms), 200ms);
        EXPECT_EQ(velkotest::ScaledMs(5000), 15000);
        EXPECT_EQ(velkotest::ScaledMs(5000, 9000), 9000);
    }
    // A factor below 1, or that is no number, is measured instead: never
    // below the build's own.
    for (const char* pszWrong : {"0.5", "x", "3,5", ""}) {
        SCOPED_TRACE(pszWrong);
        const CSlownessSet slowness(pszWrong);
        EXPECT_GE(velkotest::MachineSlowness(), velkotest::BuildSlowness());
    }
    EXPECT_GE(velkotest::BuildSlowness(), 1.0);
}

TEST(ProgressWait, AWindowForWhatMustNotHappenIsNotMadeLonger) {
    const CSlownessSet slowness("100");
    std::atomic<bool> bCancelled{false};
    velkotest::CBlockingCall call(
        [&] {
            while (!bCancelled) {
                std::this_thread::sleep_for(1ms);
            }
        },
        [&] { bCancelled = true; });
    const auto tStart = Clock::now();
    EXPECT_FALSE(call.FinishWithin(100ms));
    EXPECT_TRUE(bCancelled);
    // Scaled, the window would have been ten seconds.
    EXPECT_LT(Clock::now() - tStart, 5s);
}

}  // namespace
