/*
 * Serves the emulator/module command table over HID module packets. answer() unpacks a packet,
 * deciphers it with SM4-CBC when it is flagged, records the payload and the flag, and dispatches
 * the command byte, but only in application mode. It then enciphers the status-and-data reply the
 * same way and packs it. The mutex is recursive, so a command handler that calls back into
 * reenumerateAs or withState while answer() holds the lock does not deadlock.
 */
#include "emulator/hid/HidModule.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "emulator/module/DeviceCommands.h"
#include "emulator/module/FingerCommands.h"
#include "emulator/module/FirmwareCommands.h"
#include "emulator/module/Sm4Cbc.h"
#include "emulator/module/SelfTestCommands.h"
#include "emulator/module/WbfWire.h"

namespace bvemu {

namespace {

constexpr uint8_t kIndexTable = 0x1F;

void wipe(std::vector<uint8_t> &bytes) {
    // The bytes are overwritten before clearing, so the key material does not stay in the freed
    // buffer.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

}  // namespace

HidModule::HidModule(ModuleConfig config) : m_config(std::move(config)), m_state(startingState(m_config)) {
    installSystemCommands(m_dispatcher);
    installDeviceCommands(m_dispatcher);
    installFirmwareCommands(m_dispatcher);
    installFingerCommands(m_dispatcher);
    installSelfTestCommands(m_dispatcher);
    installKvrnCommands(m_dispatcher);
    // The table of indexes 0 to 255, whatever the capacity.
    const CommandHandler table = m_dispatcher.handler(kIndexTable);
    m_dispatcher.add(kIndexTable, [table](CommandContext &context, const std::vector<uint8_t> &data) {
        ModuleReply reply = table(context, data);
        if (reply.status == status::kOk) reply.data.resize(kIndexTableBytes, 0);
        return reply;
    });
}

HidModule::~HidModule() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // The destructor scrubs the channel key and IV.
    wipe(m_state.channelKey);
    wipe(m_state.channelIv);
}

void HidModule::reenumerateAs(ModuleMode mode) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_state.mode = mode;
    m_state.firmware.reenumerations += 1;
}

void HidModule::addCommand(uint8_t command, CommandHandler handler) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_dispatcher.add(command, std::move(handler));
}

std::vector<Bytes> HidModule::payloads() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_payloads;
}

std::vector<bool> HidModule::enciphered() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_enciphered;
}

FakeHidDevice::Handler HidModule::handler() {
    return [this](const FakeHidDevice::Request &request) { return answer(request); };
}

FakeHidDevice::Reply HidModule::answer(const FakeHidDevice::Request &request) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    FakeHidDevice::Reply reply;
    bool cipher = false;
    Bytes payload;
    if (wire::parsePacket(request.body, &cipher, &payload) != wire::PacketError::None) {
        // A malformed packet gets no reply at all.
        reply.silent = true;
        return reply;
    }
    // The key as it stood when the request came (0xB5 keys the next one).
    const Bytes key = m_state.channelKey;
    const Bytes iv = m_state.channelIv;
    if (cipher) {
        Bytes plain;
        // An enciphered request with no key yet, or one that fails to decipher, gets a plain
        // kStateInvalid packet and is not recorded.
        if (key.empty() || !sm4CbcDecrypt(key, iv, payload, &plain)) {
            reply.body = wire::buildPacket({status::kStateInvalid}, false);
            return reply;
        }
        payload.swap(plain);
    }
    m_payloads.push_back(payload);
    m_enciphered.push_back(cipher);
    Bytes out;
    if (payload.empty()) {
        out = {status::kBadCommand};
    } else if (m_state.mode != ModuleMode::Application) {
        out = {status::kStateInvalid};
    } else {
        CommandContext context{*this, m_state};
        const ModuleReply answered =
            m_dispatcher.dispatch(context, payload[0], Bytes(payload.begin() + 1, payload.end()));
        // A handler may ask for no reply, and then nothing is sent.
        if (!answered.send) {
            reply.silent = true;
            return reply;
        }
        // The reply payload is the status byte followed by the handler's data.
        out.resize(1 + answered.data.size());
        out[0] = answered.status;
        std::copy(answered.data.begin(), answered.data.end(), out.begin() + 1);
    }
    if (cipher) {
        Bytes sealed;
        if (!sm4CbcEncrypt(key, iv, out, &sealed)) {
            // If sealing the reply fails, nothing is sent.
            reply.silent = true;
            return reply;
        }
        out.swap(sealed);
    }
    reply.body = wire::buildPacket(out, cipher);
    return reply;
}

}  // namespace bvemu
