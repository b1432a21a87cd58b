/*
 * Checks that AssetLoader() returns one shared loader sized to the hardware threads and, by
 * counting calls of the load hook, which states let Load() start work.
 */
#include "common/TAssetLoader.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class CountingAsset : public Asset {
public:
    int Loads = 0;

protected:
    void _LoadInternal() override { ++Loads; }
};

TEST(AssetLoaderTest, OneWorkerPerHardwareThreadAndLoadsOnlyFromWaitingOrError) {
    // hardware_concurrency() may return 0, hence the floor of 1.
    EXPECT_EQ(AssetLoader().NumberOfThreads(), std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(&AssetLoader(), &AssetLoader());
    CountingAsset a;
    a.Load();
    EXPECT_EQ(a.State, LoadState_LOADING);
    a.Load();
    a.State = LoadState_COMPLETE;
    a.Load();
    EXPECT_EQ(a.Loads, 1);
    a.State = LoadState_ERROR;
    a.Load();
    EXPECT_EQ(a.Loads, 2);
    EXPECT_EQ(a.State, LoadState_LOADING);
}

}  // namespace
