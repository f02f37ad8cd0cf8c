// Module framing as the USB transport uses it (wrapFrame into a buffer kept
// from one exchange to the next, then unwrapCmd of the reply into a reply
// set), plain and keyed, against a straightforward reference of the same
// work: the frame written field by field with a table-driven CRC-16/KERMIT,
// SM4-CBC through EVP with the cipher fetched once, the reply checked and its
// data copied out. The CRC alone is compared with the same table loop.
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "bench/RatioReporter.h"
#include "bench/ReferenceFraming.h"

namespace {

using Bytes = std::vector<unsigned char>;

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                               0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
const unsigned char kHeader[5] = {'B', 'R', 'V', 'L', 0xC0};

// ---- the reference ------------------------------------------------------------

using bvbench::be16;
using bvbench::putBe16;
using bvbench::referenceCrc;

// SM4-CBC with PKCS#7 padding, the cipher fetched once.
class Sm4Cbc {
public:
    Sm4Cbc() : m_cipher(EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr)), m_ctx(EVP_CIPHER_CTX_new()) {}
    ~Sm4Cbc() {
        EVP_CIPHER_CTX_free(m_ctx);
        EVP_CIPHER_free(m_cipher);
    }
    Sm4Cbc(const Sm4Cbc &) = delete;
    Sm4Cbc &operator=(const Sm4Cbc &) = delete;

    // Bytes written to out (room for in + 16), or -1.
    int run(bool encrypt, const unsigned char *in, size_t length, unsigned char *out) {
        int written = 0, last = 0;
        if (!EVP_CipherInit_ex2(m_ctx, m_cipher, kKey, kIv, encrypt ? 1 : 0, nullptr) ||
            !EVP_CipherUpdate(m_ctx, out, &written, in, static_cast<int>(length)) ||
            !EVP_CipherFinal_ex(m_ctx, out + written, &last))
            return -1;
        return written + last;
    }

private:
    EVP_CIPHER *m_cipher;
    EVP_CIPHER_CTX *m_ctx;
};

// "BRVL" C0, LEN, then the module packet EF 01 FF FF 00 flag n(2), the
// (enciphered) command and data, CRC over them.
bool referenceWrap(Sm4Cbc *sm4, unsigned char command, const Bytes &data, Bytes &frame, Bytes &plain) {
    frame.resize(5 + 2 + 8 + data.size() + 1 + 16 + 2);
    std::memcpy(frame.data(), kHeader, 5);
    unsigned char *packet = frame.data() + 7;
    const unsigned char head[6] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, static_cast<unsigned char>(sm4 ? 0x01 : 0x00)};
    std::memcpy(packet, head, 6);
    size_t n = 1 + data.size();
    if (sm4) {
        plain.resize(n);
        plain[0] = command;
        std::memcpy(plain.data() + 1, data.data(), data.size());
        const int cipher = sm4->run(true, plain.data(), plain.size(), packet + 8);
        if (cipher < 0) return false;
        n = static_cast<size_t>(cipher);
    } else {
        packet[8] = command;
        std::memcpy(packet + 9, data.data(), data.size());
    }
    putBe16(packet + 6, n);
    putBe16(packet + 8 + n, referenceCrc(packet + 8, n));
    frame.resize(7 + 8 + n + 2);
    putBe16(frame.data() + 5, frame.size() - 7);
    return true;
}

// The reply's status and data, after the header, LEN and CRC checks.
bool referenceUnwrap(Sm4Cbc *sm4, const Bytes &frame, Bytes &plain, unsigned char &status, Bytes &data) {
    if (frame.size() < 7 + 10 || std::memcmp(frame.data(), kHeader, 5) != 0) return false;
    const size_t length = be16(frame.data() + 5);
    if (length + 7 > frame.size() || length < 10) return false;
    const unsigned char *packet = frame.data() + 7;
    const size_t n = be16(packet + 6);
    if (n + 10 > length || referenceCrc(packet + 8, n) != be16(packet + 8 + n)) return false;
    const unsigned char *payload = packet + 8;
    size_t payloadLength = n;
    if (packet[5] & 0x01) {
        if (!sm4) return false;
        plain.resize(n + 16);
        const int got = sm4->run(false, packet + 8, n, plain.data());
        if (got < 1) return false;
        payload = plain.data();
        payloadLength = static_cast<size_t>(got);
    }
    if (payloadLength == 0) return false;
    status = payload[0];
    data.assign(payload + 1, payload + payloadLength);
    return true;
}

