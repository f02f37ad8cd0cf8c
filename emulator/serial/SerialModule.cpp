/*
 * Puts the emulated module behind a ModulePacketPeer whose handler is handle(). The constructor
 * installs the emulator/module command families, then adds the three serial-only commands, which
 * write into m_line or the module state. handle() runs each request under the recursive lock: in
 * any mode but Application it goes to the test's loader, otherwise through the dispatcher.
 * followChannel() then re-keys the peer whenever the state's channel key has changed. The
 * destructor cleanses the key bytes held in the state and in the peer's last copy.
 */
#include "emulator/serial/SerialModule.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "emulator/module/DeviceCommands.h"
#include "emulator/module/FirmwareCommands.h"
#include "emulator/module/SelfTestCommands.h"

namespace bvemu {

namespace {

constexpr uint8_t kBaudRate = 0xA0;
constexpr uint8_t kWriteSerial = 0xA2;
constexpr uint8_t kCalibrate = 0xA5;
constexpr uint8_t kBaudIndexes = 5;
constexpr size_t kSerialSize = 32;
constexpr size_t kCalibrationPairs = 100;

// Every serial-only command refuses the same way: the device-command error status, still sent
// (send is true).
ModuleReply refused() { return ModuleReply{kDeviceCommandError, {}, true}; }

// Accepts exactly 200 bytes alternating 0x55, 0xAA; 199 bytes, or one 0x54 anywhere in them, gives
// false.
bool calibrationPattern(const std::vector<uint8_t> &data) {
    if (data.size() != 2 * kCalibrationPairs) return false;
    for (size_t i = 0; i < data.size(); i += 2)
        if (data[i] != 0x55 || data[i + 1] != 0xAA) return false;
    return true;
}

// Overwrites the bytes before clear() so the key material does not linger in the buffer; the empty
// check avoids cleansing through an empty vector's data().
void wipe(std::vector<uint8_t> &bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

}  // namespace

SerialModule::SerialModule(ModuleConfig config)
    : m_config(std::move(config)),
      m_state(startingState(m_config)),
      m_peer([this](const Bytes &payload) { return handle(payload); }) {
    // The reply to the request that changes the key still follows how that request came, so the
    // keying command's own reply goes plain if its request was plain.
    m_peer.setReplyCipher(ModulePacketPeer::ReplyCipher::AsRequest);
    installSystemCommands(m_dispatcher);
    installDeviceCommands(m_dispatcher);
    installFirmwareCommands(m_dispatcher);
    installSelfTestCommands(m_dispatcher);
    // Index 0..4 is taken; 5 or more, or any length but one byte, is refused and baudIndex keeps
    // its old value.
    m_dispatcher.add(kBaudRate, [this](CommandContext &, const std::vector<uint8_t> &data) {
        if (data.size() != 1 || data[0] >= kBaudIndexes) return refused();
        m_line.baudIndex = data[0];
        return ModuleReply{};
    });
    // For example, 3 bytes are stored followed by 29 zeros; 0 or 33 bytes are refused and the old
    // number stays.
    m_dispatcher.add(kWriteSerial, [](CommandContext &context, const std::vector<uint8_t> &data) {
        if (data.empty() || data.size() > kSerialSize) return refused();
        context.state.serialNumber = data;
        context.state.serialNumber.resize(kSerialSize, 0);
        return ModuleReply{};
    });
    m_dispatcher.add(kCalibrate, [this](CommandContext &, const std::vector<uint8_t> &data) {
        if (!calibrationPattern(data)) return refused();
        ++m_line.calibrations;
        return ModuleReply{};
    });
}

SerialModule::~SerialModule() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    wipe(m_state.channelKey);
    wipe(m_state.channelIv);
    wipe(m_peerKey);
}

// The mode changes at once, so the very next request already goes to the loader (or is refused
// without one).
void SerialModule::reenumerateAs(ModuleMode mode) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_state.mode = mode;
    m_state.firmware.reenumerations += 1;
}

SerialModule::LineState SerialModule::lineState() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_line;
}

void SerialModule::addCommand(uint8_t command, CommandHandler handler) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_dispatcher.add(command, std::move(handler));
}

void SerialModule::setLoader(ModulePacketPeer::Handler loader) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_loader = std::move(loader);
}

// The mutex is recursive because handlers get *this as their host and may call back into locking
// members such as reenumerateAs.
Bytes SerialModule::handle(const Bytes &payload) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (payload.empty()) return {status::kBadCommand};
    if (m_state.mode != ModuleMode::Application) {
        // Loader requests bypass the dispatcher and followChannel, so the channel key is not
        // followed while a loader runs.
        if (m_loader) return m_loader(payload);
        return {status::kStateInvalid};
    }
    CommandContext context{*this, m_state};
    const ModuleReply reply = m_dispatcher.dispatch(context, payload[0], Bytes(payload.begin() + 1, payload.end()));
    followChannel();
    // An unsent reply becomes an empty payload, which the peer treats as silence.
    if (!reply.send) return {};
    Bytes out(1 + reply.data.size());
    out[0] = reply.status;
    std::copy(reply.data.begin(), reply.data.end(), out.begin() + 1);
    return out;
}

// Compares against the copy last given to the peer, so the peer is re-keyed only on a change; an
// emptied key puts the peer back to plain.
void SerialModule::followChannel() {
    if (m_state.channelKey == m_peerKey) return;
    m_peerKey = m_state.channelKey;
    if (m_peerKey.empty())
        m_peer.clearKey();
    else
        m_peer.setKey(m_peerKey, m_state.channelIv);
}

}  // namespace bvemu
