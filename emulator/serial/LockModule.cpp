/*
 * Emulates a lock module's package handling: handle() takes one decoded request and returns zero
 * or one reply package. Module commands (identifier 00) go to a loader function the test supplies,
 * while the loader state is set. Every other request is checked as a command package and answered
 * with an acknowledge that carries a code. One mutex guards the state, the pending refusals and
 * the loader function, which tests set and read through refuse(), setLoader() and state().
 */
#include "emulator/serial/LockModule.h"

#include <algorithm>

namespace bvemu {

namespace {

constexpr uint8_t kCommandPackage = 0x01;
constexpr uint8_t kAcknowledge = 0x07;
constexpr uint8_t kModuleCommand = 0x00;

constexpr uint8_t kToLoader = 0xFE;
constexpr uint8_t kErase = 0x1A;
constexpr uint8_t kBaudRate = 0x0E;
constexpr uint8_t kVersion = 0xFB;

constexpr uint8_t kDone = 0x00;
constexpr uint8_t kFailed = 0x01;
constexpr uint8_t kStateInvalid = 0xFA;

// The address every command package goes to.
constexpr uint8_t kModuleAddress[4] = {0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

// m_peer is declared last, so its callback into handle() is built after the config, mutex and
// state it relies on.
LockModule::LockModule(Config config)
    : m_config(std::move(config)), m_peer([this](const LockPackage &request) { return handle(request); }) {
    m_state.loaderRunning = m_config.loaderRunning;
}

LockPackage LockModule::acknowledge(uint8_t code, const std::vector<uint8_t> &data) const {
    LockPackage ack;
    ack.identifier = kAcknowledge;
    ack.content.push_back(code);
    ack.content.insert(ack.content.end(), data.begin(), data.end());
    return ack;
}

std::vector<LockPackage> LockModule::handle(const LockPackage &request) {
    ModulePacketPeer::Handler loader;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (request.identifier == kModuleCommand) {
            // A module command gets no reply at all while the loader isn't running or no loader is
            // set.
            if (!m_state.loaderRunning || !m_loader) return {};
            loader = m_loader;
        }
    }
    // The loader function is called after the lock is released, so it never runs under m_mutex. An
    // empty result from it means no reply is sent.
    if (loader) {
        LockPackage reply;
        reply.identifier = kModuleCommand;
        std::copy(request.address, request.address + 4, reply.address);
        reply.content = loader(request.content);
        if (reply.content.empty()) return {};
        return {reply};
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    if (request.identifier != kCommandPackage || request.content.empty() ||
        !std::equal(std::begin(kModuleAddress), std::end(kModuleAddress), request.address))
        return {acknowledge(kFailed)};
    const uint8_t command = request.content[0];
    const std::vector<uint8_t> data(request.content.begin() + 1, request.content.end());
    // Every well-formed command package is recorded, including refused ones and those that arrive
    // while the loader runs.
    m_state.commands.push_back(command);
    auto refusal = m_refusals.find(command);
    // A refusal is one-shot: it answers the next package of that command and is then dropped.
    if (refusal != m_refusals.end()) {
        const uint8_t code = refusal->second;
        m_refusals.erase(refusal);
        return {acknowledge(code)};
    }
    // Once the loader runs, each command package that is not refused answers 0xFA.
    if (m_state.loaderRunning) return {acknowledge(kStateInvalid)};
    switch (command) {
        case kToLoader:
            if (data.size() != m_config.toLoaderGuard.size() ||
                !std::equal(data.begin(), data.end(), m_config.toLoaderGuard.begin()))
                return {acknowledge(kFailed)};
            m_state.loaderRunning = true;
            return {acknowledge(kDone)};
        case kErase:
            if (data != std::vector<uint8_t>{0x01}) return {acknowledge(kFailed)};
            m_state.erased = true;
            return {acknowledge(kDone)};
        case kBaudRate:
            // Example: data 04 0C is accepted and stores divisor 12, while 04 00 or 04 0D answers
            // 0x01.
            if (data.size() != 2 || data[0] != 0x04 || data[1] < 1 || data[1] > 12) return {acknowledge(kFailed)};
            m_state.baudDivisor = data[1];
            return {acknowledge(kDone)};
        case kVersion:
            if (!data.empty()) return {acknowledge(kFailed)};
            return {acknowledge(kDone, std::vector<uint8_t>(m_config.version.begin(), m_config.version.end()))};
        default:
            return {acknowledge(kFailed)};
    }
}

void LockModule::refuse(uint8_t command, uint8_t code) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusals[command] = code;
}

void LockModule::setLoader(ModulePacketPeer::Handler loader) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loader = std::move(loader);
}

LockModule::State LockModule::state() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

}  // namespace bvemu
