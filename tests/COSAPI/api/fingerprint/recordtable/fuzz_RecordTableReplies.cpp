// Module replies read by the record-table fingerprint operations: the index
// bitmaps, the record table, the match reply, images and system parameters.
// Whatever the module answers, each operation returns 0 or a defined code
// (or the short-list code), writes only within the caller's array and buffer,
// and leaves no record in an inconsistent state.
//
// Input: byte 0 picks the operation, byte 1 a capacity; then the replies, each
// a 2-byte big-endian length and that many payload bytes (status byte, then
// data), framed here as the module would frame them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSFeature.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCDataFPModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"

namespace {

constexpr int kFuzzType = 9174;
const uint8_t *g_data = nullptr;
size_t g_size = 0;
size_t g_at = 0;
int g_token = 0;

uint32_t fuzzConnect(const char *, void *, void **handle) {
    *handle = &g_token;
    return DEVIO_OK;
}
uint32_t fuzzDisconnect(void *, void *) { return DEVIO_OK; }
uint32_t fuzzSend(void *, _deviceContext *control, const unsigned char *, size_t, unsigned char *in,
                  size_t *inLength) {
    if (!control || control->mode == DEVIO_MODE_WRITE) return DEVIO_OK;
    if (g_at + 2 > g_size) return DEVIO_TIMEOUT;
    size_t length = (static_cast<size_t>(g_data[g_at]) << 8) | g_data[g_at + 1];
    g_at += 2;
    if (length > g_size - g_at) length = g_size - g_at;
    std::vector<unsigned char> frame = {'B', 'R', 'V', 'L', 0xC0, 0, 0};
    if (CmdProtocal_WBFKey::appendModulePacket(nullptr, g_data + g_at, length, nullptr, 0, frame) != COSAPI_OK)
        return DEVIO_TIMEOUT;
    g_at += length;
    const size_t body = frame.size() - 7;
    frame[5] = static_cast<unsigned char>(body >> 8);
    frame[6] = static_cast<unsigned char>(body);
    if (frame.size() > *inLength) return DEVIO_BUFFER_TOO_SMALL;
    std::memcpy(in, frame.data(), frame.size());
    *inLength = frame.size();
    return DEVIO_OK;
}

const DeviceIoFuncList kFuzzList = {nullptr, fuzzConnect, fuzzDisconnect, fuzzSend, nullptr};

void check(uint32_t code) {
    if (code != COSAPI_OK && code != COSAPI_FPLIST_TOO_SHORT &&
        (code < COSAPI_FIRST_ERROR || code > COSAPI_LAST_ERROR))
        __builtin_trap();
}

// Every record of a list is of a known kind and a data record's bytes are readable.
void checkRecords(const _COSAPI_FPRecord *records, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const _COSAPI_FPRecord &r = records[i];
        if (r.dataType > FP_DATA_DATA) __builtin_trap();
        if (r.dataType == FP_DATA_DATA && r.length > 62) __builtin_trap();
        if (r.dataType == FP_DATA_DATA && r.length) {
            volatile unsigned char sink = r.data[r.length - 1];
            (void)sink;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static DeviceIoHandle *handle = [] {
        DeviceIo_AddUserDeviceType(kFuzzType, &kFuzzList);
        DeviceIoEnumElement element{};
        element.deviceType = kFuzzType;
        DeviceIoHandle *h = nullptr;
        DeviceIo_Connect_Ex(&element, nullptr, &h);
        return h;
    }();
    if (!handle) return 0;
    const uint8_t operation = data[0];
    const size_t capacity = data[1] % 40;
    g_data = data + 2;
    g_size = size - 2;
    g_at = 0;

    BaseAPIEx_WBFKey transport;
    COSFeature_FPModule feature;
    feature.m_verifyList = 1;
    transport.setFeature(&feature);
    FPAPI_WBFMOCDataFPModule fp(&transport, false);

    switch (operation % 6) {
        case 0: {  // the list, in data form when the capacity is odd
            _COSAPI_FPRecord *records = nullptr;
            if (COSAPI_NewFPRecord(capacity, &records) != COSAPI_OK) return 0;
            if (capacity && (capacity & 1)) records[0].dataType = FP_DATA_DATA;
            size_t count = capacity;
            const uint32_t rc = fp.getFPList(handle, nullptr, capacity ? records : nullptr, &count);
            check(rc);
            if (rc == COSAPI_OK && capacity && count > capacity) __builtin_trap();
            checkRecords(records, capacity);
            COSAPI_DeleteFPRecord(records, capacity);
            break;
        }
        case 1: {  // a verification poll with a data result
            _COSAPI_VerifyFPResult result{};
            result.record.dataType = (capacity & 1) ? FP_DATA_DATA : FP_DATA_INDEX;
            size_t count = 0;
            check(fp.getVerifyFPState(handle, nullptr, nullptr, &result, &count));
            checkRecords(&result.record, 1);
            COSAPI_FreeVerifyFPResult(&result);
            break;
        }
        case 2: {  // two index records compared through the table
            _COSAPI_FPRecord a{}, b{};
            COSAPI_InitFPRecord_Index(&a, capacity);
            COSAPI_InitFPRecord_Index(&b, capacity / 2);
            check(fp.isFPRecordsEqual(handle, nullptr, &a, &b));
            break;
        }
        case 3: {  // an image into a buffer of the capacity times 64, plus one
            std::vector<unsigned char> buffer(capacity * 64 + 1);
            size_t length = buffer.size();
            const uint32_t rc = fp.getSensorImage(handle, nullptr, capacity % 3, buffer.data(), &length);
            check(rc);
            if (rc == COSAPI_OK && length > buffer.size()) __builtin_trap();
            break;
        }
        case 4: {
            _AutoModuleSysParam parameters;
            check(fp.readSysPara(handle, nullptr, &parameters));
            break;
        }
        default: {  // an enrolment to its completion, written to the table
            _COSAPI_EnrollFPMessage message{};
            COSAPI_InitFPRecord_Index(&message.record, capacity);
            message.presses = 2;
            check(fp.enrollFP(handle, nullptr, &message));
            _COSAPI_FPRecord record{};
            record.dataType = FP_DATA_DATA;
            for (int i = 0; i < 3; ++i) check(fp.getEnrollFPState(handle, nullptr, nullptr, &record));
            checkRecords(&record, 1);
            COSAPI_FreeFPRecord(&record);
            break;
        }
    }
    return 0;
}