Bytes commandData(size_t dataLen) {
    Bytes data(dataLen, 0x5A);
    if (dataLen > 1) data[1] = 0x01;
    return data;
}

// ---- framing ------------------------------------------------------------------

// Frames the command 0x33 with dataLen bytes, then reads the frame back as a reply.
template <bool keyed, size_t dataLen>
void frameOurs(benchmark::State &state) {
    CmdProtocal_WBFKey framing;
    CmdCryptParam crypt;
    crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kKey, 16, kIv, 16);
    const CmdCryptParam *channel = keyed ? &crypt : nullptr;
    const Bytes data = commandData(dataLen);
    commutil::SecureBytes frame;
    CmdSet_SModule request, reply;
    request.compose(0x33, data.data(), data.size());
    reply.resetInData();
    for (auto _ : state) {
        ProtocalParam_WBFKey param;
        reply.m_inLen = COSAPI_TRANSPORT_BUFFER_SIZE;
        if (framing.wrapFrame(channel, &param, &request, frame) != 0 ||
            framing.unwrapCmd(channel, &param, frame.data(), frame.size(), &reply) != 0)
            state.SkipWithError("framing failed");
        benchmark::DoNotOptimize(reply.m_inData.get());
    }
}

template <bool keyed, size_t dataLen>
void frameRaw(benchmark::State &state) {
    Sm4Cbc sm4;
    const Bytes data = commandData(dataLen);
    Bytes frame, plain, back;
    for (auto _ : state) {
        unsigned char status = 0;
        if (!referenceWrap(keyed ? &sm4 : nullptr, 0x33, data, frame, plain) ||
            !referenceUnwrap(keyed ? &sm4 : nullptr, frame, plain, status, back))
            state.SkipWithError("framing failed");
        benchmark::DoNotOptimize(back.data());
    }
}

// ---- CRC ----------------------------------------------------------------------

template <size_t length>
void crcOurs(benchmark::State &state) {
    const Bytes data = commandData(length);
    for (auto _ : state) benchmark::DoNotOptimize(CmdProtocal_WBFKey::crc16_calc(data.data(), data.size()));
}

template <size_t length>
void crcRaw(benchmark::State &state) {
    const Bytes data = commandData(length);
    for (auto _ : state) benchmark::DoNotOptimize(referenceCrc(data.data(), data.size()));
}

}  // namespace

BENCHMARK(frameOurs<true, 2>)->Name("frame_0x33_keyed/ours");
BENCHMARK(frameRaw<true, 2>)->Name("frame_0x33_keyed/raw");
BENCHMARK(frameOurs<false, 2>)->Name("frame_0x33_plain/ours");
BENCHMARK(frameRaw<false, 2>)->Name("frame_0x33_plain/raw");
BENCHMARK(frameOurs<true, 4096>)->Name("frame_4KiB_keyed/ours");
BENCHMARK(frameRaw<true, 4096>)->Name("frame_4KiB_keyed/raw");
BENCHMARK(frameOurs<false, 4096>)->Name("frame_4KiB_plain/ours");
BENCHMARK(frameRaw<false, 4096>)->Name("frame_4KiB_plain/raw");
BENCHMARK(crcOurs<32>)->Name("crc16_32B/ours");
BENCHMARK(crcRaw<32>)->Name("crc16_32B/raw");
BENCHMARK(crcOurs<4096>)->Name("crc16_4KiB/ours");
BENCHMARK(crcRaw<4096>)->Name("crc16_4KiB/raw");

BV_BENCHMARK_MAIN()
