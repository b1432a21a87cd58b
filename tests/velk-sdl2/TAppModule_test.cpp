#include "velk-sdl2/TAppModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestApplication.h"
#include "tests/support/WaitFor.h"
#include "velk-sdl2/TPlatform.h"

using namespace velk_sdl2;

namespace {

// Records its calls into a shared journal; counts deletions.
class JournalModule : public TAppModule {
public:
    JournalModule(std::vector<std::string>& journal, int& deleted) : mJournal(journal), mDeleted(deleted) {}
    ~JournalModule() override { ++mDeleted; }
    int Load(void* data) override {
        mJournal.push_back("load " + ModuleName);
        return data == reinterpret_cast<void*>(2) ? 7 : 0;
    }
    int Unload() override {
        mJournal.push_back("unload " + ModuleName);
        if (ThrowOnUnload) throw std::runtime_error("unload failed");
        return 0;
    }
    void OnEnable() override { mJournal.push_back("enable"); }
    void OnDisable() override { mJournal.push_back("disable"); }
    bool ThrowOnUnload = false;

private:
    std::vector<std::string>& mJournal;
    int& mDeleted;
};

class TAppModuleTest : public testing::Test {
protected:
    // The application owns what is still listed.
    ~TAppModuleTest() override { app.DestroyModules(); }

    JournalModule* Add(const std::string& name, int priority, void* data = nullptr) {
        auto* module = new JournalModule(journal, deleted);
        lastInit = module->Init(&app, name, data, priority);
        return module;
    }
    TEST_RecordingPlatform platform;
    TestApp app;
    std::vector<std::string> journal;
    int deleted = 0;
    int lastInit = 0;
};

}  // namespace

TEST_F(TAppModuleTest, ListOrderAndLookup) {
    Add("DB1", 100);
    Add("Low1", -1);
    Add("Low2", -1);
    Add("Mid", 5);
    Add("DB2", 100);
    EXPECT_EQ(app.AddModule(nullptr, 0), -1);
    const std::pair<std::string, std::string> lookups[] = {
        {"Mid", "Mid"}, {"Low", "Low1"}, {"DB", "DB1"}, {"DB2", "DB2"}, {"", ""}, {"Low12", ""}, {"Other", ""},
    };
    for (const auto& [query, found] : lookups) {
        TAppModule* module = app.GetModuleByName(query);
        EXPECT_EQ(module ? module->GetModuleName() : "", found) << query;
    }

    // Exact name wins over an earlier prefix match.
    Add("GUI12", 50);
    Add("GUI1", -5);
    EXPECT_EQ(app.GetModuleByName("GUI1")->GetModuleName(), "GUI1");

    // Unloaded in reverse list order, all deleted, list empty afterwards.
    EXPECT_EQ(app.DestroyModules(), 0);
    const std::vector<std::string> unloads(journal.end() - 7, journal.end());
    EXPECT_EQ(unloads, (std::vector<std::string>{"unload GUI1", "unload Low2", "unload Low1", "unload Mid",
                                                 "unload GUI12", "unload DB2", "unload DB1"}));
    EXPECT_EQ(deleted, 7);
    EXPECT_EQ(app.GetModuleByName("DB"), nullptr);
    EXPECT_EQ(app.DestroyModules(), 0);
}

TEST_F(TAppModuleTest, DuplicatesAndDropping) {
    JournalModule* gui = Add("GUI1", -1);
    // A duplicate is refused but still initialised and loaded, as the
    // application's modules always have been; its owner keeps it.
    JournalModule* duplicate = Add("GUI1", -1, reinterpret_cast<void*>(2));
    EXPECT_EQ(lastInit, 7);
    EXPECT_EQ(app.GetModuleByName("GUI1"), gui);
    EXPECT_EQ(app.AddModule(duplicate, 3), -2);
    JournalModule* shorter = Add("GUI", -1);
    EXPECT_EQ(app.GetModuleByName("GUI"), shorter);

    EXPECT_EQ(app.DropModule(duplicate), -2);
    EXPECT_EQ(app.DropModule(static_cast<TAppModule*>(nullptr)), -1);
    EXPECT_EQ(app.DropModule(std::string("GU")), -2);
    EXPECT_EQ(app.DropModule(std::string("")), -1);
    EXPECT_EQ(app.DropModule(std::string("GUI1")), 0);
    EXPECT_EQ(app.GetModuleByName("GUI1"), nullptr);  // prefix "GUI1" finds nothing now
    EXPECT_EQ(deleted, 0);                            // dropping neither unloads nor deletes
    delete gui;
    delete duplicate;
    // Destroy: unload, drop, delete.
    EXPECT_EQ(shorter->Destroy(), 0);
    EXPECT_EQ(app.GetModuleByName("GUI"), nullptr);
    EXPECT_EQ(deleted, 3);
}

TEST_F(TAppModuleTest, DestroyModulesCountsFailedUnloads) {
    Add("A", 1);
    Add("B", 2)->ThrowOnUnload = true;
    JournalModule* failed = static_cast<JournalModule*>(app.GetModuleByName("B"));
    EXPECT_EQ(app.DestroyModules(), 1);
    EXPECT_EQ(deleted, 1);  // the failed one is not deleted
    EXPECT_EQ(app.GetModuleByName("A"), nullptr);
    delete failed;
}

