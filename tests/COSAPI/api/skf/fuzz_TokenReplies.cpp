// Replies of a GM/T 0016 token read by the token command template: whatever
// their lengths, status words and inner length fields, every operation that
// reads a reply gives 0 or a defined COSAPI code, writes no output beyond the
// length it was given and reports no more bytes than it holds.
//
// Input: a sequence of replies, each a 2-byte big-endian length and that many
// bytes (a length beyond the input takes what is left). A reply whose first
// byte is even is its remaining bytes followed by 90 00; otherwise its
// remaining bytes are data and status word as they stand. With no reply left
// the link fails the exchange.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"
#include "COSAPI/api/skf/SKFTokenLink.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/COSReturnCode.h"

namespace {

const uint8_t *g_data = nullptr;
size_t g_size = 0;
size_t g_at = 0;

class FuzzLink : public cosapi::skf::TokenLink {
public:
    bool hasTransport() const override { return true; }
    std::unique_ptr<CmdSet_Apdu> newApduSet() const override { return std::make_unique<CmdSet_UKeyEx>(); }
    uint32_t exchange(void *, void *, cosapi::skf::TokenOperationState &, const CmdSet &, CmdSet &reply) override {
        if (g_at + 2 > g_size) return COSAPI_COMMUNICATE_FAIL;
        size_t length = (static_cast<size_t>(g_data[g_at]) << 8) | g_data[g_at + 1];
        g_at += 2;
        if (length > g_size - g_at) length = g_size - g_at;
        std::vector<unsigned char> answer(g_data + g_at, g_data + g_at + length);
        g_at += length;
        if (!answer.empty() && answer[0] % 2 == 0) {
            answer.erase(answer.begin());
            answer.push_back(0x90);
            answer.push_back(0x00);
        } else if (!answer.empty()) {
            answer.erase(answer.begin());
        }
        if (auto *apdu = dynamic_cast<CmdSet_Apdu *>(&reply)) {
            if (answer.size() < 2) return COSAPI_RECEIVE_DATA_INVALID;
            apdu->m_sw = static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer.back());
            return reply.storeInData(answer.data(), answer.size() - 2);
        }
        return reply.storeInData(answer.data(), answer.size());
    }
};

class FuzzToken final : public SKFAPI_CommandTemplate {
public:
    FuzzToken() : SKFAPI_CommandTemplate(std::make_unique<FuzzLink>(), cosapi::skf::TokenProfile()) {}
};

void check(uint32_t code) {
    if (code != COSAPI_OK && (code < COSAPI_FIRST_ERROR || code > COSAPI_LAST_ERROR)) __builtin_trap();
}

// An output buffer with a guard after the length the call is given.
struct Out {
    explicit Out(size_t capacity) : bytes(capacity + 16, 0xA5), length(capacity), capacity(capacity) {}
    unsigned char *data() { return bytes.data(); }
    void verify(uint32_t code) {
        check(code);
        for (size_t i = capacity; i < bytes.size(); ++i) {
            if (bytes[i] != 0xA5) __builtin_trap();
        }
        if (code == COSAPI_OK && length > capacity) __builtin_trap();
    }
    std::vector<unsigned char> bytes;
    size_t length;
    size_t capacity;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    g_data = data;
    g_size = size;
    g_at = 0;
    FuzzToken token;
    const unsigned char name[] = {'N', 'A', 'M', 'E'};
    unsigned char key[64] = {1};
    const std::vector<unsigned char> cipher(64 + 32 + 8, 3);
    uint32_t bits = 0, bits2 = 0, agreement = 0, type = 0;
    unsigned short handle = 0;
    unsigned char kind = 0;

