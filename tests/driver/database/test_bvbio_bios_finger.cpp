// BIOS fingers: the configured finger of a user's login name as the one
// candidate and the one feature entry, and the feature lists of records and
// verify results.
#include <string.h>

#include <string>
#include <vector>

#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_bios_finger.h"
#include "bvbio_database.h"
#include "devices/deviceConfig/BiosInfoImage.h"
#include "devices/deviceConfig/JsonEdit.h"
#include "driver/database/DatabaseFixture.h"

namespace {

using dbtest::DatabaseTest;

// uid 0 is "root" on every system.
constexpr int kRoot = 0;

// Decodes the entry's first sample text back to record bytes. The buffer is sized by the text
// length, which is never less than the byte count that text decodes to, and is then cut to the
// count the decoder returns.
std::vector<unsigned char> decodedSample(const feature_info *entry) {
    const size_t length = strlen(entry->sample->data);
    std::vector<unsigned char> bytes(length);
    bytes.resize(static_cast<size_t>(bio_base64_decode(entry->sample->data, bytes.data())));
    return bytes;
}

// Sets up the BIOS finger mode on top of the database fixture. Each call rewrites the firmware
// store and the configuration file and then reloads the configuration, so a test may call it again
// to change the setup.
class BiosFingerTest : public DatabaseTest {
protected:
    // Binds finger `fingerId` to `user` in the firmware store and lists it
    // in "bios_fingers" (or sets "bios_fingers" to `list` as given).
    void configure(const std::string &user, int fingerId, const char *list = nullptr) {
        // The firmware store binds two users: an unrelated name with finger 1 ahead of `user` with
        // `fingerId`.
        root.write(bvbio::paths::kBiosInfoFile,
                   bvtest::biosInfoImage({{"nobody-here", 1, 0}, {user, static_cast<uint8_t>(fingerId), 0}}));
        const std::string base = bvtest::readWhole(std::string(BV_TEST_BINARY_DIR) + "/data/brintavel-k730r.json");
        // Without a list, the setting holds one entry for `fingerId` with user_type "root". A
        // given list such as "{}" or "[]" is written as it stands.
        const std::string fingers =
            list ? list : "[{\"finger_id\": " + std::to_string(fingerId) + ", \"user_type\": \"root\"}]";
        root.write(bvbio::paths::kConfigFile, bvtest::editJson(base, "bios_fingers", fingers.c_str()));
        // ASSERT here returns only from this helper, but a failed load still marks the calling
        // test as failed.
        ASSERT_EQ(COSAPI_OK, ConfigManager::getInstance()->loadConfig(1));
    }
};

TEST_F(BiosFingerTest, TheUsersFingerIsTheOneCandidateEvenWithAnotherSerialNumber) {
    // Root is bound to finger 7 while the module holds 2, 7 and 9, so exactly one module index
    // must be picked.
    configure("root", 7);
    enrolOnModule({2, 7, 9});
    // Clearing the capture makes the log checks below see only the lines of this read.
    bvtest::LogCapture::clear();
    _COSAPI_FPRecord *records = nullptr;
    size_t count = 0;
    ASSERT_EQ(COSAPI_OK, bvbio_bios_finger_read(&dev, kRoot, &records, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(FP_DATA_INDEX, records[0].dataType);
    EXPECT_EQ(7u, records[0].index);
    FingerDevice::freeFPList(records, count);
    // The log names the user resolved from uid 0 and the finger picked from the firmware store.
    EXPECT_TRUE(bvtest::LogCapture::contains("user name: root"));
    EXPECT_TRUE(bvtest::LogCapture::contains("biosIndex = 0, fingerIndex = 7"));
    // The firmware store's serial number is not the module's: logged only.
    EXPECT_TRUE(bvtest::LogCapture::contains("matched fpList[1].data.fingerIndex = 7, but sn not matched"));

    // With the check enforced the mismatch refuses the finger.
    const bool previous = bvbio::setBiosSnCheckEnforcedForTesting(true);
    // Reset so the check below shows that the refused read hands back no list.
    records = nullptr;
    EXPECT_EQ(COSAPI_DEV_DATA_NOT_FOUND, bvbio_bios_finger_read(&dev, kRoot, &records, &count));
    EXPECT_EQ(nullptr, records);
    // Restoring the previous setting keeps the enforced check out of later tests.
    bvbio::setBiosSnCheckEnforcedForTesting(previous);
}

// Each row reconfigures the same fixture, and only the last row reaches a finger the module holds.
TEST_F(BiosFingerTest, ReadFailures) {
    enrolOnModule({2});
    _COSAPI_FPRecord *records = nullptr;
    size_t count = 0;
    // By row: "{}" is no list and turns the mode off; "[]" lists no finger; a bound user other
    // than root, or a uid with no user, leaves root without a finger; a bound finger the module
    // lacks is not found.
    const struct {
        const char *what;
        const char *user;  // bound in the firmware store
        int fingerId;
        const char *list;  // "bios_fingers"; null: the bound finger
        int uid;
        uint32_t rc;
    } rows[] = {
        {"mode off", "root", 2, "{}", kRoot, COSAPI_NOT_SUPPORTED},
        {"no finger left in the list", "root", 2, "[]", kRoot, COSAPI_NOT_SUPPORTED},
        {"no finger of this user", "alice", 2, nullptr, kRoot, COSAPI_NOT_SUPPORTED},
        {"unknown user id", "root", 2, nullptr, 0x7FFFFFF0, COSAPI_NOT_SUPPORTED},
        {"finger not on the module", "root", 5, nullptr, kRoot, COSAPI_DEV_DATA_NOT_FOUND},
        {"the finger", "root", 2, nullptr, kRoot, COSAPI_OK},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        configure(r.user, r.fingerId, r.list);
        records = nullptr;
        count = 0;
        EXPECT_EQ(r.rc, bvbio_bios_finger_read(&dev, r.uid, &records, &count));
        // Any list handed out is freed whatever code was expected, so a wrong success does not
        // leak.
        if (records) FingerDevice::freeFPList(records, count);
        if (r.rc != COSAPI_OK) {
            EXPECT_EQ(nullptr, records);
        }
    }
    // An empty module.
    configure("root", 2);
    // With finger 2 removed, the module holds nothing, so the configured finger cannot be found.
    removeFromModule(2);
    EXPECT_EQ(COSAPI_DEV_DATA_NOT_FOUND, bvbio_bios_finger_read(&dev, kRoot, &records, &count));
    // A null out-pointer for the records or for the count is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_bios_finger_read(&dev, kRoot, nullptr, &count));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_bios_finger_read(&dev, kRoot, &records, nullptr));
}

TEST_F(BiosFingerTest, TheFeatureListHoldsTheOneFinger) {
    configure("root", 7);
    enrolOnModule({7});
    feature_info *list = nullptr;
    ASSERT_EQ(COSAPI_OK, bvbio_bios_read_infolist(&dev, kRoot, &list));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(nullptr, list->next);
    // The entry takes the caller's uid, position 0 and a name built from the uid and the position,
    // whatever module index the finger has.
    EXPECT_EQ(kRoot, list->uid);
    EXPECT_EQ(0, list->index);
    EXPECT_STREQ("finger_0_0", list->index_name);
    const auto bytes = decodedSample(list);
    // The sample decodes to a whole record: type byte 1 (an index) at offset 40, and 7 at offset
    // 48, the last of the index's four bytes, which are stored most significant first.
    ASSERT_EQ(size_t{BVBIO_DB_RECORD_SIZE}, bytes.size());
    EXPECT_EQ(1, bytes[40]);
    EXPECT_EQ(7, bytes[48]);
    bio_sto_free_feature_info_list(list);

    removeFromModule(7);
    list = reinterpret_cast<feature_info *>(1);
    EXPECT_EQ(COSAPI_DEV_DATA_NOT_FOUND, bvbio_bios_read_infolist(&dev, kRoot, &list));
}

// No module session is needed: both converters build entries only from the records they are given.
TEST(BiosFingerLists, RecordsAndVerifyResultsBecomeEntriesLastFirst) {
    FingerDevice empty(nullptr);
    char name[] = "brintavel-k730r";
    bio_dev dev{};
    dev.device_name = name;
    dev.bioinfo.biotype = BioT_FingerPrint;
    dev.dev_priv = &empty;

    // Each result carries index 10+i, and the records are copies of the results' records, so both
    // converters see the same fingers.
    _COSAPI_VerifyFPResult results[3] = {};
    _COSAPI_FPRecord records[3] = {};
    for (int i = 0; i < 3; ++i) {
        results[i].record.dataType = FP_DATA_INDEX;
        results[i].record.index = 10u + static_cast<unsigned>(i);
        records[i] = results[i].record;
    }
    // kind 0 converts verify results and kind 1 converts records; both must give the same list.
    for (int kind = 0; kind < 2; ++kind) {
        feature_info *list = nullptr;
        ASSERT_EQ(COSAPI_OK, kind == 0 ? bvbio_bios_verify_results_2_infolist(&dev, 77, results, 3, &list)
                                       : bvbio_bios_records_2_infolist(&dev, 77, records, 3, &list));
        // The list comes out last first. The head holds position 2 with index 12, then positions 1
        // and 0, each named "finger_77_<position>". expected ends at -1 only if exactly three
        // entries were walked.
        int expected = 2;
        for (const feature_info *e = list; e; e = e->next, --expected) {
            EXPECT_EQ(expected, e->index);
            EXPECT_EQ("finger_77_" + std::to_string(expected), std::string(e->index_name));
            EXPECT_EQ(77, e->uid);
            EXPECT_EQ(10 + expected, decodedSample(e)[48]);
        }
        EXPECT_EQ(-1, expected);
        bio_sto_free_feature_info_list(list);
    }

    // The pointer starts non-null, so the check shows that a call with zero records writes null
    // and still succeeds.
    feature_info *list = reinterpret_cast<feature_info *>(1);
    EXPECT_EQ(COSAPI_OK, bvbio_bios_records_2_infolist(&dev, 77, records, 0, &list));
    EXPECT_EQ(nullptr, list);
    list = reinterpret_cast<feature_info *>(1);
    // Null results are refused, and the out-pointer is set to null.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_bios_verify_results_2_infolist(&dev, 77, nullptr, 1, &list));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_bios_records_2_infolist(&dev, 77, records, 1, nullptr));

    // A failure on the way frees what was built and hands out nothing.
    std::vector<unsigned char> big(BVBIO_DB_RECORD_DATA_SIZE + 1, 1);
    // The middle record carries identifier bytes one longer than the data field, so the conversion
    // fails partway through the three records.
    records[1].dataType = FP_DATA_DATA;
    records[1].data = big.data();
    records[1].length = big.size();
    list = reinterpret_cast<feature_info *>(1);
    // The oversized record is reported as invalid input.
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, bvbio_bios_records_2_infolist(&dev, 77, records, 3, &list));
    EXPECT_EQ(nullptr, list);
}

}  // namespace
