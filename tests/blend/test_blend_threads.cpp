// The blend workers as threads: the middle blend's wait for the projection
// tables, and failures reported through failed() instead of escaping run().
#include "blend/MiddleBlend.h"
#include "blend/MiddleBlendThread.h"
#include "blend/ModifyThread.h"
#include "support/HLog.h"

#include "common/TestUtil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Routes the process-wide log to a private file for one test, at every level.
class CapturedLog {
public:
    CapturedLog()
    {
        // A temporary file stands in for the console so the test can read back what was logged.
        // Threshold 0 lets every level through, and colour is off so the text matches plainly.
        console = std::tmpfile();
        HLog::Options options;
        options.threshold = 0;
        options.colourOutput = false;
        options.logDir = dir.path();
        options.console = console;
        log = new HLog(options);
        saved = gLog;
        // The previous global log is kept and restored in the destructor before this one is
        // deleted, so gLog never points at a freed log.
        gLog = log;
    }
    ~CapturedLog()
    {
        gLog = saved;
        delete log;
        std::fclose(console);
    }
    int count(const char* text) const
    {
        // Flushes and rewinds so everything written so far is read from the start.
        std::fflush(console);
        std::rewind(console);
        std::string all;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, console)) > 0)
            all.append(buffer, n);
        int hits = 0;
        // The search restarts one past each hit, so overlapping occurrences are counted too.
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++hits;
        return hits;
    }

private:
    QTemporaryDir dir;
    std::FILE* console = nullptr;
    HLog* log = nullptr;
    HLog* saved = nullptr;
};

// Buffers of a middle blend on a thin band (the photos are full size, but
// only their band rows are ever touched).
struct BandJob {
    static constexpr int kBand = 8;
    BandJob()
    {
        for (int k = 0; k < 4; ++k) {
            photos[k].reset(new unsigned char[static_cast<size_t>(qp::kPanoWidth) * qp::kPanoHeight * 4]);
            const size_t first = static_cast<size_t>(qp::bandFirstRow(kBand)) * qp::kPanoWidth * 4;
            // Only the rows of the 8-row band are filled with 100. Every lens therefore shows 100
            // there, and any blend of them must give 100.
            std::fill(photos[k].get() + first, photos[k].get() + first + size_t(kBand) * qp::kPanoWidth * 4, 100);
            expanded[k] = photos[k].get();
            images[k].resize(static_cast<size_t>(kBand) * qp::kPanoWidth * 3);
            masks[k].resize(images[k].size());
            imagePointers[k] = images[k].data();
            maskPointers[k] = masks[k].data();
            LensParameters lens;
            // The yaws are -135, -45, 45 and 135, 90 degrees apart.
            lens.yaw = -135.0f + 90.0f * k;
            lenses.append(lens);
        }
        result.resize(images[0].size());
    }
    MiddleBlendThread* thread(const std::atomic<bool>* ready)
    {
        // The caller owns the returned thread. The tests hold it in a unique_ptr.
        return new MiddleBlendThread(ready, kBand, result.data(), imagePointers, maskPointers, expanded, lenses);
    }
    std::unique_ptr<unsigned char[]> photos[4];
    unsigned char* expanded[4];
    std::vector<unsigned char> images[4], masks[4], result;
    unsigned char* imagePointers[4];
    unsigned char* maskPointers[4];
    QList<LensParameters> lenses;
};

TEST(MiddleBlendThread, WaitsForTheTablesLoggingOncePerSecond)
{
    struct Case {
        const char* name;
        bool readyAtStart;
        int setAfterMs; // -1: never
        bool interrupt;
        int minWaits, maxWaits;
    };
    // When ready from the start, no wait line is logged. When set after 1500 ms, one or two lines
    // are expected at one a second. When interrupted after 300 ms, exactly one is expected.
    const Case cases[] = {
        {"tables ready", true, -1, false, 0, 0},
        {"tables ready later", false, 1500, false, 1, 2},
        {"job torn down", false, -1, true, 1, 1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        CapturedLog log;
        BandJob job;
        std::atomic<bool> ready{tc.readyAtStart};
        std::unique_ptr<MiddleBlendThread> worker(job.thread(&ready));
        worker->start();
        if (tc.setAfterMs >= 0) {
            QThread::msleep(tc.setAfterMs);
            ready = true;
        }
        if (tc.interrupt) {
            QThread::msleep(300);
            worker->requestInterruption();
        }
        // The 10-second limit turns a worker that never ends into a failure instead of a hung
        // test.
        ASSERT_TRUE(worker->wait(10000));
        EXPECT_FALSE(worker->failed());
        EXPECT_GE(log.count("[MiddleBlendThread::run] wait."), tc.minWaits);
        EXPECT_LE(log.count("[MiddleBlendThread::run] wait."), tc.maxWaits);
        EXPECT_EQ(job.result[0], 100); // the blend ran before the wait
    }
}

TEST(MiddleBlendThread, FailureIsReportedNotThrown)
{
    BandJob job;
    // With only three lenses the worker must end with failed() set, not let an exception out of
    // run().
    job.lenses.removeLast();
    std::atomic<bool> ready{true};
    std::unique_ptr<MiddleBlendThread> worker(job.thread(&ready));
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    EXPECT_TRUE(worker->failed());
}

TEST(ModifyThread, BadGeometryIsReportedNotThrown)
{
    std::vector<unsigned char> right(100 * 50 * 4, 1), left(100 * 50 * 4, 2), strips(4 * 20 * 50 * 3);
    unsigned char* s = strips.data();
    const size_t stripBytes = 20 * 50 * 3;
    // The runs do not add up to the width.
    ModifyThread worker(0, right.data(), left.data(), s, s + stripBytes, s + 2 * stripBytes, s + 3 * stripBytes,
                        100, 50, 20, 90, 10, 5);
    worker.start();
    ASSERT_TRUE(worker.wait(10000));
    EXPECT_TRUE(worker.failed());
    // The failed worker leaves the right image exactly as it was.
    EXPECT_EQ(right, std::vector<unsigned char>(100 * 50 * 4, 1));

    // Reuses the same buffers; right still holds only 1s here.
    ModifyThread good(0, right.data(), left.data(), s, s + stripBytes, s + 2 * stripBytes, s + 3 * stripBytes, 100,
                      50, 20, 90, 10, 10);
    good.start();
    ASSERT_TRUE(good.wait(10000));
    EXPECT_FALSE(good.failed());
}

} // namespace
