// A connected device on the emulated module, a framework driver record that
// lends it to the database operations, and the feature store on a scratch
// file.
#pragma once

#include <gtest/gtest.h>

#include <biometric_common.h>
#include <biometric_storage.h>

#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "bvbio_database.h"
#include "devices/roads/ModuleFixture.h"
#include "driver/database/FeatureStore.h"

namespace dbtest {

// Users without a home folder, so libbiometric writes nothing for them.
constexpr int kAlice = 40001;
constexpr int kBob = 40002;

// The Base64 text of a stored sample, as the driver writes it.
inline std::string base64(const std::vector<unsigned char> &bytes) {
    std::string text(bytes.size() / 3 * 4 + 8, '\0');
    uint64_t length = text.size();
    EXPECT_EQ(0u, CommUtil_EncodeBase64(bytes.data(), bytes.size(), &text[0], &length));
    text.resize(length - 1);
    return text;
}

struct EntryView {
    int uid;
    int index;
    std::string name;
    size_t samples;
};

class DatabaseTest : public roadstest::ModuleTest {
protected:
    void SetUp() override {
        roadstest::ModuleTest::SetUp();
        if (HasFatalFailure()) return;
        bvtest::useFeatureStore(root.root() + "/biometric.db");
        connect();
        if (HasFatalFailure()) return;
        setFeature(/*sync*/ true, /*snBinding*/ false);
        dev.driver_id = 1;
        dev.device_name = deviceName;
        dev.bioinfo.biotype = BioT_FingerPrint;
        dev.dev_priv = device;
    }
    void TearDown() override {
        dev.dev_priv = nullptr;
        bvtest::setFeatureStoreMode(bvtest::StoreMode::Refuse);
        roadstest::ModuleTest::TearDown();
    }

    void setFeature(bool sync, bool snBinding) {
        fingerDevFeature feature = device->getDevFeature();
        feature.m_sync_device_records = sync ? 1 : 0;
        feature.m_sn_binding = snBinding ? 1 : 0;
        device->setDevFeature(feature);
    }

    // Fingers on the module, by index.
    void enrolOnModule(std::initializer_list<uint32_t> indexes) {
        module->withState([&](bvemu::ModuleState &s) {
            for (uint32_t i : indexes) s.records[i] = "finger" + std::to_string(i);
            return 0;
        });
    }
    void removeFromModule(uint32_t index) {
        module->withState([&](bvemu::ModuleState &s) { return s.records.erase(index); });
    }
    std::vector<uint32_t> moduleIndexes() const {
        return module->withState([](const bvemu::ModuleState &s) {
            std::vector<uint32_t> out;
            for (const auto &r : s.records) out.push_back(r.first);
            return out;
        });
    }

    // Stores the entry of a module index through the driver.
    void write(int uid, int index, const char *name, uint64_t moduleIndex) {
        _COSAPI_FPRecord record{};
        record.dataType = FP_DATA_INDEX;
        record.index = moduleIndex;
        ASSERT_EQ(COSAPI_OK, bvbio_db_write(&dev, uid, index, name, &record));
    }

    // Stores an entry whose one sample is `text`, as the framework would.
    void writeRaw(int uid, int index, const char *name, const std::string &text, const char *driver = nullptr) {
        sqlite3 *db = bio_sto_connect_db();
        ASSERT_NE(nullptr, db);
        feature_info *info = bio_sto_new_feature_info(uid, BioT_FingerPrint, const_cast<char *>(driver ? driver : deviceName),
                                                      index, const_cast<char *>(name));
        info->sample = bio_sto_new_feature_sample(1, const_cast<char *>(text.c_str()));
        EXPECT_EQ(0, bio_sto_set_feature_info(db, info));
        bio_sto_free_feature_info_list(info);
        bio_sto_disconnect_db(db);
    }

    // A database record of an index, bound to `serial` (32 bytes).
    static std::vector<unsigned char> storageOf(uint64_t moduleIndex, const std::vector<unsigned char> &serial) {
        _COSAPI_DevInfo info{};
        std::copy(serial.begin(), serial.end(), info.pbSerialNumber);
        _COSAPI_FPRecord record{};
        record.dataType = FP_DATA_INDEX;
        record.index = moduleIndex;
        std::vector<unsigned char> storage(BVBIO_DB_RECORD_SIZE);
        size_t length = storage.size();
        EXPECT_EQ(COSAPI_OK, bvbio_record_2_storage(&info, &record, storage.data(), &length));
        return storage;
    }
    static std::string base64(const std::vector<unsigned char> &bytes) { return dbtest::base64(bytes); }
    std::vector<unsigned char> deviceSerial() const {
        const _COSAPI_DevInfo &info = device->getDevInfo();
        return std::vector<unsigned char>(info.pbSerialNumber, info.pbSerialNumber + 32);
    }

    // The entries of this driver as the store holds them.
    std::vector<EntryView> entries(int uid = -1) {
        sqlite3 *db = bio_sto_connect_db();
        EXPECT_NE(nullptr, db);
        std::vector<EntryView> out;
        if (!db) return out;
        feature_info *list = bio_sto_get_feature_info(db, uid, BioT_FingerPrint, const_cast<char *>(deviceName), 0, -1);
        out = view(list);
        bio_sto_free_feature_info_list(list);
        bio_sto_disconnect_db(db);
        return out;
    }
    static std::vector<EntryView> view(const feature_info *list) {
        std::vector<EntryView> out;
        for (const feature_info *e = list; e; e = e->next) {
            size_t samples = 0;
            for (const feature_sample *s = e->sample; s; s = s->next) ++samples;
            out.push_back({e->uid, e->index, e->index_name ? e->index_name : "", samples});
        }
        return out;
    }

    // The module indexes of a record list (released here).
    static std::vector<uint64_t> indexesOf(_COSAPI_FPRecord *records, size_t count) {
        std::vector<uint64_t> out;
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(FP_DATA_INDEX, records[i].dataType);
            out.push_back(records[i].index);
        }
        if (records) FingerDevice::freeFPList(records, count);
        return out;
    }

    char deviceName[32] = "brintavel-k730r";
    bio_dev dev{};
};

}  // namespace dbtest
