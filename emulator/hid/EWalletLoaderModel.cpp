/*
 * Models the loader as a FakeHidDevice handler. handle() checks each request's channel and its
 * APDU framing, keeps well-formed commands and logs malformed ones as problem strings, then
 * answers a two-byte status word on channel 0xC0. refuseAt and trailing set behaviour ahead of
 * time, and commands and problems read back what was seen. One mutex covers all state, so the test
 * thread can use these while the device calls handle; the lambda from handler() captures this, so
 * the model must outlive the device that holds it.
 */
#include "emulator/hid/EWalletLoaderModel.h"

namespace bvemu {

namespace {

constexpr uint8_t kLoaderChannel = 0xC0;
constexpr size_t kHead = 7;  // CLA INS P1 P2 00 Lc-low Lc-high

}  // namespace

FakeHidDevice::Handler EWalletLoaderModel::handler() {
    return [this](const FakeHidDevice::Request &request) { return handle(request); };
}

void EWalletLoaderModel::refuseAt(size_t position, uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refused[position] = sw;
}

void EWalletLoaderModel::trailing(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trailing = on;
}

std::vector<EWalletLoaderModel::Command> EWalletLoaderModel::commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

std::vector<std::string> EWalletLoaderModel::problems() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_problems;
}

FakeHidDevice::Reply EWalletLoaderModel::handle(const FakeHidDevice::Request &request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeHidDevice::Reply reply;
    reply.channel = kLoaderChannel;
    reply.trailer = m_trailing;
    uint16_t sw = 0x9000;
    const Bytes &b = request.body;
    // Lc is little-endian in bytes 5 and 6, and 0 for a body shorter than the head. For example,
    // 05 01 gives 0x0105 = 261.
    const size_t lc = b.size() >= kHead ? (static_cast<size_t>(b[5]) | static_cast<size_t>(b[6]) << 8) : 0;
    if (request.channel != kLoaderChannel) {
        m_problems.push_back("channel");
        sw = 0x6700;
    } else if (b.size() != 4 && (b.size() < kHead || b[4] != 0x00 || b.size() != kHead + lc)) {
        m_problems.push_back("apdu of " + std::to_string(b.size()) + " bytes");
        sw = 0x6700;
    } else {
        Command c{b[0], b[1], b[2], b[3], {}};
        if (b.size() > 4) c.data.assign(b.begin() + kHead, b.end());
        m_commands.push_back(c);
        // Only accepted commands advance m_count, so malformed requests do not shift the positions
        // given to refuseAt.
        const auto refused = m_refused.find(m_count++);
        if (refused != m_refused.end()) sw = refused->second;
    }
    reply.body = {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)};
    return reply;
}

}  // namespace bvemu
