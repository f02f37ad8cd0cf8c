// Module framing: wrap + unwrap of one command frame against a plain memcpy of
// the same bytes (the frame out, the reply data back), plain and keyed.
#include <cstring>
#include <vector>

#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "bench/RatioReporter.h"

namespace {

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                               0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

// Frames the command 0x33 with dataLen bytes, then reads the frame back as a reply.
template <bool keyed, size_t dataLen>
void frameOurs(benchmark::State &state) {
    CmdProtocal_WBFKey framing;
    CmdCryptParam crypt;
    crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kKey, 16, kIv, 16);
    const CmdCryptParam *channel = keyed ? &crypt : nullptr;
    std::vector<unsigned char> data(dataLen, 0x5A), frame(COSAPI_TRANSPORT_BUFFER_SIZE);
    if (dataLen > 1) data[1] = 0x01;
    CmdSet_SModule request, reply;
    request.compose(0x33, data.data(), data.size());
    reply.resetInData();
    for (auto _ : state) {
        ProtocalParam_WBFKey param;
        size_t length = frame.size();
        reply.m_inLen = COSAPI_TRANSPORT_BUFFER_SIZE;
        if (framing.wrapCmd(channel, &param, &request, frame.data(), &length) != 0 ||
            framing.unwrapCmd(channel, &param, frame.data(), length, &reply) != 0)
            state.SkipWithError("framing failed");
        benchmark::DoNotOptimize(reply.m_inData.get());
    }
}

// The same bytes moved with memcpy: the frame out and the reply data back.
template <bool keyed, size_t dataLen>
void frameRaw(benchmark::State &state) {
    const size_t payload = 1 + dataLen;
    const size_t body = keyed ? (payload / 16 + 1) * 16 : payload;
    const size_t frameLen = 5 + 2 + 8 + body + 2;
    std::vector<unsigned char> source(frameLen, 0x5A), frame(COSAPI_TRANSPORT_BUFFER_SIZE),
        back(COSAPI_TRANSPORT_BUFFER_SIZE);
    for (auto _ : state) {
        std::memcpy(frame.data(), source.data(), frameLen);
        benchmark::DoNotOptimize(frame.data());
        std::memcpy(back.data(), frame.data() + 16, dataLen);
        benchmark::DoNotOptimize(back.data());
    }
}

}  // namespace

BENCHMARK(frameOurs<true, 2>)->Name("frame_0x33_keyed/ours");
BENCHMARK(frameRaw<true, 2>)->Name("frame_0x33_keyed/raw");
BENCHMARK(frameOurs<false, 2>)->Name("frame_0x33_plain/ours");
BENCHMARK(frameRaw<false, 2>)->Name("frame_0x33_plain/raw");
BENCHMARK(frameOurs<true, 4096>)->Name("frame_4KiB_keyed/ours");
BENCHMARK(frameRaw<true, 4096>)->Name("frame_4KiB_keyed/raw");

BV_BENCHMARK_MAIN()
