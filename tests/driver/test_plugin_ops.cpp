// The biometric operations of the plug-in end to end in one process: the
// framework's record, libbiometric's feature store on a scratch database and
// the emulated module behind libusb.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/FingerDevice.h"
#include "devices/deviceConfig/JsonEdit.h"
#include "driver/PluginHarness.h"
#include "emulator/module/FingerModule.h"
#include "emulator/usb/UsbTestbed.h"
#include "support/Wait.h"

namespace {

using plugintest::Record;

constexpr uint16_t kVendor = BV_USB_VENDOR_ID;
constexpr int kUser = 4242;   // no home folder: libbiometric writes nothing there
constexpr int kOther = 4343;
constexpr int kCmdEnroll = 0x31;
constexpr int kCmdVerifyList = 0x33;
// Every index the store can hold, negative ones included.
constexpr int kLowestIndex = std::numeric_limits<int>::min();

// `count` good presses of `finger`, each but the last followed by the lifted finger.
std::vector<std::string> presses(size_t count, const std::string &finger) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        out.push_back("good:" + finger);
        if (i + 1 < count) out.push_back("lifted");
    }
    return out;
}

// The feature entries of this driver as the database holds them: uid, index, name.
struct Entry {
    int uid;
    int index;
    std::string name;
    bool operator==(const Entry &o) const { return uid == o.uid && index == o.index && name == o.name; }
};
std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "{" << e.uid << ", " << e.index << ", " << e.name << "}";
}

std::vector<Entry> entriesOf(feature_info *list) {
    std::vector<Entry> out;
    for (feature_info *i = list; i; i = i->next) out.push_back({i->uid, i->index, i->index_name ? i->index_name : ""});
    return out;
}

class PluginOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!plugintest::ready(&why)) GTEST_SKIP() << why;
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        testbed = bvemu::UsbTestbed::shared(&why);
        ASSERT_NE(nullptr, testbed) << why;
        plugintest::resetDatabase();
        plugintest::writeConfig(plugintest::defaultConfig());
        ASSERT_TRUE(plug());
        dev = plugintest::newRecord();
        configure = plugintest::configureEntry();
        ASSERT_NE(nullptr, configure);
        ASSERT_EQ(0, configure(dev.get(), plugintest::frameworkConfig()));
        ASSERT_EQ(0, dev->ops_open(dev.get()));
        plugintest::clearLog();
    }
    void TearDown() override {
        // The plug-in's own account of a failure.
        if (HasFailure()) {
            const auto lines = plugintest::logLines();
            const size_t from = lines.size() > 80 ? lines.size() - 80 : 0;
            for (size_t i = from; i < lines.size(); ++i) std::cerr << "  | " << lines[i] << "\n";
        }
        plugintest::setDatabaseReadOnly(false);
        module.reset();
    }

    bool plug() {
        bvemu::ModuleConfig config;
        config.vendorId = kVendor;
        config.productId = 0x8050;
        std::string error;
        module = bvemu::FingerModule::create(*testbed, config, &error);
        EXPECT_NE(nullptr, module) << error;
        return module != nullptr;
    }
    void push(const std::vector<std::string> &events) {
        for (const std::string &text : events) {
            bvemu::FingerEvent event;
            ASSERT_TRUE(bvemu::FingerEvent::parse(text, &event)) << text;
            module->pushFinger(event);
        }
    }
    size_t commandsSeen(int command) const {
        size_t n = 0;
        for (const auto &record : module->commandLog()) n += record.command == command;
        return n;
    }
    std::map<uint32_t, std::string> moduleRecords() const {
        return module->withState([](const bvemu::ModuleState &s) { return s.records; });
    }
    // The entries of this driver in the database, straight from libbiometric.
    std::vector<Entry> stored(int uid = -1) {
        sqlite3 *db = plugintest::openDatabase();
        feature_info *list =
            bio_sto_get_feature_info(db, uid, dev->bioinfo.biotype, dev->device_name, kLowestIndex, -1);
        bio_sto_disconnect_db(db);
        std::vector<Entry> out = entriesOf(list);
        bio_sto_free_feature_info_list(list);
        return out;
    }
    int enroll(int uid, int index, const std::string &name, const std::string &finger) {
        push(presses(module->config().enrollPresses, finger));
        std::vector<char> text(name.begin(), name.end());
        text.push_back('\0');
        return dev->ops_enroll(dev.get(), ACTION_START, uid, index, text.data());
    }
    // The module goes and comes back under a new name (the framework reports
    // the detach); the next open connects afresh, which resynchronises.
    bool reopenAfterReplug() {
        module->unplug();
        dev->ops_detach(dev.get());
        std::string error;
        if (!module->replug(&error)) {
            ADD_FAILURE() << error;
            return false;
        }
        plugintest::clearLog();
        if (dev->ops_open(dev.get()) != 0) return false;
        return plugintest::countLog("already_connected = 0") == 1;
    }
    void dropPendingFingers() {
        module->withState([](bvemu::ModuleState &s) { s.fingers.clear(); });
    }
    void expectOutcome(int result, int notify) {
        EXPECT_EQ(result, bio_get_ops_result(dev.get()));
        EXPECT_EQ(notify, bio_get_notify_mid(dev.get()));
        EXPECT_EQ(0, bio_get_dev_status(dev.get()) % 100);
    }

    bvemu::UsbTestbed *testbed = nullptr;
    std::unique_ptr<bvemu::FingerModule> module;
    plugintest::ConfigureFn configure = nullptr;
    Record dev;
};

