// Disk framing against a plain memcpy of the same bytes: the secure disk's
// 512-byte block (built and parsed), the CommMassEx reply and the customer
// disk's reply, each unwrapped into a reply set.
#include <cstring>
#include <vector>

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/CmdProtocal_6802Corvane.h"
#include "COSAPI/transport/CmdProtocal_CommMassEx.h"
#include "COSAPI/transport/CmdProtocal_SafeDisk.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "bench/RatioReporter.h"

namespace {

using Bytes = std::vector<unsigned char>;

void memcpyOf(benchmark::State &state, size_t n) {
    Bytes in(n, 0x5A), out(n);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void safeDiskWrapOurs(benchmark::State &state) {
    CmdProtocal_SafeDisk framing;
    const Bytes body(496, 0x5A);
    CmdSet_Quorin set;
    set.compose(0x42, body.data(), body.size());
    ProtocalParam_SafeDisk param{0, 0, 0, BaseAPIEx_SafeDisk::m_thirdPartyWrite, 16, 1};
    Bytes out(1024);
    for (auto _ : state) {
        size_t len = out.size();
        if (framing.wrapCmd(nullptr, param, &set, out.data(), &len) != COSAPI_OK) state.SkipWithError("failed");
        benchmark::DoNotOptimize(out.data());
    }
}

void safeDiskWrapRaw(benchmark::State &state) { memcpyOf(state, 1 + 16 + 512); }

// A reply block of n data bytes with its CRC-16.
Bytes safeDiskReply(size_t n) {
    Bytes reply(512, 0);
    reply[6] = static_cast<unsigned char>(n >> 8);
    reply[7] = static_cast<unsigned char>(n);
    for (size_t i = 0; i < n; ++i) reply[8 + i] = static_cast<unsigned char>(i);
    const uint16_t crc = CmdProtocal_WBFKey::crc16_calc(reply.data(), 8 + n);
    reply[8 + n] = static_cast<unsigned char>(crc >> 8);
    reply[9 + n] = static_cast<unsigned char>(crc);
    return reply;
}

void safeDiskUnwrapOurs(benchmark::State &state) {
    CmdProtocal_SafeDisk framing;
    const Bytes reply = safeDiskReply(496);
    ProtocalParam_SafeDisk param{0, 0, 0, nullptr, 0, 0};
    CmdSet_Quorin set;
    set.resetInData();
    for (auto _ : state) {
        set.m_inLen = COSAPI_TRANSPORT_BUFFER_SIZE;
        if (framing.unwrapCmd(nullptr, param, reply.data(), reply.size(), &set) != COSAPI_OK)
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(set.m_inData.get());
    }
}

void safeDiskUnwrapRaw(benchmark::State &state) { memcpyOf(state, 512); }

void commMassExUnwrapOurs(benchmark::State &state) {
    CmdProtocal_CommMassEx framing;
    const ProtocalParam_CommMassEx param = ProtocalParam_CommMassEx::standard();
    Bytes reply = {'B', 'R', 'V', 'L', 0xC0, 0x10, 0x00};
    reply.resize(7 + 4096, 0x33);
    CmdSet_BinStream set;
    set.resetInData();
    for (auto _ : state) {
        set.m_inLen = COSAPI_TRANSPORT_BUFFER_SIZE;
        if (framing.unwrapCmd(nullptr, param, reply.data(), reply.size(), &set) != COSAPI_OK)
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(set.m_inData.get());
    }
}

void commMassExUnwrapRaw(benchmark::State &state) { memcpyOf(state, 4096); }

void customerUnwrapOurs(benchmark::State &state) {
    Bytes reply = {'E', 'F', 'A', 'S', 0x00, 0x07, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
    reply.resize(12 + 4096, 0x44);
    const uint16_t sum = CmdProtocal_6802Corvane::calc_checksum(reply, true);
    reply[10] = static_cast<unsigned char>(sum >> 8);
    reply[11] = static_cast<unsigned char>(sum);
    ProtocalParam_6802Corvane param;
    param.commandId = 7;
    CmdSet_BinStream set;
    set.resetInData();
    for (auto _ : state) {
        set.m_inLen = COSAPI_TRANSPORT_BUFFER_SIZE;
        if (CmdProtocal_6802Corvane::unwrapCmd_BinStream(param, reply.data(), reply.size(), set) != COSAPI_OK)
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(set.m_inData.get());
    }
}

void customerUnwrapRaw(benchmark::State &state) { memcpyOf(state, 4096); }

}  // namespace

BENCHMARK(safeDiskWrapOurs)->Name("SafeDisk_wrap_496/ours");
BENCHMARK(safeDiskWrapRaw)->Name("SafeDisk_wrap_496/raw");
BENCHMARK(safeDiskUnwrapOurs)->Name("SafeDisk_unwrap_496/ours");
BENCHMARK(safeDiskUnwrapRaw)->Name("SafeDisk_unwrap_496/raw");
BENCHMARK(commMassExUnwrapOurs)->Name("CommMassEx_unwrap_4096/ours");
BENCHMARK(commMassExUnwrapRaw)->Name("CommMassEx_unwrap_4096/raw");
BENCHMARK(customerUnwrapOurs)->Name("Customer_unwrap_4096/ours");
BENCHMARK(customerUnwrapRaw)->Name("Customer_unwrap_4096/raw");

BV_BENCHMARK_MAIN()
