/*
 * Emulates a fingerprint module on the USB testbed. Host writes on bulk OUT are cut into frames,
 * parsed as packets, deciphered with SM4-CBC when marked, and passed by command byte to the
 * dispatcher. The reply is enciphered the same way, may be altered by an injected fault, and is
 * queued on bulk IN, where a test's gate can hold it. Each received command is appended to a log
 * that waitForCommand blocks on. All of this shares one recursive mutex, and dumpState and
 * commandLogJson render the state and the log as JSON.
 */
#include "emulator/module/FingerModule.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "emulator/module/DeviceCommands.h"
#include "emulator/module/FingerCommands.h"
#include "emulator/module/FirmwareCommands.h"
#include "emulator/module/ImageCommands.h"
#include "emulator/module/SelfTestCommands.h"
#include "emulator/module/Sm4Cbc.h"
#include "emulator/usb/UsbTestbed.h"

namespace bvemu {

namespace {

// Two lowercase hex digits per byte, so {0x0A, 0xFF} gives "0aff"; an empty vector gives an empty
// string.
std::string hex(const std::vector<uint8_t> &bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// Application breaks out of the switch, so it and any value outside the listed ones read
// "application".
std::string modeText(ModuleMode mode) {
    switch (mode) {
        case ModuleMode::Loader: return "loader";
        case ModuleMode::BootLoader: return "boot-loader";
        case ModuleMode::Application: break;
    }
    return "application";
}

std::string jsonString(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The bytes are cleansed before clear() so key material does not stay in the buffer. The empty
// check avoids passing the data pointer of an empty vector.
void wipe(std::vector<uint8_t> &bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

}  // namespace

// The constructor is private, so every module is built here and plugged at once. If plugging
// fails, the unique_ptr destroys the half-made module and plug has filled `error`.
std::unique_ptr<FingerModule> FingerModule::create(UsbTestbed &testbed, ModuleConfig config, std::string *error) {
    std::unique_ptr<FingerModule> module(new FingerModule(testbed, std::move(config)));
    if (!module->m_active->plug(error)) return nullptr;
    return module;
}

// m_state is built from m_config, which works because m_config is declared before m_state. Command
// families are installed before the USB side exists, so no host traffic can reach an empty
// dispatcher.
FingerModule::FingerModule(UsbTestbed &testbed, ModuleConfig config)
    : m_testbed(testbed),
      m_config(std::move(config)),
      m_createdAt(std::chrono::steady_clock::now()),
      m_state(startingState(m_config)) {
    installSystemCommands(m_dispatcher);
    installDeviceCommands(m_dispatcher);
    installFingerCommands(m_dispatcher);
    installFirmwareCommands(m_dispatcher);
    installSelfTestCommands(m_dispatcher);
    installKvrnCommands(m_dispatcher);
    installEditionCommands(m_dispatcher, m_config.edition);
    // This is the application-side device with the configured ids. Passing `this` as the
    // UsbFunction is what routes host writes to onOut.
    m_usb = std::make_unique<EmulatedUsbDevice>(
        testbed,
        UsbDeviceShape::fingerprintModule(m_config.vendorId, m_config.productId, m_config.interruptEndpoint,
                                          m_config.interfaceNumber),
        static_cast<UsbFunction *>(this));
    // The side first plugged in create() is chosen from the starting mode.
    m_active = &deviceFor(m_state.mode);
    m_modeTimer = std::make_unique<ActionTimer>();
}

// The timer is taken under the lock but destroyed after the lock is released, so the destructor
// does not hold m_mutex while the timer shuts down. Both USB sides go before the key is wiped.
FingerModule::~FingerModule() {
    std::unique_ptr<ActionTimer> timer;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        timer = std::move(m_modeTimer);
    }
    timer.reset();
    m_bootUsb.reset();
    m_usb.reset();
    wipe(m_state.channelKey);
    wipe(m_state.channelIv);
}

// The pointer is read under the lock, but callers use it after the lock is released.
EmulatedUsbDevice *FingerModule::activeDevice() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_active;
}

EmulatedUsbDevice &FingerModule::usb() { return *activeDevice(); }

void FingerModule::unplug() { usb().unplug(); }

// Without this reset, a partial frame from before the unplug would be joined to the first bytes
// after replug.
bool FingerModule::replug(std::string *error) {
    {
        // A module that comes back starts with an empty receive buffer.
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        m_reader = wire::FrameReader();
        m_state.firmware.bootInput.clear();
    }
    return usb().plug(error);
}

bool FingerModule::plugged() const { return activeDevice()->isPlugged(); }
uint8_t FingerModule::busNumber() const { return activeDevice()->busNumber(); }
uint8_t FingerModule::address() const { return activeDevice()->address(); }

// The boot-loader side reports interface 0. For example, bus 1, address 5 and interface 2 give
// "0001:0005:02".
std::string FingerModule::deviceName() const {
    uint8_t interfaceNumber = m_config.interfaceNumber;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (m_active == m_bootUsb.get()) interfaceNumber = 0;
    }
    char name[16];
    std::snprintf(name, sizeof name, "%04x:%04x:%02x", busNumber(), address(), interfaceNumber);
    return name;
}

void FingerModule::pushFinger(const FingerEvent &event) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_state.fingers.push_back(event);
}