TEST_F(PluginOpsTest, AnEnrolledFingerVerifiesAndAnotherDoesNot) {
    ASSERT_EQ(0, enroll(kUser, 0, "thumb", "thumb"));
    expectOutcome(200, 200);
    EXPECT_EQ((std::vector<Entry>{{kUser, 0, "thumb"}}), stored());
    const auto records = moduleRecords();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("thumb", records.begin()->second);

    push({"good:thumb"});
    EXPECT_EQ(0, dev->ops_verify(dev.get(), ACTION_START, kUser, 0));
    expectOutcome(300, 300);

    push({"good:little"});
    EXPECT_EQ(-1, dev->ops_verify(dev.get(), ACTION_START, kUser, 0));
    expectOutcome(301, 301);
}

TEST_F(PluginOpsTest, VerifyOfAFingerTheDatabaseLacksNeverStartsTheModule) {
    EXPECT_EQ(-1, dev->ops_verify(dev.get(), ACTION_START, kUser, 5));
    expectOutcome(302, 302);
    EXPECT_EQ(0u, commandsSeen(kCmdVerifyList));
}

// Verify at index -1 is the framework's "any of my fingers": every finger of
// that user is a candidate, no other user's; any other index is that index alone.
TEST_F(PluginOpsTest, VerifyAtIndexMinusOneChecksEveryFingerOfTheUser) {
    ASSERT_EQ(0, enroll(kUser, 0, "thumb", "thumb"));
    ASSERT_EQ(0, enroll(kUser, 1, "index", "index"));
    ASSERT_EQ(0, enroll(kOther, 0, "ring", "ring"));
    const struct {
        int uid, index;
        const char *finger;
        int result;    // of ops_verify
        int outcome;   // result and notification
    } cases[] = {
        {kUser, -1, "thumb", 0, 300},  {kUser, -1, "index", 0, 300},  {kUser, -1, "ring", -1, 301},
        {kOther, -1, "ring", 0, 300},  {kOther, -1, "thumb", -1, 301}, {kUser, 1, "index", 0, 300},
        {kUser, 1, "thumb", -1, 301},  {kUser, 0, "index", -1, 301},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.uid) + "/" + std::to_string(c.index) + " " + c.finger);
        module->clearCommandLog();
        push({std::string("good:") + c.finger});
        EXPECT_EQ(c.result, dev->ops_verify(dev.get(), ACTION_START, c.uid, c.index));
        dropPendingFingers();
        expectOutcome(c.outcome, c.outcome);
        EXPECT_EQ(1u, commandsSeen(kCmdVerifyList));
    }
}

