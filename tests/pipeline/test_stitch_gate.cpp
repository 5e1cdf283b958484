/*
 * Checks StitchGate across threads: waitOpen returns true once another thread opens the gate, and
 * returns false with the gate still closed when a cancel flag is raised and wake() is called. A
 * gate built open passes straight through until close().
 */
#include "pipeline/Stitcher.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

TEST(StitchGate, OpenedByAnotherThreadEndsTheWait)
{
    qp::StitchGate gate;
    EXPECT_FALSE(gate.isOpen());
    EXPECT_FALSE(gate.flag()->load());
    std::thread writer([&] { gate.open(); });
    EXPECT_TRUE(gate.waitOpen(nullptr));
    writer.join();
    EXPECT_TRUE(gate.flag()->load());
}

TEST(StitchGate, ACancelWokenEndsTheWaitWithTheGateClosed)
{
    qp::StitchGate gate;
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        cancel = true;
        gate.wake();
    });
    // The canceller raises the flag before wake(), so the woken wait sees the cancel and returns
    // false.
    EXPECT_FALSE(gate.waitOpen(&cancel));
    canceller.join();
    EXPECT_FALSE(gate.isOpen());
}

TEST(StitchGate, OpenFromTheStartAndClosedAgain)
{
    qp::StitchGate gate(true);
    EXPECT_TRUE(gate.waitOpen(nullptr));
    gate.close();
    EXPECT_FALSE(gate.isOpen());
    std::atomic<bool> cancel{true}; // raised before the wait: no wake needed
    EXPECT_FALSE(gate.waitOpen(&cancel));
}
