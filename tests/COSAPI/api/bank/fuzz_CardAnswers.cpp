// Answers of the crypto TF card read by its PIN, bank and device APIs, and of
// the TF card's block disk: whatever their lengths and status words, every
// operation answers 0 or a defined COSAPI code, and a successful one never
// reports more bytes than the caller's buffer holds (the buffers are exactly
// sized, so the address checker sees any write beyond them).
//
// Input: a sequence of answers, each a 2-byte big-endian length and that many
// bytes (answer data, then the status word; a length beyond the input takes
// what is left). The block disk's size request takes the answer's first
// bytes (up to 8) as the size it reports; a block read fills the request's
// buffer with the answer, cut to its length. With no answer left an exchange
// times out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/api/bank/QELMAPI_CCoreTF.h"
#include "COSAPI/api/devmgmt/DevAPI_CCoreTF.h"
#include "COSAPI/api/disk/DiskAPI_CCoreBlockDisk.h"
#include "COSAPI/api/pin/AuthAPI_CCoreTF.h"
#include "COSAPI/transport/BaseAPIEx_CCore.h"
#include "COSAPI/transport/BlockStoreRecords.h"

namespace {

constexpr int kFuzzType = 9275;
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
    if (control && control->kind == DEVIO_KIND_BLOCK_WRITE) return DEVIO_OK;
    if (g_at + 2 > g_size) return DEVIO_TIMEOUT;
    size_t length = (static_cast<size_t>(g_data[g_at]) << 8) | g_data[g_at + 1];
    g_at += 2;
    if (length > g_size - g_at) length = g_size - g_at;
    if (control && control->kind == DEVIO_KIND_BLOCK_SIZE && control->argument) {
        auto *record = static_cast<_device_paramter_getsize_sd *>(control->argument);
        record->size = 0;
        std::memcpy(&record->size, g_data + g_at, std::min<size_t>(length, sizeof(record->size)));
        g_at += length;
        return DEVIO_OK;
    }
    if (control && control->kind == DEVIO_KIND_BLOCK_READ && control->argument) {
        auto *record = static_cast<_device_paramter_read_sd *>(control->argument);
        if (record->buffer && length != 0)
            std::memcpy(record->buffer, g_data + g_at, std::min<uint64_t>(length, record->length));
        g_at += length;
        return DEVIO_OK;
    }
    if (!in || !inLength) return DEVIO_ARGUMENTBAD;
    if (length > *inLength) return DEVIO_BUFFER_TOO_SMALL;
    if (length != 0) std::memcpy(in, g_data + g_at, length);
    g_at += length;
    *inLength = length;
    return DEVIO_OK;
}

const DeviceIoFuncList kFuzzList = {nullptr, fuzzConnect, fuzzDisconnect, fuzzSend, nullptr};

void check(uint32_t code) {
    if (code != COSAPI_OK && (code < COSAPI_FIRST_ERROR || code > COSAPI_LAST_ERROR)) __builtin_trap();
}

// An output of exactly `size` bytes; a success must not claim more.
void checkOutput(uint32_t code, unsigned int length, size_t size) {
    check(code);
    if (code == COSAPI_OK && length > size) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static DeviceIoHandle *handle = [] {
        DeviceIo_AddUserDeviceType(kFuzzType, &kFuzzList);
        DeviceIoEnumElement element{};
        element.deviceType = kFuzzType;
        DeviceIoHandle *h = nullptr;
        DeviceIo_Connect_Ex(&element, nullptr, &h);
        return h;
    }();
    if (!handle) return 0;
    g_data = data;
    g_size = size;
    g_at = 0;

    BaseAPIEx_CCore transport;
    AuthAPI_CCoreTF auth(&transport);
    QELMAPI_CCoreTF bank(&transport);
    const unsigned char pin[] = {'1', '2', '3', '4'};
    check(auth.verifyPIN(handle, nullptr, 0, pin, sizeof(pin)));
    size_t tries = 0;
    check(auth.getRetryCount(handle, nullptr, 0, &tries));
    unsigned char state = 0;
    check(auth.getPINInitState(handle, nullptr, 0, &state));

    std::vector<unsigned char> small(16);
    std::vector<unsigned char> large(300);
    unsigned int length = static_cast<unsigned int>(small.size());
    checkOutput(bank.getKeyID(handle, nullptr, 1, small.data(), &length), length, small.size());
    unsigned char loaded[2];
    check(bank.keyLoaded(handle, nullptr, 2, loaded));
    length = static_cast<unsigned int>(large.size());
    checkOutput(bank.exportPubKey(handle, nullptr, 3, large.data(), &length), length, large.size());
    length = static_cast<unsigned int>(small.size());
    checkOutput(bank.whoAmI(handle, nullptr, small.data(), &length), length, small.size());
    length = static_cast<unsigned int>(small.size());
    checkOutput(bank.getFlashID(handle, nullptr, small.data(), &length), length, small.size());
    unsigned int space = 0;
    check(bank.getFreeSpaceSize(handle, nullptr, &space));
    if (space > 0xFFFFFF) __builtin_trap();

    const std::vector<unsigned char> input(4100, 0x5A);
    const unsigned char id[16] = {0};
    std::vector<unsigned char> result(input.size());
    length = static_cast<unsigned int>(result.size());
    checkOutput(bank.encryptWithWorkKey(handle, nullptr, input.data(), static_cast<unsigned int>(input.size()), id,
                                        result.data(), &length),
                length, result.size());
    std::vector<unsigned char> certificate(9000);
    length = static_cast<unsigned int>(certificate.size());
    checkOutput(bank.readCert(handle, nullptr, 1, certificate.data(), &length), length, certificate.size());
    length = static_cast<unsigned int>(result.size());
    checkOutput(bank.decryptWithWorkKey(handle, nullptr, input.data(), 64, id, result.data(), &length), length,
                result.size());
    check(bank.genKeyPair(handle, nullptr, 1, 1, 1024));
    check(bank.writeCert(handle, nullptr, 1, certificate.data(), 600));
    check(bank.destroySEKey(handle, nullptr));

    DevAPI_CCoreTF dev(&transport);
    const unsigned char command[] = {0x80, 0xCA, 0x00, 0x00, 0x10};
    unsigned char answer[24];
    size_t answerLength = sizeof(answer);
    const uint32_t rc = dev.rawCommand(handle, nullptr, command, sizeof(command), answer, &answerLength);
    check(rc);
    if (rc == COSAPI_OK && answerLength > sizeof(answer)) __builtin_trap();

    // The block disk: whatever size it reports, a request is counted in blocks of 512.
    BaseAPIEx_CCoreCryptStore store;
    DiskAPI_CCoreBlockDisk disk(&store);
    size_t sector = 0;
    check(disk.getSectorSize(handle, nullptr, &sector));
    std::vector<unsigned char> blocks(2 * 512);
    check(disk.readBlockData(handle, nullptr, 0, blocks.data(), 2));
    check(disk.writeBlockData(handle, nullptr, 0, blocks.data(), 2));
    return 0;
}