TEST_F(PluginOpsTest, IdentifyAndSearchFindTheOwnerOfTheMatchedFinger) {
    ASSERT_EQ(0, enroll(kUser, 0, "thumb", "thumb"));
    ASSERT_EQ(0, enroll(kOther, 0, "ring", "ring"));

    push({"good:ring"});
    EXPECT_EQ(kOther, dev->ops_identify(dev.get(), ACTION_START, -1, 0, -1));
    expectOutcome(400, 400);
    push({"good:little"});
    EXPECT_EQ(-1, dev->ops_identify(dev.get(), ACTION_START, -1, 0, -1));
    expectOutcome(401, 401);

    push({"good:thumb"});
    feature_info *found = dev->ops_search(dev.get(), ACTION_START, kUser, 0, -1);
    EXPECT_EQ((std::vector<Entry>{{kUser, 0, "thumb"}}), entriesOf(found));
    bio_sto_free_feature_info_list(found);
    expectOutcome(600, 600);
    push({"good:little"});
    EXPECT_EQ(nullptr, dev->ops_search(dev.get(), ACTION_START, kUser, 0, -1));
    expectOutcome(601, 601);
}

TEST_F(PluginOpsTest, FeatureListAndCleanWorkOnTheRange) {
    ASSERT_EQ(0, enroll(kUser, 0, "thumb", "thumb"));
    ASSERT_EQ(0, enroll(kUser, 1, "index", "index"));
    ASSERT_EQ(2u, moduleRecords().size());

    feature_info *list = dev->ops_get_feature_list(dev.get(), ACTION_START, kUser, 0, -1);
    EXPECT_EQ((std::vector<Entry>{{kUser, 0, "thumb"}, {kUser, 1, "index"}}), entriesOf(list));
    bio_sto_free_feature_info_list(list);
    expectOutcome(800, 800);

    EXPECT_EQ(0, dev->ops_clean(dev.get(), ACTION_START, kUser, 1, 1));
    expectOutcome(700, 700);
    EXPECT_EQ((std::vector<Entry>{{kUser, 0, "thumb"}}), stored());
    ASSERT_EQ(1u, moduleRecords().size());
    EXPECT_EQ("thumb", moduleRecords().begin()->second);

    // The database range goes even when the module no longer holds its fingers.
    module->withState([](bvemu::ModuleState &s) { s.records.clear(); });
    EXPECT_EQ(0, dev->ops_clean(dev.get(), ACTION_START, kUser, 0, -1));
    expectOutcome(700, 700);
    EXPECT_TRUE(stored().empty());
}

TEST_F(PluginOpsTest, OperationsWithoutAnOpenDeviceFailBeforeTheModule) {
    Record closed = plugintest::newRecord();
    ASSERT_EQ(0, configure(closed.get(), plugintest::frameworkConfig()));
    bio_dev *d = closed.get();
    char name[] = "thumb";
    module->clearCommandLog();
    // The framework marks its operation as running before it calls the driver.
    const struct {
        const char *op;
        std::function<void()> run;
        int outcome;
    } cases[] = {
        {"enroll", [&] { EXPECT_EQ(-1, d->ops_enroll(d, ACTION_START, kUser, 0, name)); }, 202},
        {"verify", [&] { EXPECT_EQ(-1, d->ops_verify(d, ACTION_START, kUser, 0)); }, 302},
        {"identify", [&] { EXPECT_EQ(kUser, d->ops_identify(d, ACTION_START, kUser, 0, -1)); }, 402},
        {"search", [&] { EXPECT_EQ(nullptr, d->ops_search(d, ACTION_START, kUser, 0, -1)); }, 602},
        {"clean", [&] { EXPECT_EQ(-1, d->ops_clean(d, ACTION_START, kUser, 0, -1)); }, 701},
        {"feature list", [&] { EXPECT_EQ(nullptr, d->ops_get_feature_list(d, ACTION_START, kUser, 0, -1)); }, 801},
    };
    for (const auto &c : cases) {
        bio_set_dev_abs_status(d, c.outcome / 100 * 100 + 1);
        c.run();
        EXPECT_EQ(c.outcome, bio_get_ops_result(d)) << c.op;
        EXPECT_EQ(c.outcome, bio_get_notify_mid(d)) << c.op;
    }
    EXPECT_TRUE(module->commandLog().empty());
    EXPECT_EQ(0, d->ops_stop_by_user(d, 1000));
}

