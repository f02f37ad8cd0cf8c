// An emulated fingerprint module on the USB bridge.
//
// It reads the frames the host writes to bulk OUT 0x01, carries out each
// command through its dispatcher and answers on bulk IN 0x81, plain or
// SM4-CBC enciphered as the request came. A test drives it from outside:
// the finger script, faults on request, unplug and replug, and the
// timestamped log of every command it received.
//
// All methods are thread-safe. Command handlers run on the testbed's ioctl
// thread with the module's lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/module/CommandDispatcher.h"
#include "emulator/module/ModuleTypes.h"
#include "emulator/module/WbfWire.h"
#include "emulator/usb/ActionTimer.h"
#include "emulator/usb/EmulatedUsbDevice.h"

namespace bvemu {

class UsbTestbed;

class FingerModule : private UsbFunction, public ModuleHost {
public:
    static constexpr uint8_t kBulkOut = 0x01;
    static constexpr uint8_t kBulkIn = 0x81;
    static constexpr uint8_t kInterruptIn = 0x83;

    // Builds the module and plugs it in; null, with the reason, on failure.
    static std::unique_ptr<FingerModule> create(UsbTestbed &testbed, ModuleConfig config, std::string *error);
    ~FingerModule() override;

    const ModuleConfig &config() const override { return m_config; }
    const std::string &name() const { return m_config.name; }

    // USB presence. A replugged module keeps its state and gets a new address.
    // In boot-loader mode the module shows the boot loader's ids, interface 0.
    void unplug();
    bool replug(std::string *error = nullptr);
    bool plugged() const;
    uint8_t busNumber() const;
    uint8_t address() const;
    // The name the host's USB transport gives the module: bus, address and
    // interface number as "%04x:%04x:%02x".
    std::string deviceName() const;
    // The USB side the module shows now.
    EmulatedUsbDevice &usb();

    // Firmware. The module leaves the bus and comes back in `mode`, at a new
    // address, as the firmware config's delays say: what it does itself after
    // a switch to the loader, a loader's finish or a boot loader's reset.
    // Nothing happens while a switch is pending. Safe from command handlers.
    void reenumerateAs(ModuleMode mode) override;
    // Waits until the module is on the bus in `mode` with no switch pending;
    // true when it is within the timeout.
    bool waitForMode(ModuleMode mode, std::chrono::milliseconds timeout) const;
    // The image the loader or the boot loader received last (see FirmwareState::received).
    std::vector<uint8_t> receivedImage() const;
    // Refuses a later loader or boot-loader command (see Refusal).
    void refuse(const Refusal &refusal);

    // The finger script: events the capture commands take, next first.
    void pushFinger(const FingerEvent &event);
    size_t fingersPending() const;

    // Faults apply to the next matching commands, in the order given.
    void injectFault(const Fault &fault);
    void clearFaults();
    std::vector<Fault> faults() const;

    // The reply to the next `command` (-1: any command) waits at `release`
    // until the test opens it; the gate counts it as an arrival once the
    // module has carried out the command. A host reading meanwhile waits, and
    // replies to later commands queue up behind the held one. Faults apply
    // as usual; a slow reply is due its delay after the command, gate or not.
    void holdReply(int command, const Gate &release);

    // The channel key and IV (16 bytes each); an empty key makes it plain.
    void setChannelKey(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv);

    // Reads or changes the state under the module's lock.
    template <typename Function>
    auto withState(Function &&function) {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        return function(m_state);
    }
    template <typename Function>
    auto withState(Function &&function) const {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        return function(static_cast<const ModuleState &>(m_state));
    }

    // Adds or replaces the handler of one command byte.
    void addCommand(uint8_t command, CommandHandler handler);

    // The commands received so far, oldest first.
    std::vector<CommandRecord> commandLog() const;
    void clearCommandLog();
    // Waits until the log holds `command` at or after position `from`;
    // true when it arrived within the timeout.
    bool waitForCommand(int command, std::chrono::milliseconds timeout, size_t from = 0) const;
    // How many threads wait in waitForCommand now.
    size_t commandWaiters() const;
    // The time the module was created; log times count from it.
    std::chrono::steady_clock::time_point createdAt() const { return m_createdAt; }

    // One line of JSON: identity, USB position, state and pending script and
    // faults. The channel key is never shown, only whether one is set.
    std::string dumpState() const;
    // One line of JSON: the command log, times in milliseconds since creation.
    std::string commandLogJson() const;

    FingerModule(const FingerModule &) = delete;
    FingerModule &operator=(const FingerModule &) = delete;

private:
    FingerModule(UsbTestbed &testbed, ModuleConfig config);

    void onOut(uint8_t endpoint, const uint8_t *data, size_t length) override;
    void handleFrame(const std::vector<uint8_t> &body);
    // The loader's APDUs (LoaderMode.cpp) and the boot loader's raw commands
    // (BootLoaderMode.cpp); called with the lock held.
    void handleLoaderFrame(const std::vector<uint8_t> &body);
    void handleBootLoaderBytes(const uint8_t *data, size_t length);
    bool takeRefusal(uint8_t command, int p1, uint16_t *status);
    // After a loader took a whole image: a stand-in image's label becomes
    // the version text of the application it restarts as.
    void adoptReceivedLabel();
    EmulatedUsbDevice &deviceFor(ModuleMode mode);
    void leaveWhenAnswered(ModuleMode mode, std::chrono::steady_clock::time_point deadline);
    EmulatedUsbDevice *activeDevice() const;
    // The first fault for `command` and, when `status` is not -1, a reply with
    // that status (-1: the faults that apply whatever the reply).
    bool takeFault(int command, Fault *fault, int status = -1);
    void send(std::vector<uint8_t> frame, const Fault *fault, CommandRecord *record);
    // The hold for a reply to `command`, taken off the list.
    std::optional<Gate::Hold> takeHold(int command);
    void appendLog(CommandRecord record);

    UsbTestbed &m_testbed;
    const ModuleConfig m_config;
    const std::chrono::steady_clock::time_point m_createdAt;

    mutable std::recursive_mutex m_mutex;
    mutable std::condition_variable_any m_logChanged;
    ModuleState m_state;
    CommandDispatcher m_dispatcher;
    wire::FrameReader m_reader;
    std::deque<Fault> m_faults;
    std::deque<std::pair<int, Gate::Hold>> m_holds;  // command, gate
    std::vector<CommandRecord> m_log;
    mutable size_t m_commandWaiters = 0;

    // Last members: destroyed first, so no traffic reaches a half-destroyed
    // module. The boot loader's side is made when the module first needs it;
    // m_active is the side on the bus (or last on it). Mode switches run on
    // m_modeTimer, which the destructor stops before anything else.
    std::unique_ptr<EmulatedUsbDevice> m_usb;
    std::unique_ptr<EmulatedUsbDevice> m_bootUsb;
    EmulatedUsbDevice *m_active = nullptr;
    std::unique_ptr<ActionTimer> m_modeTimer;
};

}  // namespace bvemu