TEST_F(TAppModuleTest, InitLoadsOnlyWithDataAndEnableIsIdempotent) {
    JournalModule orphan(journal, deleted);
    EXPECT_EQ(orphan.Init(nullptr, "X", nullptr, 0), -1);
    EXPECT_EQ(orphan.Init(&app, "", nullptr, 0), -1);
    EXPECT_FALSE(orphan.IsEnabled());
    EXPECT_EQ(orphan.Destroy(), -1);

    JournalModule* plain = Add("Plain", 0);
    EXPECT_EQ(lastInit, 0);
    Add("Loaded", 0, reinterpret_cast<void*>(2));
    EXPECT_EQ(lastInit, 7);
    EXPECT_EQ(journal, (std::vector<std::string>{"load Loaded"}));

    EXPECT_TRUE(plain->IsEnabled());
    plain->Enable();
    plain->Disable();
    plain->Disable();
    plain->Enable();
    plain->Enable();
    EXPECT_EQ(journal, (std::vector<std::string>{"load Loaded", "disable", "enable"}));
    EXPECT_EQ(plain->GetVersion(), "0");
    EXPECT_EQ(plain->Poll(), -1);
    EXPECT_EQ(plain->Ioctl(1, 0), -1);
}

// The draw and database threads look the database module up by name while
// the main thread lists modules late in the start and the ending takes them
// out: a lookup finds the module or none, and never reads the list while it
// changes (the ThreadSanitizer build sees that).
TEST_F(TAppModuleTest, ModulesAreLookedUpFromOtherThreadsWhileTheListChanges) {
    JournalModule* database = Add("DBManager1", 100);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<long> lookups{0};
    std::thread looker([&] {
        while (!stop) {
            TAppModule* found = app.GetModuleByName("DBManager1");
            if (found && found != database) ++wrong;
            app.GetModuleByName("Late");  // a prefix: the whole list walked
            ++lookups;
        }
    });
    EXPECT_TRUE(velk_test::WaitFor([&] { return lookups > 0; }, std::chrono::seconds(10)));
    for (int i = 0; i < 100; ++i) Add("Late" + std::to_string(i), -1);
    for (int i = 0; i < 100; i += 2) EXPECT_EQ(app.GetModuleByName("Late" + std::to_string(i))->Destroy(), 0);
    const long before = lookups;
    EXPECT_EQ(app.DestroyModules(), 0);
    EXPECT_TRUE(velk_test::WaitFor([&] { return lookups > before; }, std::chrono::seconds(10)));
    stop = true;
    looker.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(deleted, 101);
}

// SetGUI creates the module under the draw mutex, lists it as "GUI1" and
// lets the draw thread go on.
TEST(TAppModuleGUI, SetGUIHoldsTheDrawMutex) {
    TEST_RecordingPlatform platform;
    static TestApp* target = nullptr;
    static bool lockedDuringConstruction = false;
    struct ProbeGui : TestGui {
        ProbeGui() {
            lockedDuringConstruction = std::async(std::launch::async, [] {
                                           const bool got = target->tryLockDrawMutex();
                                           if (got) target->unlockDrawMutex();
                                           return !got;
                                       }).get();
        }
    };
    auto app = std::make_unique<TestApp>();
    target = app.get();
    EXPECT_EQ(app->SetGUI<ProbeGui>(nullptr), 0);
    EXPECT_TRUE(lockedDuringConstruction);
    EXPECT_EQ(app->status(), TApplication::APP_LOADING);
    TAppGuiModule* gui = app->GUI();
    EXPECT_EQ(app->GetModuleByName("GUI1"), gui);
    // The module list owns the GUI: it goes with the application.
    app.reset();
    target = nullptr;
}

// SetGUI lets go of the draw mutex when the module's construction or its
// Init (loading with data) throws; the exception reaches the caller.
TEST(TAppModuleGUI, SetGUIReleasesTheDrawMutexWhenTheModuleThrows) {
    static bool throwInConstructor = false;
    struct ThrowingGui : TestGui {
        ThrowingGui() {
            if (throwInConstructor) throw std::runtime_error("constructor");
        }
        int Load(void*) override { throw std::runtime_error("load"); }
    };
    for (const bool inConstructor : {true, false}) {
        SCOPED_TRACE(inConstructor ? "constructor throws" : "Init throws");
        TEST_RecordingPlatform platform;
        throwInConstructor = inConstructor;
        TestApp app;
        int data = 0;
        EXPECT_THROW(app.SetGUI<ThrowingGui>(&data), std::runtime_error);
        EXPECT_EQ(app.GUI(), nullptr);
        const bool free = std::async(std::launch::async, [&app] {
                              const bool got = app.tryLockDrawMutex();
                              if (got) app.unlockDrawMutex();
                              return got;
                          }).get();
        EXPECT_TRUE(free);
    }
}