TEST_F(PluginOpsTest, AStopEndsARunningVerification) {
    ASSERT_EQ(0, enroll(kUser, 0, "thumb", "thumb"));
    module->clearCommandLog();
    std::atomic<int> rv{1};
    std::thread op([&] { rv = dev->ops_verify(dev.get(), ACTION_START, kUser, 0); });
    const bool started = module->waitForCommand(kCmdVerifyList, bvtest::kWaitDeadline);
    if (started) {
        EXPECT_EQ(0, dev->ops_stop_by_user(dev.get(), 3000));
    } else {
        push({"good:thumb"});
    }
    op.join();
    ASSERT_TRUE(started) << "the verification never reached the module";
    EXPECT_EQ(-1, rv.load());
    expectOutcome(303, 303);

    // Nothing runs now: the stop only says so.
    plugintest::clearLog();
    EXPECT_EQ(0, dev->ops_stop_by_user(dev.get(), 3000));
    EXPECT_EQ(1u, plugintest::countLog("device is not in verify or enroll operation"));
}

TEST_F(PluginOpsTest, AnEnrolmentShowsItsProgressAndStops) {
    push(presses(2, "thumb"));
    std::atomic<int> rv{1};
    char name[] = "thumb";
    std::thread op([&] { rv = dev->ops_enroll(dev.get(), ACTION_START, kUser, 0, name); });
    // Both presses taken: the prompt carries the progress while the enrolment runs.
    std::string text;
    const auto shown = bvtest::eventually(
        [&] {
            if (module->fingersPending() != 0) return false;
            const char *t = dev->ops_get_notify_mid_mesg(dev.get());
            text = t ? t : "";
            return text.find("%\n") != std::string::npos;
        },
        "both presses taken and the prompt to show the progress");
    EXPECT_EQ(0, dev->ops_stop_by_user(dev.get(), 3000));
    op.join();
    ASSERT_TRUE(shown) << text;
    const size_t percent = text.find("%\n");
    ASSERT_GT(percent, 0u);
    EXPECT_EQ(std::string::npos, text.substr(0, percent).find_first_not_of("0123456789")) << text;
    EXPECT_LT(std::stoi(text.substr(0, percent)), 100) << text;

    EXPECT_EQ(-1, rv.load());
    expectOutcome(203, 203);
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(moduleRecords().empty());
}

TEST_F(PluginOpsTest, AFailedDatabaseStoreTakesTheNewFingerOffTheModule) {
    plugintest::setDatabaseReadOnly(true);
    EXPECT_EQ(-1, enroll(kUser, 0, "thumb", "thumb"));
    plugintest::setDatabaseReadOnly(false);
    expectOutcome(202, 202);
    EXPECT_EQ(1u, commandsSeen(kCmdEnroll));
    EXPECT_TRUE(moduleRecords().empty());
    EXPECT_TRUE(stored().empty());
}