    // Keep asking while replies are left.
    for (int round = 0; round < 4 && g_at < g_size; ++round) {
        _COSAPI_SKF_DevInfo devInfo;
        check(token.getDevInfo_v2(nullptr, nullptr, &devInfo));
        _COSAPI_SKF_PinInfo pinInfo;
        check(token.getPinInfo(nullptr, nullptr, 1, 1, &pinInfo));
        check(token.verifyPin(nullptr, nullptr, 1, 1, name, sizeof(name)));
        check(token.changePin(nullptr, nullptr, 1, 1, name, sizeof(name), name, sizeof(name)));
        _COSAPI_SKF_AppOpenInfo open;
        check(token.openApplication(nullptr, nullptr, name, sizeof(name), &open));
        _COSAPI_SKF_FileInfo fileInfo;
        check(token.getFileInfo(nullptr, nullptr, 1, name, sizeof(name), &fileInfo));
        _COSAPI_SKF_ContainerInfo containerInfo;
        check(token.getContainerInfo(nullptr, nullptr, 1, name, sizeof(name), &containerInfo));
        check(token.openContainer(nullptr, nullptr, 1, name, sizeof(name), &handle));
        {
            Out out(32);
            out.verify(token.enumApplication(nullptr, nullptr, out.data(), &out.length));
        }
        {
            Out out(5000);
            out.length = 5000;
            out.verify(token.readFile(nullptr, nullptr, 1, 0, 5000, name, sizeof(name), out.data(), &out.length));
        }
        {
            Out out(40);
            out.verify(token.enumContainer(nullptr, nullptr, 1, out.data(), &out.length));
        }
        {
            Out out(100);
            out.verify(token.exportCertificate(nullptr, nullptr, 1, 2, 1, out.data(), &out.length));
        }
        {
            Out out(64);
            out.verify(token.genECCKeyPair(nullptr, nullptr, 1, 2, 256, out.data(), &out.length));
        }
        {
            Out out(64);
            out.verify(token.eccSignData(nullptr, nullptr, 1, 2, 2, nullptr, 0, key, 32, &bits, out.data(),
                                         &out.length));
        }
        {
            Out out(120);
            out.verify(token.eccExportSessionKey(nullptr, nullptr, 1, 2, 0x401, key, 64, 0, &bits, out.data(),
                                                 &out.length, &handle));
        }
        {
            Out out(120);
            out.verify(token.extECCEncrypt(nullptr, nullptr, 256, key, 64, key, 8, &bits, out.data(), &out.length));
        }
        {
            Out out(16);
            out.verify(token.extECCDecrypt(nullptr, nullptr, 256, key, 32, cipher.data(), cipher.size(), out.data(),
                                           &out.length));
        }
        {
            Out first(64), second(64);
            first.verify(token.generateAgreementDataWithECC_v2(nullptr, nullptr, 1, 2, 0x401, name, sizeof(name),
                                                               &bits, first.data(), &first.length, &bits2,
                                                               second.data(), &second.length, &agreement));
            second.verify(COSAPI_OK);
        }
        {
            Out out(64);
            out.verify(token.generateAgreementDataAndKeyWithECC(nullptr, nullptr, 1, 2, 0x401, 256, key, 64, 256,
                                                                key, 64, name, 4, name, 4, &bits, out.data(),
                                                                &out.length, &handle));
        }
        check(token.generateKeyWithECC(nullptr, nullptr, 1, 2, 3, 256, key, 64, 256, key, 64, name, 4, &handle));
        {
            Out out(200);
            out.verify(token.exportPublicKey_v2(nullptr, nullptr, 1, 2, 1, &type, &bits, out.data(), &out.length));
            Out again(200);
            again.verify(token.exportPublicKey(nullptr, nullptr, 1, 2, 1, &kind, &bits, again.data(), &again.length));
        }
        check(token.importSymmKey(nullptr, nullptr, 1, 2, 0x401, key, 16, &handle));
        {
            Out out(48);
            out.verify(token.encrypt(nullptr, nullptr, 1, 2, 3, key, 16, out.data(), &out.length));
        }
        {
            Out out(32);
            out.verify(token.digest(nullptr, nullptr, 1, key, 8, out.data(), &out.length));
        }
        _COSAPI_SKF_RSAPRIVATEKEYBLOB rsa;
        check(token.genExtRSAKey(nullptr, nullptr, 1024, &rsa));
        {
            Out out(128);
            out.verify(token.RSAExportSessionKey(nullptr, nullptr, 1, 2, 0x401, 1024, key, 64, out.data(),
                                                 &out.length, &handle));
        }
        _COSAPI_SKF_ECCPUBLICKEYBLOB eccPublic;
        _COSAPI_SKF_ECCPRIVATEKEYBLOB eccPrivate;
        check(token.genExtECCKey(nullptr, nullptr, 256, &eccPublic, &eccPrivate));
        {
            Out out(64);
            out.verify(token.sendCommand(nullptr, nullptr, name, sizeof(name), out.data(), &out.length));
        }
    }
    return 0;
}
