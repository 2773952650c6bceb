/*
 * Checks the Clock stopwatch against a millisecond source that the tests swap in through the
 * clockMillis pointer and advance by hand, so expected intervals are exact. Clock reports a
 * thousand units per source millisecond. The last test skips the fixture and reads the real source
 * instead.
 */
#include "engine.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// A time source the test moves by hand.
int64_t fakeMillis = 0;
int64_t readFake() {
    return fakeMillis;
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = clockMillis;
        clockMillis = readFake;
        fakeMillis = 5000;
    }
    // The pointer is global, so a fake left in place would stand still under the later real-time
    // test and its lap would read 0.
    void TearDown() override { clockMillis = saved; }

    int64_t (*saved)() = nullptr;
};

TEST_F(ClockTest, NeverStartedReadsZero) {
    Clock c;
    EXPECT_FALSE(c.running);
    EXPECT_EQ(c.interval(), 0);
    fakeMillis += 700;
    EXPECT_EQ(c.interval(), 0);
}

TEST_F(ClockTest, AccumulatesStoppedRuns) {
    Clock c;
    c.start();
    fakeMillis += 250;
    EXPECT_EQ(c.interval(), 250000);  // a running clock counts the current run
    c.stop();
    fakeMillis += 1000;  // stopped: nothing is added
    EXPECT_EQ(c.interval(), 250000);
    c.start();
    fakeMillis += 40;
    c.stop();
    EXPECT_EQ(c.interval(), 290000);
    EXPECT_EQ(c.elapsed, 290000);
}

TEST_F(ClockTest, SecondStopAddsNothing) {
    Clock c;
    c.start();
    fakeMillis += 100;
    c.stop();
    fakeMillis += 100;
    // The source is now 200 ms past the start, so a stop that counted again would give more than
    // 100000.
    c.stop();
    EXPECT_EQ(c.interval(), 100000);
    EXPECT_FALSE(c.running);
}

TEST_F(ClockTest, CancelDropsTheCurrentRun) {
    Clock c;
    c.start();
    fakeMillis += 30;
    c.stop();
    c.start();
    fakeMillis += 500;
    c.cancel();
    EXPECT_FALSE(c.running);
    // Only the finished 30 ms run remains; the cancelled 500 ms never reach the total.
    EXPECT_EQ(c.interval(), 30000);
    fakeMillis += 500;
    EXPECT_EQ(c.interval(), 30000);
}

TEST_F(ClockTest, StartWhileRunningBeginsANewLap) {
    Clock c;
    c.start();
    fakeMillis += 900;
    c.start();  // the 900 ms are lost
    fakeMillis += 60;
    EXPECT_EQ(c.interval(), 60000);
    // elapsed holds finished runs only; the 60 ms lap shows up in interval() alone until stop().
    EXPECT_EQ(c.elapsed, 0);
    c.stop();
    EXPECT_EQ(c.interval(), 60000);
}

TEST_F(ClockTest, StartKeepsWhatEarlierRunsAccumulated) {
    Clock c;
    c.start();
    fakeMillis += 10;
    c.stop();
    c.start();
    c.start();
    fakeMillis += 5;
    // 10 ms banked by stop() plus 5 ms of the current lap.
    EXPECT_EQ(c.interval(), 15000);
}

TEST(ClockTimeBase, ReadingsAreWholeMillisecondsAndNeverGoBack) {
    // The real monotonic source.
    int64_t last = Clock::now();
    for (int i = 0; i < 2000; ++i) {
        const int64_t t = Clock::now();
        EXPECT_EQ(t % 1000, 0);
        EXPECT_GE(t, last);
        last = t;
    }
    Clock c;
    c.start();
    const timespec pause = {0, 3000000};
    nanosleep(&pause, nullptr);
    const int64_t lap = c.interval();
    EXPECT_EQ(lap % 1000, 0);
    // The pause is 3 ms, or 3000 units, so the bound leaves one millisecond step of slack.
    EXPECT_GE(lap, 2000);
}

}  // namespace
}  // namespace qv
