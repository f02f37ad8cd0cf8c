// The module's firmware modes: which USB side it shows, the switch from one
// mode to another, and what a test reads of its loaders.
#include <utility>

#include "emulator/firmware_image/FirmwareStandin.h"
#include "emulator/module/FingerModule.h"
#include "emulator/usb/UsbTestbed.h"

namespace bvemu {

namespace {

// How often a module about to restart looks whether the host has its answer.
constexpr std::chrono::milliseconds kAnswerPoll{5};

}  // namespace

EmulatedUsbDevice &FingerModule::deviceFor(ModuleMode mode) {
    if (mode != ModuleMode::BootLoader) return *m_usb;
    if (!m_bootUsb) {
        const FirmwareConfig &f = m_config.firmware;
        m_bootUsb = std::make_unique<EmulatedUsbDevice>(
            m_testbed, UsbDeviceShape::fingerprintModule(f.bootLoaderVendorId, f.bootLoaderProductId, false, 0),
            static_cast<UsbFunction *>(this));
    }
    return *m_bootUsb;
}

void FingerModule::reenumerateAs(ModuleMode mode) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // A module already on its way to another mode does not restart twice.
    if (!m_modeTimer || m_state.firmware.switchesPending > 0) return;
    m_state.firmware.switchesPending += 1;
    const FirmwareConfig &f = m_config.firmware;
    const auto deadline = std::chrono::steady_clock::now() + f.leaveDelay + f.answerWait;
    m_modeTimer->runAfter(f.leaveDelay, [this, mode, deadline] { leaveWhenAnswered(mode, deadline); });
}

void FingerModule::leaveWhenAnswered(ModuleMode mode, std::chrono::steady_clock::time_point deadline) {
    if (activeDevice()->undeliveredIn(kBulkIn) > 0 && std::chrono::steady_clock::now() < deadline) {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (m_modeTimer)
            m_modeTimer->runAfter(kAnswerPoll, [this, mode, deadline] { leaveWhenAnswered(mode, deadline); });
        return;
    }
    // Off the bus first: the host's transfers in flight end, the old address
    // answers "no device".
    activeDevice()->unplug();
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_state.mode = mode;
    m_reader = wire::FrameReader();
    m_state.firmware.bootInput.clear();
    m_active = &deviceFor(mode);
    if (!m_modeTimer) return;
    m_modeTimer->runAfter(m_config.firmware.returnDelay, [this] {
        activeDevice()->plug(nullptr);
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        m_state.firmware.reenumerations += 1;
        m_state.firmware.switchesPending -= 1;
        m_logChanged.notify_all();
    });
}

bool FingerModule::waitForMode(ModuleMode mode, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    return m_logChanged.wait_for(lock, timeout, [&] {
        return m_state.firmware.switchesPending == 0 && m_state.mode == mode && m_active->isPlugged();
    });
}

std::vector<uint8_t> FingerModule::receivedImage() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_state.firmware.received;
}

void FingerModule::adoptReceivedLabel() {
    const std::vector<uint8_t> &received = m_state.firmware.received;
    FirmwareStandin standin;
    if (parseFirmwareStandin(received.data(), received.size(), &standin) == StandinCheck::Ok)
        m_state.version = standin.label;
}

void FingerModule::refuse(const Refusal &refusal) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_state.firmware.refusals.push_back(refusal);
}

bool FingerModule::takeRefusal(uint8_t command, int p1, uint16_t *status) {
    auto &refusals = m_state.firmware.refusals;
    for (auto it = refusals.begin(); it != refusals.end(); ++it) {
        if (it->command != command || (it->p1 >= 0 && it->p1 != p1)) continue;
        if (it->skip > 0) {
            it->skip -= 1;
            return false;
        }
        *status = it->status;
        refusals.erase(it);
        return true;
    }
    return false;
}

}  // namespace bvemu