TEST_F(PluginOpsTest, TheUserLimitRefusesWithoutTouchingTheModule) {
    // A plug-in of its own, configured for one finger per user.
    std::string config = bvtest::editJson(plugintest::defaultConfig(), "support_cos_types/0/max_user_record_count", "1");
    plugintest::writeConfig(config);
    plugintest::ConfigureFn limited = plugintest::configureEntry(true);
    ASSERT_NE(nullptr, limited);
    Record one = plugintest::newRecord();
    ASSERT_EQ(0, limited(one.get(), plugintest::frameworkConfig()));
    ASSERT_EQ(0, one->ops_open(one.get()));
    push(presses(module->config().enrollPresses, "thumb"));
    char first[] = "thumb";
    ASSERT_EQ(0, one->ops_enroll(one.get(), ACTION_START, kUser, 0, first));
    module->clearCommandLog();

    char second[] = "index";
    EXPECT_EQ(-1, one->ops_enroll(one.get(), ACTION_START, kUser, 1, second));
    EXPECT_EQ(202, bio_get_ops_result(one.get()));
    EXPECT_EQ(1043, bio_get_notify_mid(one.get()));
    EXPECT_EQ(0u, commandsSeen(kCmdEnroll));
    // Another user still has room.
    push(presses(module->config().enrollPresses, "ring"));
    char third[] = "ring";
    EXPECT_EQ(0, one->ops_enroll(one.get(), ACTION_START, kOther, 0, third));
}

// A first index at or beyond the module's table: the driver lists none of
// the module's records, so the fresh connection drops the entry of the finger
// enrolled below the start and leaves its record on the module; every
// enrolment is refused before the module is asked.
TEST_F(PluginOpsTest, AStartBeyondTheModulesTableListsNothingAndRefusesEnrolments) {
    ASSERT_EQ(0, enroll(kUser, 0, "thumb", "thumb"));
    const auto records = moduleRecords();
    ASSERT_EQ(1u, records.size());
    const unsigned capacity = module->config().capacity;
    const struct {
        std::string value;  // as the configuration file gives it
        unsigned long long start;  // as the driver takes it
    } starts[] = {
        {std::to_string(capacity), capacity},
        {std::to_string(capacity + 1), capacity + 1ull},
        {"4294967296", static_cast<unsigned long long>(std::numeric_limits<int>::max())},
    };
    for (const auto &s : starts) {
        SCOPED_TRACE(s.value);
        plugintest::writeConfig(
            bvtest::editJson(plugintest::defaultConfig(), "support_cos_types/0/start_enroll_id", s.value.c_str()));
        plugintest::ConfigureFn beyond = plugintest::configureEntry(true);
        ASSERT_NE(nullptr, beyond);
        Record own = plugintest::newRecord();
        ASSERT_EQ(0, beyond(own.get(), plugintest::frameworkConfig()));
        plugintest::clearLog();
        ASSERT_EQ(0, own->ops_open(own.get()));
        EXPECT_EQ(1u, plugintest::countLog("already_connected = 0"));
        EXPECT_EQ(0u, plugintest::countLog("delete invalid device record"));
        EXPECT_TRUE(stored().empty());
        EXPECT_EQ(records, moduleRecords());
        EXPECT_EQ(nullptr, own->ops_get_feature_list(own.get(), ACTION_START, -1, 0, -1));

        module->clearCommandLog();
        plugintest::clearLog();
        push(presses(module->config().enrollPresses, "ring"));
        char name[] = "ring";
        EXPECT_EQ(-1, own->ops_enroll(own.get(), ACTION_START, kOther, 0, name));
        dropPendingFingers();
        EXPECT_EQ(202, bio_get_ops_result(own.get()));
        EXPECT_EQ(202, bio_get_notify_mid(own.get()));
        EXPECT_EQ(0, bio_get_dev_status(own.get()) % 100);
        EXPECT_EQ(0u, commandsSeen(kCmdEnroll));
        EXPECT_EQ(1u, plugintest::countLog("start_enroll_id " + std::to_string(s.start) +
                                           " is not below the module's capacity " + std::to_string(capacity) +
                                           ", check the configuration"));
        EXPECT_TRUE(stored().empty());
        EXPECT_EQ(records, moduleRecords());
    }
}

