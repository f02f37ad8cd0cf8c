// Module replies read by the match-on-host G3 editions: the raw captures
// (0x21) an enrolment or a verification brings to the algorithm kit's
// geometry, the sensor images and the sensor parameters. Whatever the module
// answers, every call answers 0 or a defined code, and an image is handed to
// the caller only within its buffer. The kit is the stand-in of the tests
// (emulator/algokit), the host folders a scratch folder emptied after every
// input.
//
// Input: byte 0 picks the edition (0 to 2 of the Cores' rows 167, 181, 158)
// and the operation; byte 1 holds flags (bit 0: the data of every reply whose
// status is 0 is repeated up to the edition's raw image, so that whole
// captures reach the kit; bits 1-7: an index and a buffer size); then the
// replies (tests/COSAPI/transport/ModuleReplyFuzz.h) as plain module packets.
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/fingerprint/moh/FPAPI_WBFMOHG3FPModule.h"
#include "COSAPI/api/fingerprint/storage/StorageSettings.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "tests/COSAPI/transport/ModuleReplyFuzz.h"

namespace {

constexpr int kFuzzType = 9284;
constexpr int kPolls = 24;

struct Edition {
    const char *sensor;
    uint32_t sensorType;
    size_t images;
    size_t rawWidth, rawHeight, cropWidth, cropHeight, targetWidth, targetHeight;
    uint8_t transpose, resample, crop;
};
const Edition kEditions[] = {
    {"ET520", 19, 6, 64, 80, 0, 0, 57, 46, 1, 1, 0},
    {"ET520", 19, 12, 96, 112, 86, 107, 57, 46, 1, 1, 1},
    {"ET528", 29, 20, 120, 25, 0, 0, 120, 25, 0, 0, 0},
};

std::string g_root;

int removeEntry(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }

void removeScratch() { ::nftw(g_root.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS); }

// The host folders and the kit, once per process.
void prepare() {
    if (!g_root.empty()) return;
    std::string pattern = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/bvfuzzg3.XXXXXX";
    if (!::mkdtemp(&pattern[0])) abort();
    g_root = pattern;
    std::atexit(removeScratch);
    cosapi::storage::setTemplateFolder(g_root + "/fingers/");
    cosapi::storage::setAlgorithmFolder(g_root + "/alg/");
    cosapi::storage::setImageDumpFolder(g_root + "/bmp/");
    cosapi::storage::setAlgoKitPath(BV_ALGOKIT_STANDIN);
}

// The input's replies, with the data of a status-0 reply repeated up to
// `fill` bytes when asked.
std::vector<uint8_t> replies(const uint8_t *data, size_t size, size_t fill) {
    std::vector<uint8_t> out;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
        at += 2;
        if (length > size - at) length = size - at;
        std::vector<uint8_t> reply(data + at, data + at + length);
        at += length;
        if (fill && reply.size() >= 2 && reply[0] == 0x00) {
            const size_t pattern = reply.size() - 1;
            for (size_t i = reply.size(); i < 1 + fill; ++i) reply.push_back(reply[1 + (i - 1) % pattern]);
        }
        out.push_back(static_cast<uint8_t>(reply.size() >> 8));
        out.push_back(static_cast<uint8_t>(reply.size()));
        out.insert(out.end(), reply.begin(), reply.end());
    }
    return out;
}

void checkResults(const _COSAPI_VerifyFPResult *results, size_t capacity) {
    for (size_t i = 0; i < capacity; ++i) {
        if (results[i].record.dataType > FP_DATA_DATA) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    prepare();
    const Edition &e = kEditions[(data[0] & 0x03) % 3];
    const unsigned operation = (data[0] >> 2) % 5;
    const bool whole = data[1] & 1;
    const size_t parameter = data[1] >> 1;
    const std::vector<uint8_t> input = replies(data + 2, size - 2, whole ? e.rawWidth * e.rawHeight : 0);
    DeviceIoHandle *handle = modulefuzz::connect(kFuzzType, input.data(), input.size());
    if (!handle) return 0;

    BaseAPIEx_WBFKey transport(0);
    {
        FPAPI_WBFMOHG3FPModule fp(&transport, e.sensor, e.sensorType, e.images, e.rawWidth, e.rawHeight, e.cropWidth,
                                  e.cropHeight, e.targetWidth, e.targetHeight, e.transpose, e.resample, e.crop);
        switch (operation) {
            case 0: {  // an enrolment: a capture, then images until the kit has a template
                _COSAPI_EnrollFPMessage message{};
                COSAPI_InitFPRecord_Index(&message.record, parameter % 4);
                if (fp.enrollFP(handle, nullptr, &message) != COSAPI_OK) break;
                for (int i = 0; i < kPolls; ++i) {
                    _COSAPI_FPRecord record{};
                    const uint32_t rc = fp.getEnrollFPState(handle, nullptr, nullptr, &record);
                    modulefuzz::check(rc);
                    COSAPI_FreeFPRecord(&record);
                    if (rc != COSAPI_DEV_FP_GOOD_FINGER && rc != COSAPI_DEV_FP_REDUNDANT && rc != COSAPI_DEV_WAITING)
                        break;
                }
                // Mode 1 hands out the last enrolment image once.
                std::vector<unsigned char> image(e.rawWidth * e.rawHeight);
                size_t length = image.size();
                modulefuzz::check(fp.getSensorImage(handle, nullptr, 1, image.data(), &length));
                if (length > image.size()) __builtin_trap();
                break;
            }
            case 1: {  // a verification over the first indexes
                _COSAPI_VerifyFPMessage message{};
                message.kind = VERIFY_MSG_SINGLE;
                COSAPI_InitFPRecord_Index(&message.record, 0);
                message.rangeCount = 1 + parameter % 4;
                if (fp.verifyFP(handle, nullptr, &message) != COSAPI_OK) break;
                for (int i = 0; i < kPolls; ++i) {
                    _COSAPI_VerifyFPResult results[2] = {};
                    COSAPI_InitFPRecord(&results[0].record);
                    COSAPI_InitFPRecord(&results[1].record);
                    size_t count = 2;
                    const uint32_t rc = fp.getVerifyFPState(handle, nullptr, nullptr, results, &count);
                    modulefuzz::check(rc);
                    checkResults(results, 2);
                    COSAPI_FreeVerifyFPResult(&results[0]);
                    COSAPI_FreeVerifyFPResult(&results[1]);
                    if (rc != COSAPI_DEV_WAITING) break;
                }
                break;
            }
            case 2:
            case 3: {  // a sensor image into a buffer of the chosen size
                const unsigned char modes[] = {0, 1, 2, 4};
                std::vector<unsigned char> buffer(parameter * 97);
                size_t length = buffer.size();
                const uint32_t rc =
                    fp.getSensorImage(handle, nullptr, modes[parameter % 4], buffer.empty() ? nullptr : buffer.data(),
                                      &length);
                modulefuzz::check(rc);
                if (rc == COSAPI_OK && !buffer.empty() && length > buffer.size()) __builtin_trap();
                break;
            }
            default: {
                _COSAPI_FPSensorParam param{};
                modulefuzz::check(fp.getFPSensorParam(handle, nullptr, &param));
                modulefuzz::check(fp.abortFP(handle, nullptr));
                break;
            }
        }
        // Every run starts from an empty template folder.
        modulefuzz::check(fp.deleteFP(handle, nullptr, nullptr, 0));
    }
    return 0;
}
