/*
 * Tests the operation-log flags of the utility layer: global firmware flags and per-module
 * calibration entries, both kept in the operation_logs list of the configuration file. Each test
 * writes a minimal configuration under a temporary root and loads it into the ConfigManager
 * singleton. It then calls the flag getters and setters or BVBio_Util_SmartCalibrate, and reloads
 * the file to see what was written. The fixture starts every test from an empty log, then removes
 * the file and reloads, so one test's log never reaches the next. Entries read back newest first.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_util_oplog.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "devices/deviceConfig/JsonEdit.h"
#include "devices/deviceConfig/TempRoot.h"
#include "support/LogCapture.h"

namespace {

using bvbio::paths::kConfigFile;
using bvtest::fixture;
using bvtest::readWhole;

// Builds one operation_logs entry as JSON text; the timestamp is fixed and no test looks at it.
std::string opLog(const char *sn, const char *operation) {
    return std::string("{\"device_sn\":\"") + sn + "\",\"operation\":\"" + operation +
           "\",\"timestamp\":\"2024-01-02 03:04:05:006\"}";
}

class OpLogFlagTest : public ::testing::Test {
protected:
    void SetUp() override { useLogs("[]"); }
    // Removing the file before reloading leaves the singleton without a configuration; the next
    // SetUp writes and loads a fresh one.
    void TearDown() override {
        root.remove(kConfigFile);
        ConfigManager::getInstance()->loadConfig(1);
    }

    // Writes the minimal configuration with these operation logs and loads it.
    void useLogs(const std::string &logsJson) {
        root.write(kConfigFile, bvtest::editJson(fixture("minimal.json"), "operation_logs", logsJson.c_str()));
        // An ASSERT in a void helper ends only this helper, so callers keep running after a failed
        // load.
        ASSERT_EQ(COSAPI_OK, ConfigManager::getInstance()->loadConfig(1));
    }

    // The operation log as the file holds it now: (device_sn, operation) pairs, newest first.
    std::vector<std::pair<std::string, std::string>> fileLogs() {
        // Reloading first makes the list reflect the bytes on disk, not the in-memory state the
        // setters changed; with EXPECT and the null check, a failure still returns a possibly
        // empty list.
        EXPECT_EQ(COSAPI_OK, ConfigManager::getInstance()->loadConfig(1));
        DevConfigAll *config = nullptr;
        EXPECT_EQ(COSAPI_OK, ConfigManager::getInstance()->getCurConfig(&config));
        std::vector<std::pair<std::string, std::string>> logs;
        for (size_t i = 0; config && i < config->getOpLogCount(); ++i) {
            logs.emplace_back(config->getOpLog(i)->getSN(), config->getOpLog(i)->getOperation());
        }
        return logs;
    }

    bvtest::TempRoot root;
};

// A flag is set by an entry whose operation equals its name exactly, under any serial number, even
// an empty one; GetCustomFlag("update_firmware") agrees with GetUpdateFWFlag, and a null name
// reads as clear.
TEST_F(OpLogFlagTest, AFlagIsSetByAnEntryOfExactlyItsOperationWhateverTheSerialNumber) {
    struct Case {
        std::string logs;
        bool update;
        bool download;
    };
    const Case cases[] = {
        {"[]", false, false},
        {"[" + opLog("0000000000000000", "update_firmware") + "]", true, false},
        {"[" + opLog("00112233", "update_firmware") + "]", true, false},
        {"[" + opLog("", "download_firmware") + "," + opLog("AB", "calibrate") + "]", false, true},
        {"[" + opLog("AB", "calibrate") + "," + opLog("0000000000000000", "update_firmware") + "]", true, false},
        {"[" + opLog("0", "Update_firmware") + "," + opLog("0", "update_firmware ") + "," +
             opLog("0", "download") + "]",
         false, false},
    };
    for (const Case &c : cases) {
        // Each case reloads the configuration, so no earlier case's entries remain.
        useLogs(c.logs);
        EXPECT_EQ(c.update, BVBio_Util_GetUpdateFWFlag()) << c.logs;
        EXPECT_EQ(c.download, BVBio_Util_GetDownloadFWFlag()) << c.logs;
        EXPECT_EQ(c.update, BVBio_Util_GetCustomFlag("update_firmware")) << c.logs;
    }
    EXPECT_FALSE(BVBio_Util_GetCustomFlag(nullptr));
}

TEST_F(OpLogFlagTest, SettingAFlagWritesOneEntryOnceAndItIsReadBackFromTheFile) {
    BVBio_Util_SetUpdateFWFlag();
    using Logs = std::vector<std::pair<std::string, std::string>>;
    // The global flags are logged under the sixteen-zero serial shown here.
    EXPECT_EQ((Logs{{"0000000000000000", "update_firmware"}}), fileLogs());
    EXPECT_TRUE(BVBio_Util_GetUpdateFWFlag());
    EXPECT_FALSE(BVBio_Util_GetDownloadFWFlag());

    // Comparing the whole file proves the second call writes nothing at all, not merely no new
    // entry.
    const std::string before = readWhole(root.at(kConfigFile));
    BVBio_Util_SetUpdateFWFlag();
    EXPECT_EQ(before, readWhole(root.at(kConfigFile)));

    BVBio_Util_SetDownloadFWFlag();
    // The newer download entry comes before the update entry.
    EXPECT_EQ((Logs{{"0000000000000000", "download_firmware"}, {"0000000000000000", "update_firmware"}}),
              fileLogs());
    EXPECT_TRUE(BVBio_Util_GetDownloadFWFlag());

    // A flag logged with another serial number counts as set: nothing is added.
    useLogs("[" + opLog("1234", "custom") + "]");
    const std::string custom = readWhole(root.at(kConfigFile));
    // The existing "custom" entry under serial 1234 already sets the flag, and a null name writes
    // nothing, so the file is byte-for-byte unchanged.
    BVBio_Util_SetCustomFlag("custom");
    BVBio_Util_SetCustomFlag(nullptr);
    EXPECT_EQ(custom, readWhole(root.at(kConfigFile)));
}

TEST_F(OpLogFlagTest, WithoutAConfigurationFlagsAreClearAndNothingIsWritten) {
    root.remove(kConfigFile);
    // With no file, getters read clear, setters create no file and SmartCalibrate fails before
    // calling the callback.
    ASSERT_EQ(COSAPI_FILE_NOT_FOUND, ConfigManager::getInstance()->loadConfig(1));
    EXPECT_FALSE(BVBio_Util_GetUpdateFWFlag());
    BVBio_Util_SetUpdateFWFlag();
    EXPECT_FALSE(std::filesystem::exists(root.at(kConfigFile)));

    int calls = 0;
    const std::array<unsigned char, 32> sn{};
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND,
              BVBio_Util_SmartCalibrate(sn.data(), sn.size(), [](void *c) -> uint32_t {
                  ++*static_cast<int *>(c);
                  return 0;
              }, &calls));
    EXPECT_EQ(0, calls);
}

// Counts the calibrations of the fake module and answers with a set code.
struct FakeModule {
    std::array<unsigned char, 32> serial{};
    uint32_t answer = COSAPI_OK;
    int calibrations = 0;

    // SmartCalibrate takes a plain function pointer plus a context, so the object comes back
    // through self.
    static uint32_t calibrate(void *self) {
        auto *m = static_cast<FakeModule *>(self);
        ++m->calibrations;
        return m->answer;
    }
    uint32_t open() { return BVBio_Util_SmartCalibrate(serial.data(), serial.size(), &calibrate, this); }
};

TEST_F(OpLogFlagTest, EachModuleIsCalibratedOncePerConfigurationFile) {
    FakeModule first, second;
    // Serials become 64 uppercase hex digits: the first module's bytes 0xA0, 0xA1, … 0xBF give
    // "A0A1…BF", as firstSn spells out.
    for (size_t i = 0; i < 32; ++i) {
        first.serial[i] = static_cast<unsigned char>(0xA0 + i);
        second.serial[i] = static_cast<unsigned char>(i);
    }
    // Even though this calibration fails, open() still returns COSAPI_OK below and an entry is
    // written.
    first.answer = COSAPI_DEV_SENSOR_ERROR;  // a failed calibration is logged all the same
    const std::string firstSn = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF";
    const std::string secondSn = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";

    bvtest::LogCapture::clear();
    EXPECT_EQ(COSAPI_OK, first.open());
    EXPECT_EQ(1, first.calibrations);
    EXPECT_TRUE(bvtest::LogCapture::contains("calibrating..."));
    EXPECT_EQ(COSAPI_OK, second.open());
    EXPECT_EQ(1, second.calibrations);

    using Logs = std::vector<std::pair<std::string, std::string>>;
    // The second module, calibrated later, is listed first.
    EXPECT_EQ((Logs{{secondSn, "calibrate"}, {firstSn, "calibrate"}}), fileLogs());

    // Re-opening (also in a new process: the file was just reloaded) does not calibrate again.
    bvtest::LogCapture::clear();
    EXPECT_EQ(COSAPI_OK, first.open());
    EXPECT_EQ(COSAPI_OK, second.open());
    EXPECT_EQ(1, first.calibrations);
    EXPECT_EQ(1, second.calibrations);
    EXPECT_FALSE(bvtest::LogCapture::contains("calibrating..."));
    // Calibration entries are not the global flags.
    EXPECT_FALSE(BVBio_Util_GetUpdateFWFlag());
}

// The log holds the same serial in lowercase, the exact serial with another operation, and a
// 62-digit prefix; none of them counts, so the module calibrates once.
TEST_F(OpLogFlagTest, OnlyAnExactCalibrationEntryOfTheSameModuleCounts) {
    FakeModule module;
    module.serial.fill(0xAB);
    const std::string upper(64, 'A');
    std::string sn;
    for (int i = 0; i < 32; ++i) sn += "AB";
    std::string lower;
    for (int i = 0; i < 32; ++i) lower += "ab";
    useLogs("[" + opLog(lower.c_str(), "calibrate") + "," + opLog(sn.c_str(), "update_firmware") + "," +
            opLog(sn.substr(0, 62).c_str(), "calibrate") + "]");
    EXPECT_EQ(COSAPI_OK, module.open());
    EXPECT_EQ(1, module.calibrations);
    EXPECT_EQ(COSAPI_OK, module.open());
    EXPECT_EQ(1, module.calibrations);
    // Three preloaded entries plus the one calibration entry make 4; the second open added
    // nothing.
    EXPECT_EQ(4u, fileLogs().size());
}

TEST_F(OpLogFlagTest, SmartCalibrationRejectsMissingArguments) {
    FakeModule module;
    // A null serial or a null callback is refused before any calibration and before anything is
    // written.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, BVBio_Util_SmartCalibrate(nullptr, 32, &FakeModule::calibrate, &module));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, BVBio_Util_SmartCalibrate(module.serial.data(), 32, nullptr, &module));
    EXPECT_EQ(0, module.calibrations);
    EXPECT_TRUE(fileLogs().empty());
}

}  // namespace