TEST_F(PluginOpsTest, DetachThenAFreshConnectionResynchronisesOnce) {
    ASSERT_EQ(0, enroll(kUser, 0, "thumb", "thumb"));
    // The module forgets the finger: the entry is stale from now on.
    module->withState([](bvemu::ModuleState &s) { s.records.clear(); });

    // The connection answers: no resynchronisation.
    ASSERT_EQ(0, dev->ops_open(dev.get()));
    EXPECT_EQ(1u, plugintest::countLog("already_connected = 1"));
    EXPECT_EQ(1u, stored().size());

    ASSERT_TRUE(reopenAfterReplug());
    EXPECT_TRUE(stored().empty());

    // Once: a finger the module forgets later stays in the database.
    ASSERT_EQ(0, enroll(kUser, 1, "index", "index"));
    module->withState([](bvemu::ModuleState &s) { s.records.clear(); });
    ASSERT_EQ(0, dev->ops_open(dev.get()));
    EXPECT_EQ(1u, stored().size());
}

// ---- faults of the operations ---------------------------------------------------

// The framework prints an entry's index as "I:%04d(%s)," into 1024 bytes and
// aborts beyond: an enrolment name that does not fit is refused before the
// module is asked anything; the longest that fits is taken.
TEST_F(PluginOpsTest, AnEnrolmentNameTheFrameworkCannotPrintIsRefused) {
    const std::string fits(1024 - std::string("I:0000(),").size() - 1, 'n');
    module->clearCommandLog();
    EXPECT_EQ(-1, enroll(kUser, 0, fits + "n", "thumb"));
    expectOutcome(202, 202);
    EXPECT_TRUE(module->commandLog().empty());
    EXPECT_TRUE(moduleRecords().empty());
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(1u, plugintest::countLog("index name of 1015 bytes is too long for the framework, refused"));

    module->withState([](bvemu::ModuleState &s) { s.fingers.clear(); });
    ASSERT_EQ(0, enroll(kUser, 0, fits, "thumb"));
    expectOutcome(200, 200);
    EXPECT_EQ((std::vector<Entry>{{kUser, 0, fits}}), stored());
    // The driver's own lines show a bounded name.
    for (const std::string &line : plugintest::logLines()) EXPECT_EQ(std::string::npos, line.find(fits)) << line;
}

// A name longer than the framework can print may still reach the database (a
// user renames a finger): no operation of the driver stops on it, the daemon
// restarting included (a fresh connection resynchronises).
TEST_F(PluginOpsTest, ALongNameInTheDatabaseStopsNoOperation) {
    ASSERT_EQ(0, enroll(kUser, 0, "thumb", "thumb"));
    const std::string longName(1100, 'r');
    sqlite3 *db = plugintest::openDatabase();
    sqlite3_stmt *rename = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "UPDATE EIGEN_INFO SET EigenIndexName = ?", -1, &rename, nullptr));
    sqlite3_bind_text(rename, 1, longName.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(SQLITE_DONE, sqlite3_step(rename));
    sqlite3_finalize(rename);
    bio_sto_disconnect_db(db);

    push({"good:thumb"});
    EXPECT_EQ(0, dev->ops_verify(dev.get(), ACTION_START, kUser, 0));
    expectOutcome(300, 300);
    push({"good:thumb"});
    EXPECT_EQ(kUser, dev->ops_identify(dev.get(), ACTION_START, -1, 0, -1));
    push({"good:thumb"});
    feature_info *found = dev->ops_search(dev.get(), ACTION_START, kUser, 0, -1);
    EXPECT_EQ((std::vector<Entry>{{kUser, 0, longName}}), entriesOf(found));
    bio_sto_free_feature_info_list(found);
    feature_info *list = dev->ops_get_feature_list(dev.get(), ACTION_START, kUser, 0, -1);
    EXPECT_EQ((std::vector<Entry>{{kUser, 0, longName}}), entriesOf(list));
    bio_sto_free_feature_info_list(list);
    expectOutcome(800, 800);

    // A fresh connection reads every entry to resynchronise.
    ASSERT_TRUE(reopenAfterReplug());
    EXPECT_EQ(1u, stored().size());
    EXPECT_LE(1u, plugintest::countLog("...(cut, 1100 bytes)"));
}