size_t FingerModule::fingersPending() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_state.fingers.size();
}

void FingerModule::injectFault(const Fault &fault) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_faults.push_back(fault);
}

void FingerModule::clearFaults() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_faults.clear();
}

std::vector<Fault> FingerModule::faults() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return std::vector<Fault>(m_faults.begin(), m_faults.end());
}

// The hold is taken from the gate now and spent by the first matching reply; -1 matches any
// command.
void FingerModule::holdReply(int command, const Gate &release) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_holds.emplace_back(command, release.hold());
}

// The old key and IV are wiped before being replaced. handleFrame treats the channel as keyed only
// with a 16-byte key and an IV of at least 16 bytes.
void FingerModule::setChannelKey(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    wipe(m_state.channelKey);
    wipe(m_state.channelIv);
    m_state.channelKey = key;
    m_state.channelIv = iv;
}

void FingerModule::addCommand(uint8_t command, CommandHandler handler) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_dispatcher.add(command, std::move(handler));
}

std::vector<CommandRecord> FingerModule::commandLog() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_log;
}

void FingerModule::clearCommandLog() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_log.clear();
}

// condition_variable_any is needed because the lock is a recursive_mutex. The predicate rescans
// from `from` on each wake, so entries logged before the call also count. If `from` is past the
// end, only new entries can match.
bool FingerModule::waitForCommand(int command, std::chrono::milliseconds timeout, size_t from) const {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    ++m_commandWaiters;
    const bool arrived = m_logChanged.wait_for(lock, timeout, [&] {
        for (size_t i = from; i < m_log.size(); ++i) {
            if (m_log[i].command == command) return true;
        }
        return false;
    });
    --m_commandWaiters;
    return arrived;
}

size_t FingerModule::commandWaiters() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_commandWaiters;
}

// Boot-loader mode bypasses the framer. The loop handles every complete frame in one write. A bad
// header or too-long frame logs a record with only a problem and abandons the rest of this write.
void FingerModule::onOut(uint8_t endpoint, const uint8_t *data, size_t length) {
    if (endpoint != kBulkOut) return;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_state.mode == ModuleMode::BootLoader) return handleBootLoaderBytes(data, length);
    m_reader.feed(data, length);
    for (;;) {
        std::vector<uint8_t> body;
        const wire::FrameReader::Result result = m_reader.next(&body);
        if (result == wire::FrameReader::Result::NeedMore) return;
        if (result != wire::FrameReader::Result::Frame) {
            CommandRecord record;
            record.at = std::chrono::steady_clock::now();
            record.problem = result == wire::FrameReader::Result::BadHeader ? "header" : "too-long";
            appendLog(std::move(record));
            return;
        }
        handleFrame(body);
    }
}

