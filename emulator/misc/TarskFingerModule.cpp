/*
 * Puts the shared emulated module command table behind a mass-storage handler. answer() records
 * each payload, takes its first byte as the command and the rest as data, dispatches under a
 * recursive mutex, and frames the reply as status followed by data. The constructor installs the
 * common command sets, then adds format, sign and the two capture commands. Those lambdas hold
 * this, which ties the dispatcher to the module's lifetime. Capture state set by 0x46 is read by
 * 0x47 and cleared by an abort.
 */
#include "emulator/misc/TarskFingerModule.h"

#include <algorithm>

#include "emulator/module/DeviceCommands.h"
#include "emulator/module/FingerCommands.h"
#include "emulator/module/FirmwareCommands.h"
#include "emulator/module/ImageCommands.h"
#include "emulator/module/SelfTestCommands.h"

namespace bvemu {

namespace {

constexpr uint8_t kStatus = 0xF1;
constexpr uint8_t kCrcError = 0xFF;
constexpr uint8_t kImageStart = 0x46;
constexpr uint8_t kImageRead = 0x47;
constexpr uint8_t kFormat = 0xB2;
constexpr uint8_t kSign = 0xB4;

ModuleReply statusOnly(uint8_t status) {
    ModuleReply reply;
    reply.status = status;
    return reply;
}

}  // namespace

// m_state can be built from m_config because m_config is declared first and so is initialised
// first.
TarskFingerModule::TarskFingerModule(ModuleConfig config)
    : m_config(std::move(config)), m_state(startingState(m_config)) {
    installSystemCommands(m_dispatcher);
    installDeviceCommands(m_dispatcher);
    installFingerCommands(m_dispatcher);
    installFirmwareCommands(m_dispatcher);
    installSelfTestCommands(m_dispatcher);
    m_dispatcher.add(kFormat, formatModule);
    m_dispatcher.add(kSign, signChallenge);
    // Each capture start re-arms the waiting countdown from the configured poll count, so every
    // capture answers waiting that many times again.
    m_dispatcher.add(kImageStart, [this](CommandContext &, const std::vector<uint8_t> &) {
        m_capturing = true;
        m_waitingLeft = m_waitingPolls;
        return ModuleReply{};
    });
    m_dispatcher.add(kImageRead,
                     [this](CommandContext &, const std::vector<uint8_t> &data) { return imageRead(data); });
}

void TarskFingerModule::reenumerateAs(ModuleMode mode) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_state.mode = mode;
}

void TarskFingerModule::corruptStatus(unsigned count) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_corruptStatus = count;
}

void TarskFingerModule::setChunkedImage(unsigned waitingPolls, std::vector<Bytes> chunks) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_waitingPolls = waitingPolls;
    m_chunks = std::move(chunks);
}

void TarskFingerModule::addCommand(uint8_t command, CommandHandler handler) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_dispatcher.add(command, std::move(handler));
}

std::vector<TarskFingerModule::Bytes> TarskFingerModule::payloads() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_payloads;
}

TarskMassStorage::Handler TarskFingerModule::handler() {
    // The handler holds this, so the module must outlive any storage that uses it.
    return [this](const Bytes &payload) { return answer(payload); };
}

ModuleReply TarskFingerModule::imageRead(const std::vector<uint8_t> &data) {
    if (!m_capturing) return statusOnly(status::kStateInvalid);
    if (data.size() != 2) return statusOnly(fingerStatus::kError);
    if (data[0] == 0x00) {
        // Each poll spends one waiting answer. With two waiting polls, the polls answer waiting,
        // waiting, then status 0 with the chunk count as one byte.
        if (m_waitingLeft) {
            --m_waitingLeft;
            return statusOnly(fingerStatus::kWaiting);
        }
        ModuleReply reply;
        reply.data = {static_cast<uint8_t>(m_chunks.size())};
        return reply;
    }
    // data[1] is the chunk index. With 3 chunks, index 3 answers error, and so does any subcommand
    // other than 0 or 1.
    if (data[0] != 0x01 || data[1] >= m_chunks.size()) return statusOnly(fingerStatus::kError);
    ModuleReply reply;
    reply.data = m_chunks[data[1]];
    return reply;
}

TarskFingerModule::Bytes TarskFingerModule::answer(const Bytes &payload) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Every payload is recorded before any check, empty and corrupted ones included.
    m_payloads.push_back(payload);
    if (payload.empty()) return {status::kBadCommand};
    // The corrupted answer returns before dispatch, so the status handler does not run for it.
    if (payload[0] == kStatus && m_corruptStatus) {
        --m_corruptStatus;
        return {kCrcError};
    }
    // An abort also ends a capture.
    if (payload[0] == 0xF2) m_capturing = false;
    // Handlers get this module as host together with the live state. A handler that calls back
    // into reenumerateAs takes the same recursive mutex again.
    CommandContext context{*this, m_state};
    const ModuleReply reply = m_dispatcher.dispatch(context, payload[0], Bytes(payload.begin() + 1, payload.end()));
    // A reply marked not to be sent becomes an empty answer.
    if (!reply.send) return {};
    // Status 0 with data {3} is framed as 00 03.
    Bytes out(1 + reply.data.size());
    out[0] = reply.status;
    std::copy(reply.data.begin(), reply.data.end(), out.begin() + 1);
    return out;
}

}  // namespace bvemu