// An enrolment at an index the user already holds, the entry there stale or
// not, is refused before the module is asked anything: the finger stored
// there stays the one verified, listed and named there.
TEST_F(PluginOpsTest, AnEnrolmentAtAnIndexTheUserHoldsIsRefused) {
    ASSERT_EQ(0, enroll(kUser, 0, "thumb", "thumb"));
    const auto before = moduleRecords();
    ASSERT_EQ(1u, before.size());
    for (const bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "stale entry" : "entry on the module");
        if (stale) module->withState([](bvemu::ModuleState &s) { s.records.clear(); });
        module->clearCommandLog();
        plugintest::clearLog();
        EXPECT_EQ(-1, enroll(kUser, 0, "index", "index"));
        dropPendingFingers();
        expectOutcome(202, 202);
        EXPECT_TRUE(module->commandLog().empty());
        EXPECT_EQ(1u, plugintest::countLog("uid 4242 already holds index 0, enrolment refused"));
        EXPECT_EQ((std::vector<Entry>{{kUser, 0, "thumb"}}), stored());
        if (!stale) {
            EXPECT_EQ(before, moduleRecords());
            push({"good:thumb"});
            EXPECT_EQ(0, dev->ops_verify(dev.get(), ACTION_START, kUser, 0));
            expectOutcome(300, 300);
        }
    }
    EXPECT_TRUE(moduleRecords().empty());
    // The same index of another user is free.
    ASSERT_EQ(0, enroll(kOther, 0, "ring", "ring"));
    EXPECT_EQ((std::vector<Entry>{{kUser, 0, "thumb"}, {kOther, 0, "ring"}}), stored());
}

// A finger stored at a negative index would be found by no operation, so
// such an enrolment is refused; the framework's "next free index" (-1) takes
// the user's first free index.
TEST_F(PluginOpsTest, ANegativeIndexIsRefusedAndTheNextFreeIndexIsTaken) {
    for (const int index : {kLowestIndex, -2}) {
        SCOPED_TRACE(index);
        module->clearCommandLog();
        plugintest::clearLog();
        EXPECT_EQ(-1, enroll(kUser, index, "thumb", "thumb"));
        dropPendingFingers();
        expectOutcome(202, 202);
        EXPECT_TRUE(module->commandLog().empty());
        const std::string refusal = "negative index " + std::to_string(index) + " for uid 4242, enrolment refused";
        EXPECT_EQ(1u, plugintest::countLog(refusal));
        EXPECT_TRUE(stored().empty());
        EXPECT_TRUE(moduleRecords().empty());
    }

    ASSERT_EQ(0, enroll(kUser, -1, "thumb", "thumb"));
    ASSERT_EQ(0, enroll(kUser, 2, "ring", "ring"));
    plugintest::clearLog();
    ASSERT_EQ(0, enroll(kUser, -1, "index", "index"));
    expectOutcome(200, 200);
    EXPECT_EQ(1u, plugintest::countLog("uid = 4242, next free index = 1"));
    EXPECT_EQ((std::vector<Entry>{{kUser, 0, "thumb"}, {kUser, 1, "index"}, {kUser, 2, "ring"}}), stored());
    EXPECT_EQ(3u, moduleRecords().size());
    push({"good:index"});
    EXPECT_EQ(0, dev->ops_verify(dev.get(), ACTION_START, kUser, 1));
}

// A negative uid names every user in the store: no finger is enrolled for it.
TEST_F(PluginOpsTest, AnEnrolmentForANegativeUidIsRefused) {
    for (const int uid : {-1, kLowestIndex}) {
        SCOPED_TRACE(uid);
        module->clearCommandLog();
        plugintest::clearLog();
        EXPECT_EQ(-1, enroll(uid, 0, "thumb", "thumb"));
        dropPendingFingers();
        expectOutcome(202, 202);
        EXPECT_TRUE(module->commandLog().empty());
        EXPECT_EQ(1u, plugintest::countLog("uid " + std::to_string(uid) + " cannot hold a finger, enrolment refused"));
        EXPECT_TRUE(stored().empty());
        EXPECT_TRUE(moduleRecords().empty());
    }
}

