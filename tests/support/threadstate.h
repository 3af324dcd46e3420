#pragma once

// Whether a thread of this process is blocked in the kernel, for a test whose
// premise is a call that blocks (a send on a link nobody reads) when
// something else comes: seen from /proc, so the code needs no hook for it.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/blockingcall.h"

namespace velkotest {

// The calling thread's id, as /proc names it.
inline pid_t CurrentThreadId() {
    return ::gettid();
}

// True while thread nTid of this process sleeps in the kernel (state S): in
// a blocking call such as a poll, neither running nor waiting to run.
inline bool ThreadSleeps(pid_t nTid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(nTid) + "/stat");
    std::string strStat;
    std::getline(stat, strStat);
    // The state follows the name, which may hold anything, in parentheses.
    const size_t nParen = strStat.rfind(')');
    return nParen != std::string::npos && nParen + 2 < strStat.size() && strStat[nParen + 2] == 'S';
}

// Waits until thread nTid has been seen asleep at a number of polls (true),
// for at most tWait as long as it takes on this machine now. A thread on its
// way that passes through a short sleep (a lock, a page of memory) is seldom
// seen asleep; a blocked one is seen so at almost every poll, also where it
// wakes now and then to look at a flag and, on a busy machine, waits for a
// processor each time.
inline bool WaitUntilThreadBlocks(
    pid_t nTid, std::chrono::milliseconds tWait = std::chrono::milliseconds(5000),
    const CCallSite& where = CCallSite()) {
    constexpr int kPollsAsleep = 10;
    int nAsleep = 0;
    return WaitUntil(
        [&] {
            nAsleep += ThreadSleeps(nTid) ? 1 : 0;
            return nAsleep >= kPollsAsleep;
        },
        tWait, where);
}

}  // namespace velkotest