// Loader mode has its own handler. Problems found while parsing are answered with a single plain
// status byte, even for an enciphered request.
void FingerModule::handleFrame(const std::vector<uint8_t> &body) {
    if (m_state.mode == ModuleMode::Loader) return handleLoaderFrame(body);
    CommandRecord record;
    record.at = std::chrono::steady_clock::now();
    bool enciphered = false;
    std::vector<uint8_t> payload;
    const wire::PacketError error = wire::parsePacket(body, &enciphered, &payload);
    record.enciphered = enciphered;

    auto answerProblem = [&](const char *problem, uint8_t statusByte) {
        record.problem = problem;
        send(wire::buildFrame(wire::buildPacket({statusByte}, false)), nullptr, &record);
        record.status = statusByte;
        appendLog(std::move(record));
    };
    if (error == wire::PacketError::Crc) return answerProblem("crc", status::kCrcError);
    if (error != wire::PacketError::None) return answerProblem("packet", status::kBadCommand);

    // An enciphered request without a usable key is answered kStateInvalid rather than being
    // processed as plain data.
    const bool keyed = m_state.channelKey.size() == 16 && m_state.channelIv.size() >= 16;
    if (enciphered) {
        if (!keyed) return answerProblem("no-key", status::kStateInvalid);
        std::vector<uint8_t> plain;
        if (!sm4CbcDecrypt(m_state.channelKey, m_state.channelIv, payload, &plain))
            return answerProblem("decipher", status::kStateInvalid);
        payload = std::move(plain);
    }
    // This also catches a payload that deciphers to nothing.
    if (payload.empty()) return answerProblem("empty", status::kBadCommand);

    record.command = payload[0];
    record.data.assign(payload.begin() + 1, payload.end());

    // The first lookup passes status -1 and so finds only faults that apply whatever the reply. An
    // Unplug fault found here means the command never runs and no reply is sent.
    Fault fault;
    bool faulty = takeFault(record.command, &fault);
    if (faulty) record.fault = fault.text();
    if (faulty && fault.kind == FaultKind::Unplug) {
        // Gone before it could act on the command.
        m_active->unplugLater();
        appendLog(std::move(record));
        return;
    }

    CommandContext context{*this, m_state};
    ModuleReply reply = m_dispatcher.dispatch(context, static_cast<uint8_t>(record.command), record.data);
    // The handler asked for no reply, so the command is only logged, and faults and holds for it
    // stay queued.
    if (!reply.send) {
        appendLog(std::move(record));
        return;
    }
    // Faults for a reply of one status hit once the command is carried out.
    bool afterFault = false;
    // This second lookup runs only when no fault was taken before dispatch. It matches faults tied
    // to this reply's status. An Unplug fault here leaves the command's effects in place and logs
    // its status, but nothing is sent.
    if (!faulty) afterFault = takeFault(record.command, &fault, reply.status);
    if (afterFault) {
        faulty = true;
        record.fault = fault.text();
        if (fault.kind == FaultKind::Unplug) {
            record.status = reply.status;
            m_active->unplugLater();
            appendLog(std::move(record));
            return;
        }
    }
    // Status first, then the handler's data: status 0x00 with data {0x00, 0x05} gives {0x00, 0x00,
    // 0x05}.
    std::vector<uint8_t> replyPayload(1 + reply.data.size());
    replyPayload[0] = reply.status;
    std::copy(reply.data.begin(), reply.data.end(), replyPayload.begin() + 1);
    // The reply is enciphered only when the request was. If enciphering fails, a plain
    // kStateInvalid is sent and logged instead.
    if (enciphered) {
        std::vector<uint8_t> cipher;
        if (!sm4CbcEncrypt(m_state.channelKey, m_state.channelIv, replyPayload, &cipher))
            return answerProblem("encipher", status::kStateInvalid);
        replyPayload = std::move(cipher);
    }
    record.status = reply.status;
    send(wire::buildFrame(wire::buildPacket(replyPayload, enciphered)), faulty ? &fault : nullptr, &record);
    appendLog(std::move(record));
}

// Faults are searched in queue order. A negative command matches any command, and the status must
// match exactly. times 1 removes the fault, a larger count is decremented, and 0 or less leaves it
// queued for every match.
bool FingerModule::takeFault(int command, Fault *fault, int status) {
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->command >= 0 && it->command != command) continue;
        if (it->status != status) continue;
        *fault = *it;
        if (it->times == 1)
            m_faults.erase(it);
        else if (it->times > 1)
            it->times -= 1;
        return true;
    }
    return false;
}

// Stall, NoReply and Unplug queue nothing and log status -1. Truncate drops `amount` bytes, so a
// 10-byte frame with amount 3 becomes 7 bytes, and with amount 12 it becomes empty. OverLong
// appends `amount` bytes of 0xA5.
void FingerModule::send(std::vector<uint8_t> frame, const Fault *fault, CommandRecord *record) {
    std::chrono::milliseconds delay(0);
    if (fault) {
        const unsigned amount = fault->effectiveAmount();
        switch (fault->kind) {
            case FaultKind::Stall:
                m_active->stallIn(kBulkIn);
                record->status = -1;
                return;
            case FaultKind::NoReply:
            case FaultKind::Unplug:
                record->status = -1;
                return;
            case FaultKind::CorruptCrc:
                frame.back() ^= 0xFF;
                break;
            case FaultKind::WrongHeader:
                frame[4] = wire::kMoreChunks;
                break;
            case FaultKind::Truncate:
                frame.resize(frame.size() > amount ? frame.size() - amount : 0);
                break;
            case FaultKind::OverLong:
                frame.insert(frame.end(), amount, 0xA5);
                break;
            case FaultKind::Slow:
                delay = std::chrono::milliseconds(amount);
                break;
        }
    }
    // A held reply is queued behind its gate with the same delay, so a Slow fault still counts
    // from now.
    if (const std::optional<Gate::Hold> hold = takeHold(record->command))
        m_active->queueIn(kBulkIn, std::move(frame), *hold, delay);
    else
        m_active->queueIn(kBulkIn, std::move(frame), delay);
}