// Indexes and ranges that name no stored finger select nothing: each
// operation ends as its reader's "nothing found" ends it, the module never
// starts a verification and no entry or module record goes.
TEST_F(PluginOpsTest, IndexesThatNameNoStoredFingerSelectNothing) {
    ASSERT_EQ(0, enroll(kUser, 0, "thumb", "thumb"));
    ASSERT_EQ(0, enroll(kUser, 1, "index", "index"));
    const std::vector<Entry> entries = stored();
    const auto records = moduleRecords();
    module->clearCommandLog();

    for (const int index : {kLowestIndex, -2, 2}) {
        SCOPED_TRACE(index);
        push({"good:thumb"});  // what a wrong selection would match
        EXPECT_EQ(-1, dev->ops_verify(dev.get(), ACTION_START, kUser, index));
        dropPendingFingers();
        expectOutcome(302, 302);
    }
    const struct {
        int start, end;
    } ranges[] = {{5, 3}, {2, -2}, {kLowestIndex, -2}, {-5, -3}};
    for (const auto &r : ranges) {
        SCOPED_TRACE(std::to_string(r.start) + ".." + std::to_string(r.end));
        push({"good:thumb"});
        EXPECT_EQ(kUser, dev->ops_identify(dev.get(), ACTION_START, kUser, r.start, r.end));
        expectOutcome(402, 402);
        EXPECT_EQ(nullptr, dev->ops_search(dev.get(), ACTION_START, kUser, r.start, r.end));
        expectOutcome(602, 602);
        dropPendingFingers();
        EXPECT_EQ(nullptr, dev->ops_get_feature_list(dev.get(), ACTION_START, kUser, r.start, r.end));
        expectOutcome(800, 800);
        EXPECT_EQ(0, dev->ops_clean(dev.get(), ACTION_START, kUser, r.start, r.end));
        expectOutcome(700, 700);
    }
    EXPECT_EQ(0u, commandsSeen(kCmdVerifyList));
    EXPECT_EQ(entries, stored());
    EXPECT_EQ(records, moduleRecords());
}

// A refusal at the start of an enrolment because another capture runs ends
// that enrolment with a result the framework reads as final.
TEST_F(PluginOpsTest, ABusyRefusalOfAnEnrolmentIsReported) {
    auto *device = static_cast<FingerDevice *>(dev->dev_priv);
    ASSERT_NE(nullptr, device);
    device->captureStarted();
    module->clearCommandLog();
    char name[] = "thumb";
    bio_set_dev_abs_status(dev.get(), 201);
    EXPECT_EQ(-1, dev->ops_enroll(dev.get(), ACTION_START, kUser, 0, name));
    device->captureEnded();
    expectOutcome(202, 202);
    EXPECT_EQ(0u, commandsSeen(kCmdEnroll));
}

// An open that finds the module under a new name replaces the device the
// record names; a thread that reads the record's device meanwhile (a
// notification text, a stop) never meets the replaced one after it is gone.
TEST_F(PluginOpsTest, ReplacingTheDeviceLeavesNoThreadWithAFreedOne) {
    const void *before = dev->dev_priv;
    ASSERT_NE(nullptr, before);
    module->unplug();
    std::string error;
    ASSERT_TRUE(module->replug(&error)) << error;

    std::atomic<bool> stop{false};
    std::atomic<size_t> reads{0};
    std::thread reader([&] {
        while (!stop) {
            (void)dev->ops_get_notify_mid_mesg(dev.get());
            (void)dev->ops_stop_by_user(dev.get(), 0);
            ++reads;
        }
    });
    const int opened = dev->ops_open(dev.get());
    stop = true;
    reader.join();
    EXPECT_EQ(0, opened);
    EXPECT_NE(nullptr, dev->dev_priv);
    EXPECT_NE(before, dev->dev_priv);
    EXPECT_LT(0u, reads.load());
    push({"good:thumb"});
    ASSERT_EQ(0, enroll(kUser, 0, "thumb", "thumb"));
}

}  // namespace
