// A record-table module (COS type 198 unless a test asks for another) on the
// emulated USB module, connected through the facade, with helpers to run an
// enrolment or a verification to its end and to read what the module saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSFeature.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCDataFPModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "emulator/module/FingerCommands.h"
#include "emulator/module/FingerModule.h"
#include "emulator/usb/UsbTestbed.h"
#include "tests/COSAPI/api/fingerprint/OwnedFPRecord.h"

namespace rttest {

using Bytes = std::vector<uint8_t>;

using Record = fptest::OwnedFPRecord;

// Index as two big-endian bytes, then the identifier. For example, index 0x0102 with identifier
// {AA} gives {01,02,AA}. enrol() drops the first two bytes of a data-form result, which is this
// layout.
inline Bytes dataRecordBytes(uint16_t index, const Bytes &identifier) {
    Bytes out(2 + identifier.size());
    out[0] = static_cast<uint8_t>(index >> 8);
    out[1] = static_cast<uint8_t>(index);
    std::copy(identifier.begin(), identifier.end(), out.begin() + 2);
    return out;
}

// A record as the module's table holds it: 0, index little-endian, length, identifier.
inline Bytes tableRecord(uint16_t index, const Bytes &identifier) {
    // Always 64 bytes, zero-filled past the identifier. For example, index 0x0102 with identifier
    // {AA,BB} gives {00,02,01,02,AA,BB,00,...}, so the identifier starts at offset 4.
    Bytes out(64, 0);
    out[1] = static_cast<uint8_t>(index);
    out[2] = static_cast<uint8_t>(index >> 8);
    out[3] = static_cast<uint8_t>(identifier.size());
    std::copy(identifier.begin(), identifier.end(), out.begin() + 4);
    return out;
}

// The module answers the command with exactly these bytes and status.
inline void answerWith(bvemu::FingerModule &module, uint8_t command, const Bytes &data, uint8_t status = 0) {
    // data and status are captured by value, so the handler keeps them after answerWith returns.
    // The handler ignores both the context and the request bytes.
    module.addCommand(command, [data, status](bvemu::CommandContext &, const Bytes &) {
        bvemu::ModuleReply reply;
        reply.status = status;
        reply.data = data;
        return reply;
    });
}

class RecordTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The emulated USB device exists only under the preload. A failed ASSERT here ends SetUp,
        // and the test body is skipped.
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        // Every test starts with a table-backed module reached as COS type 198. A test can plug()
        // and connect() again to try another setup.
        plug(true);
        connect(198);
    }
    void TearDown() override { disconnect(); }

    // An ASSERT_* failure inside this void helper returns from the helper only, so callers should
    // check HasFatalFailure() if they go on.
    void plug(bool table) {
        std::string error;
        bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
        bvemu::ModuleConfig config;
        config.name = "recordtable";
        config.vendorId = USBWBF_MAKER_VENDOR_ID;
        config.productId = 0x8050;
        // Sixteen record slots; tableBytes() and setTableRecord() size the table from this
        // capacity times kRecordSize.
        config.capacity = 16;
        // Two presses per enrolment, which matches the default of startEnroll() and the two
        // presses enrol() sends.
        config.enrollPresses = 2;
        config.recordTable = table;
        // Assigning to the unique_ptr destroys any module plugged before.
        module = bvemu::FingerModule::create(*testbed, config, &error);
        ASSERT_NE(nullptr, module) << error;
    }

    void connect(_COSAPI_COSTYPE cos) {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cos;
        // snprintf truncates the name to devName and always terminates it.
        std::snprintf(e.devName, sizeof(e.devName), "%s", module->deviceName().c_str());
        ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context));
        // The casts check that the connect built the WBF data-form fingerprint API and the WBF key
        // transport. Another COS type can leave either null and fail the assertion.
        fp = dynamic_cast<FPAPI_WBFMOCDataFPModule *>(context->instance->m_fpAPI.get());
        ASSERT_NE(nullptr, fp);
        transport = dynamic_cast<BaseAPIEx_WBFKey *>(context->instance->m_baseAPI.get());
        ASSERT_NE(nullptr, transport);
    }
    void disconnect() {
        // Guarded, so after a failed connect or a second call only the pointers are reset.
        if (context) {
            EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
        }
        context = nullptr;
        fp = nullptr;
        transport = nullptr;
    }
    // The module takes candidate lists.
    void allowListVerification() {
        // feature is a member, so the pointer handed to the transport stays valid after this
        // returns.
        feature.m_verifyList = 1;
        transport->setFeature(&feature);
    }
    void *handle() const { return context->deviceHandle; }

    // ---- the module's side ----
    void push(bvemu::FingerEventKind kind, const std::string &finger = "") {
        module->pushFinger(bvemu::FingerEvent{kind, finger});
    }
    void press(const std::string &finger, int times = 1) {
        for (int i = 0; i < times; ++i) push(bvemu::FingerEventKind::GoodPress, finger);
    }
    void enrolledOnModule(uint32_t index, const std::string &finger) {
        // Writes the module's records map directly, as if `finger` were already enrolled at
        // `index`.
        module->withState([&](bvemu::ModuleState &s) { s.records[index] = finger; });
    }
    Bytes tableBytes(size_t offset, size_t length) const {
        return module->withState([&](const bvemu::ModuleState &s) {
            Bytes table = s.recordTable;
            // Works on a copy padded with zeros to the full capacity. Unwritten slots read as
            // zeros, and the module's state is left as it was.
            table.resize(size_t(s.capacity) * bvemu::kRecordSize, 0);
            return Bytes(table.begin() + static_cast<std::ptrdiff_t>(offset),
                         table.begin() + static_cast<std::ptrdiff_t>(offset + length));
        });
    }
    void setTableRecord(uint32_t position, const Bytes &record) {
        module->withState([&](bvemu::ModuleState &s) {
            // Grows the real table to full size first, so writing at position * kRecordSize lands
            // inside it.
            s.recordTable.resize(size_t(s.capacity) * bvemu::kRecordSize, 0);
            std::copy(record.begin(), record.end(), s.recordTable.begin() + position * bvemu::kRecordSize);
        });
    }
    // The commands the module received since the last clearLog(), as (command, data).
    std::vector<std::pair<int, Bytes>> commands() const {
        std::vector<std::pair<int, Bytes>> out;
        // Keeps only each entry's command byte and data.
        for (const auto &c : module->commandLog()) out.emplace_back(c.command, c.data);
        return out;
    }
    std::vector<int> commandBytes() const {
        std::vector<int> out;
        for (const auto &c : module->commandLog()) out.push_back(c.command);
        return out;
    }
    void clearLog() { module->clearCommandLog(); }
    // Ways the table read (0xA6) fails, each with the code the caller gets
    // (the short answer holds less than one record); each case's fail()
    // replaces the one before.
    struct TableReadFailure {
        const char *what;
        std::function<void()> fail;
        uint32_t result;
    };
    std::vector<TableReadFailure> tableReadFailures() {
        bvemu::Fault garbled;
        garbled.kind = bvemu::FaultKind::CorruptCrc;
        garbled.times = 0;  // every answer to the table read, until cleared
        garbled.command = 0xA6;
        return {
            {"a garbled answer", [this, garbled] { module->injectFault(garbled); }, COSAPI_RECEIVE_DATA_INVALID},
            {"a storage error",
             [this] {
                 // Clears the garbled-answer fault left by the first case; otherwise it would
                 // still corrupt this answer.
                 module->clearFaults();
                 // An empty answer with status 0xE9, which the caller reports as
                 // COSAPI_DEV_STORAGE_ERROR.
                 answerWith(*module, 0xA6, {}, 0xE9);
             },
             COSAPI_DEV_STORAGE_ERROR},
            {"an answer shorter than the range", [this] { answerWith(*module, 0xA6, Bytes(63, 0)); },
             COSAPI_IN_DATA_INVALID},
        };
    }

    // ---- the host's side ----
    uint32_t startEnroll(uint64_t index, uint64_t presses = 2) {
        _COSAPI_EnrollFPMessage message{};
        // An index-form record; the presses default of 2 matches the module's enrollPresses.
        COSAPI_InitFPRecord_Index(&message.record, index);
        message.presses = presses;
        return COSAPI_EnrollFP(context, nullptr, &message);
    }
    // Polls until a final code; the codes seen on the way in `seen`.
    uint32_t pollEnroll(_COSAPI_FPRecord *record, std::vector<uint32_t> *seen = nullptr) {
        // At most 50 polls. The listed codes mean the enrolment is still in progress. Any other
        // code, including an error, is returned as final, and after 50 polls the result is
        // COSAPI_DEV_TIMEOUT.
        for (int i = 0; i < 50; ++i) {
            const uint32_t rc = COSAPI_GetEnrollFPState(context, nullptr, record);
            if (seen) seen->push_back(rc);
            if (rc != COSAPI_DEV_WAITING && rc != COSAPI_DEV_FP_GOOD_FINGER && rc != COSAPI_DEV_FP_BAD_IMAGE &&
                rc != COSAPI_DEV_FP_REDUNDANT && rc != COSAPI_DEV_FP_NO_FINGER && rc != COSAPI_DEV_FP_NOT_FULL_FINGER &&
                rc != COSAPI_DEV_FP_WAIT_FINGEROFF)
                return rc;
        }
        return COSAPI_DEV_TIMEOUT;
    }
    // A whole enrolment of `finger` at `index` (two presses); the identifier
    // reported in data form.
    Bytes enrol(uint64_t index, const std::string &finger) {
        EXPECT_EQ(COSAPI_OK, COSAPI_AbortFP(context, nullptr));
        EXPECT_EQ(COSAPI_OK, startEnroll(index));
        press(finger, 2);
        // Asks for the result in data form, so the bytes carry the index and then the identifier.
        Record result = Record::wantData();
        EXPECT_EQ(COSAPI_OK, pollEnroll(&result.r));
        const Bytes bytes = result.bytes();
        // Strips the two index bytes. A result of two bytes or fewer gives an empty identifier.
        return bytes.size() > 2 ? Bytes(bytes.begin() + 2, bytes.end()) : Bytes();
    }

    uint32_t verifyList(const std::vector<const _COSAPI_FPRecord *> &candidates) {
        std::vector<_COSAPI_FPRecord> list;
        // The vector copies the record structs but not the buffers they point to. The callers'
        // records must stay alive until COSAPI_VerifyFP returns.
        for (const auto *c : candidates) list.push_back(*c);  // shallow: the message does not own them
        _COSAPI_VerifyFPMessage message{};
        message.kind = VERIFY_MSG_LIST;
        static const _COSAPI_FPRecord unused{};
        // With no candidates, the message still gets a non-null pointer and a count of 0.
        message.candidates.list = list.empty() ? &unused : list.data();  // a list of none is not a null list
        message.candidates.count = list.size();
        return COSAPI_VerifyFP(context, nullptr, &message);
    }
    uint32_t pollVerify(_COSAPI_VerifyFPResult *result, std::vector<uint32_t> *seen = nullptr) {
        for (int i = 0; i < 50; ++i) {
            size_t count = 0;
            const uint32_t rc = COSAPI_GetVerifyFPState(context, nullptr, result, &count);
            if (seen) seen->push_back(rc);
            // A successful poll must report exactly one match.
            if (rc == COSAPI_OK) {
                EXPECT_EQ(1u, count);
            }
            // Unlike pollEnroll, COSAPI_DEV_FP_GOOD_FINGER is not a waiting code here, so it ends
            // the polling.
            if (rc != COSAPI_DEV_WAITING && rc != COSAPI_DEV_FP_BAD_IMAGE && rc != COSAPI_DEV_FP_NO_FINGER &&
                rc != COSAPI_DEV_FP_NOT_FULL_FINGER && rc != COSAPI_DEV_FP_WAIT_FINGEROFF && rc != COSAPI_DEV_FP_REDUNDANT)
                return rc;
        }
        return COSAPI_DEV_TIMEOUT;
    }

    std::unique_ptr<bvemu::FingerModule> module;
    _COSAPIContext *context = nullptr;
    FPAPI_WBFMOCDataFPModule *fp = nullptr;
    BaseAPIEx_WBFKey *transport = nullptr;
    // Owned by the fixture, so allowListVerification() can hand its address to the transport for
    // the whole test.
    COSFeature_FPModule feature;
};

}  // namespace rttest
