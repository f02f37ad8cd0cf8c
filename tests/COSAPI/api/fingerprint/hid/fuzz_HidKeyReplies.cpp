// Replies read by the maker's HID keys above the report layer: the device
// management of the HID and legacy keys, the module key, the multi-card
// reader and the FIDO key, the fingerprint operations of the u2f key and the
// module key (state polls, lists, the new finger, the image blocks, the
// exported data) and the multi-card reader's commands. Whatever the device
// answers, every call gives 0 or a defined COSAPI code, hands out well-formed
// records, and writes no output beyond the length it was given.
//
// Input: byte 0 picks the class (bits 0-2, mod 7), small output buffers (bit
// 4) and data-record presets (bit 5); then the replies, each a 2-byte big-endian length
// and that many bytes (a length beyond the input takes what is left). A reply
// whose first byte is even is the rest followed by 90 00, otherwise the rest
// as it stands; either is the body the device cuts into reports as the
// request's first report asks (its tag and channel, the legacy key's F2 for
// F1, its report size), with one trailing report. With no reply left a read
// finds nothing until the read time-out passes on the target's own clock.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/devmgmt/DevAPI_HIDFido.h"
#include "COSAPI/api/devmgmt/DevAPI_HIDKey.h"
#include "COSAPI/api/devmgmt/DevAPI_ModuleKey.h"
#include "COSAPI/api/fingerprint/FPAPI_Key.h"
#include "COSAPI/api/fingerprint/FPAPI_ModuleKey.h"
#include "COSAPI/api/reader/ReaderAPI_HIDMultiCard.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/TransportSettings.h"
#include "tests/COSAPI/DeviceIo/FuzzRecords.h"
#include "tests/COSAPI/api/fingerprint/FingerStateFuzz.h"
#include "tests/COSAPI/api/skf/TokenReplyFuzz.h"