// Only the first matching hold is used, and it is removed, so each holdReply affects one reply.
std::optional<Gate::Hold> FingerModule::takeHold(int command) {
    for (auto it = m_holds.begin(); it != m_holds.end(); ++it) {
        if (it->first >= 0 && it->first != command) continue;
        Gate::Hold hold = it->second;
        m_holds.erase(it);
        return hold;
    }
    return std::nullopt;
}

// Callers already hold m_mutex. notify_all wakes every waitForCommand, and each one rechecks its
// own command.
void FingerModule::appendLog(CommandRecord record) {
    m_log.push_back(std::move(record));
    m_logChanged.notify_all();
}

// The snprintf fills in both the vendor value and the product key and value. The channel key
// appears only as whether it is non-empty.
std::string FingerModule::dumpState() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    std::ostringstream out;
    char ids[32];
    std::snprintf(ids, sizeof ids, "\"%04x\",\"product\":\"%04x\"", m_config.vendorId, m_config.productId);
    out << "{\"name\":" << jsonString(m_config.name) << ",\"vendor\":" << ids
        << ",\"plugged\":" << (plugged() ? "true" : "false") << ",\"bus\":" << unsigned(busNumber())
        << ",\"address\":" << unsigned(address()) << ",\"interface\":" << unsigned(m_config.interfaceNumber)
        << ",\"device\":" << jsonString(deviceName())
        << ",\"mode\":" << jsonString(modeText(m_state.mode))
        << ",\"firmware_id\":\"" << hex({m_state.firmwareId.begin(), m_state.firmwareId.end()})
        << "\",\"capacity\":" << unsigned(m_state.capacity) << ",\"first_index\":" << unsigned(m_state.firstIndex)
        << ",\"serial\":\"" << hex(m_state.serialNumber) << "\",\"chip_id\":\"" << hex(m_state.chipId)
        << "\",\"version\":" << jsonString(m_state.version) << ",\"enroll_presses\":"
        << unsigned(m_state.enrollPresses) << ",\"led\":" << (m_state.ledOn ? "true" : "false")
        << ",\"keyed\":" << (m_state.channelKey.empty() ? "false" : "true")
        << ",\"table\":" << (m_state.recordTableSupported ? "true" : "false") << ",\"records\":[";
    bool first = true;
    for (const auto &record : m_state.records) {
        out << (first ? "" : ",") << "{\"index\":" << record.first << ",\"finger\":" << jsonString(record.second)
            << "}";
        first = false;
    }
    out << "],\"fingers\":[";
    first = true;
    for (const auto &event : m_state.fingers) {
        out << (first ? "" : ",") << jsonString(event.text());
        first = false;
    }
    out << "],\"faults\":[";
    first = true;
    for (const auto &fault : m_faults) {
        out << (first ? "" : ",") << jsonString(fault.text());
        first = false;
    }
    // Counts the bytes of the last received firmware image and the records in the log, not their
    // contents.
    out << "],\"received_bytes\":" << m_state.firmware.received.size() << ",\"commands\":" << m_log.size() << "}";
    return out.str();
}

// Times are milliseconds since creation with three decimals, so 1.5 ms prints as 1.500. Entries
// are joined by a comma before every entry except the first.
std::string FingerModule::commandLogJson() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    std::ostringstream out;
    out << "[";
    for (size_t i = 0; i < m_log.size(); ++i) {
        const CommandRecord &record = m_log[i];
        const double ms =
            std::chrono::duration<double, std::milli>(record.at - m_createdAt).count();
        char head[96];
        std::snprintf(head, sizeof head, "{\"t_ms\":%.3f,\"command\":%d,", ms, record.command);
        out << (i ? "," : "") << head << "\"data\":\"" << hex(record.data)
            << "\",\"enciphered\":" << (record.enciphered ? "true" : "false") << ",\"status\":" << record.status
            << ",\"fault\":" << jsonString(record.fault) << ",\"problem\":" << jsonString(record.problem) << "}";
    }
    out << "]";
    return out.str();
}

}  // namespace bvemu