namespace {

struct Device : fuzzdevice::Records {
    std::vector<unsigned char> header = {'B', 'R', 'V', 'L', 0xC0};  // tag and channel of a first reply report
    size_t tagLength = 4;
    size_t reportSize = 64;
    std::deque<std::vector<unsigned char>> reports;  // the reply being read
    uint64_t now = 0;
};
Device g_device;

uint64_t now(void *) { return g_device.now; }
void pause(void *, uint32_t ms) { g_device.now += ms; }

// The layout of the replies from the request's first report.
void learn(Device &d, const unsigned char *report, size_t length) {
    d.reportSize = length;
    d.reports.clear();
    if (length != 0 && report[0] == 0xF1) {
        d.header = {0xF2};
        d.tagLength = 1;
    } else if (length >= 5) {
        d.header.assign(report, report + 5);
        d.tagLength = 4;
    }
}

bool nextReply(Device &d) {
    const uint8_t *reply = nullptr;
    size_t length = 0;
    if (!d.next(reply, length)) return false;
    std::vector<unsigned char> body = tokenfuzz::tokenReply(reply, length);
    body.resize(std::min<size_t>(body.size(), 0xFFFF));
    const size_t size = d.reportSize;
    if (size <= d.header.size() + 2) return false;
    std::vector<unsigned char> first(size, 0);
    std::copy(d.header.begin(), d.header.end(), first.begin());
    first[d.header.size()] = static_cast<unsigned char>(body.size() >> 8);
    first[d.header.size() + 1] = static_cast<unsigned char>(body.size());
    size_t at = std::min(body.size(), size - d.header.size() - 2);
    std::copy(body.begin(), body.begin() + at, first.begin() + d.header.size() + 2);
    d.reports.push_back(first);
    for (unsigned char sequence = 0; at < body.size(); ++sequence) {
        std::vector<unsigned char> next(size, 0);
        std::copy(d.header.begin(), d.header.begin() + d.tagLength, next.begin());
        next[d.tagLength] = sequence;
        const size_t take = std::min(body.size() - at, size - d.tagLength - 1);
        std::copy(body.begin() + at, body.begin() + at + take, next.begin() + d.tagLength + 1);
        at += take;
        d.reports.push_back(next);
    }
    std::vector<unsigned char> trailer(size, 0);
    std::copy(d.header.begin(), d.header.begin() + d.tagLength, trailer.begin());
    d.reports.push_back(trailer);
    return true;
}

uint32_t sendReport(void *, _deviceContext *context, const unsigned char *out, size_t outLength, unsigned char *in,
                    size_t *inLength) {
    Device &d = g_device;
    if (context->mode == DEVIO_MODE_WRITE) {
        if (context->kind == DEVIO_KIND_FIRST_REPORT && out) learn(d, out, outLength);
        return DEVIO_OK;
    }
    if (!in || !inLength) return DEVIO_ARGUMENTBAD;
    if (d.reports.empty() && !nextReply(d)) {
        d.now += context->timeoutValid ? std::max<uint64_t>(context->timeout, 1) : 1;
        *inLength = 0;
        return DEVIO_OK;
    }
    const std::vector<unsigned char> &report = d.reports.front();
    const size_t n = std::min(report.size(), *inLength);
    std::memcpy(in, report.data(), n);
    *inLength = n;
    d.reports.pop_front();
    return DEVIO_OK;
}

const DeviceIoFuncList kFunctions = {nullptr, nullptr, nullptr, sendReport, nullptr};

using modulefuzz::check;
using modulefuzz::checkRecords;
using tokenfuzz::Out;

// Replies left: the steps of an operation stop when none is.
bool left() { return g_device.left(); }

void preset(_COSAPI_FPRecord &record, bool asData) {
    COSAPI_InitFPRecord(&record);
    if (asData) {
        const unsigned char bytes[32] = {1};
        COSAPI_InitFPRecord_Data(&record, bytes, sizeof bytes);
    }
}

void info(DevAPI &dev, void *handle) {
    unsigned int mask = 0;
    check(dev.getSupportedDevInfo(&mask));
    _COSAPI_DevInfo record;
    std::memset(&record, 0, sizeof record);
    check(dev.getDeviceInfo(handle, nullptr, mask, &record));
    if (record.szVersion[sizeof record.szVersion - 1] != 0) __builtin_trap();
}

void fingers(FPAPI_KeyBase &fp, void *handle, bool small, bool asData, unsigned char imageKind) {
    _COSAPI_EnrollFPMessage enrol{};
    COSAPI_InitFPRecord_Index(&enrol.record, 2);
    if (fp.enrollFP(handle, nullptr, &enrol) == COSAPI_OK) fingerfuzz::pollEnrolState(fp, handle, 6, preset, asData);
    COSAPI_FreeFPRecord(&enrol.record);
    if (!left()) return;
    _COSAPI_VerifyFPMessage verify{};
    verify.kind = VERIFY_MSG_SINGLE;
    COSAPI_InitFPRecord_Index(&verify.record, 0);
    check(fp.verifyFP(handle, nullptr, &verify));
    COSAPI_FreeFPRecord(&verify.record);
    if (!left()) return;
    fingerfuzz::verifyState(fp, handle, preset, asData, small ? 1 : 4);
    {
        _COSAPI_FPRecord records[4];
        for (auto &r : records) preset(r, asData);
        size_t count = small ? 1 : 4;
        const uint32_t rc = fp.getFPList(handle, nullptr, records, &count);
        check(rc);
        if (rc == COSAPI_OK && count > 4) __builtin_trap();
        checkRecords(records, 4);
        for (auto &r : records) COSAPI_FreeFPRecord(&r);
    }
    if (!left()) return;
    _COSAPI_FPRecord one;
    COSAPI_InitFPRecord_Index(&one, 9);
    check(fp.deleteFP(handle, nullptr, &one, 1));
    if (!left()) return;
    {
        Out image(small ? 16 : 8000);
        image.verify(fp.getSensorImage(handle, nullptr, imageKind, image.data(), &image.length));
    }
    check(fp.abortFP(handle, nullptr));
}

void moduleKeyData(FPAPI_ModuleKey &fp, void *handle, bool small) {
    if (!left()) return;
    Out data(small ? 8 : 1024);
    data.verify(fp.getEnrollFPData(handle, nullptr, data.data(), &data.length));
    Out module(small ? 8 : 1024);
    module.verify(fp.getEnrollFPModule(handle, nullptr, module.data(), &module.length));
    const unsigned char bytes[] = {1, 2, 3};
    check(fp.importFPData(handle, nullptr, bytes, sizeof bytes));
    check(fp.enrollImage(handle, nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const bool clockSet = [] {
        const cosapi::transport::Clock clock = {now, pause, nullptr};
        cosapi::transport::setClock(&clock);
        return true;
    }();
    (void)clockSet;
    g_device = Device{};
    g_device.data = data + 1;
    g_device.size = size - 1;
    const bool small = data[0] & 0x10;
    DeviceIoHandle device = {77, nullptr, &kFunctions};
    void *handle = &device;
    BaseAPIEx_HIDKey transport;
    switch ((data[0] & 7) % 7) {
        case 0: {
            DevAPI_HIDKey dev(&transport);
            info(dev, handle);
            Out challenge(small ? 4 : 64);
            challenge.verify(dev.getChallenge(handle, nullptr, challenge.data(), &challenge.length));
            const unsigned char serial[] = {1, 2, 3, 4, 5, 6, 7, 8};
            check(dev.writeSN(handle, nullptr, serial, sizeof serial));
            check(dev.activate(handle, nullptr, serial, sizeof serial));
            const unsigned char command[] = {0x80, 0x30, 0x00, 0x00, 0x19};
            Out raw(small ? 4 : 256);
            raw.verify(dev.rawCommand(handle, nullptr, command, sizeof command, raw.data(), &raw.length));
            break;
        }
        case 1: {
            DevAPI_HIDLegacyKey dev(&transport);
            info(dev, handle);
            const unsigned char command[] = {0x80, 0x30, 0x00, 0x00, 0x19};
            Out raw(small ? 4 : 512);
            raw.verify(dev.rawCommand(handle, nullptr, command, sizeof command, raw.data(), &raw.length));
            break;
        }
        case 2: {
            FPAPI_Key fp(&transport);
            fingers(fp, handle, small, data[0] & 0x20, FPAPI_Key::kImageKind);
            break;
        }
        case 3: {
            FPAPI_ModuleKey fp(&transport);
            fingers(fp, handle, small, data[0] & 0x20, FPAPI_ModuleKey::kImageKind);
            moduleKeyData(fp, handle, small);
            break;
        }
        case 4: {
            DevAPI_ModuleKey dev(&transport);
            info(dev, handle);
            info(dev, handle);
            break;
        }
        case 5: {
            DevAPI_HIDMultiCard dev(&transport);
            info(dev, handle);
            ReaderAPI_HIDMultiCard reader(&transport);
            Out atr(small ? 4 : 64);
            atr.verify(reader.powerOn(handle, nullptr, 1, atr.data(), &atr.length));
            const unsigned char apdu[] = {0x00, 0xA4, 0x04, 0x00, 0x00};
            Out response(small ? 2 : 300);
            response.verify(reader.sendAPDU(handle, nullptr, 1, apdu, sizeof apdu, response.data(), &response.length));
            check(reader.powerOff(handle, nullptr, 1));
            break;
        }
        default: {
            DevAPI_HIDFido dev(&transport);
            info(dev, handle);
            check(dev.fpModuleToLoader(handle, nullptr));
            const unsigned char message[] = {0x11, 0x22, 0x33, 0x44, 0x90, 0x00, 0x02, 0xAB, 0xCD};
            Out reply(small ? 8 : 4096);
            reply.verify(dev.rawCommand(handle, nullptr, message, sizeof message, reply.data(), &reply.length));
            Out again(small ? 8 : 4096);
            again.verify(dev.rawCommandEx(handle, nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, message, sizeof message,
                                          again.data(), &again.length));
            break;
        }
    }
    return 0;
}
