// The sensor vendor's boot loader, which the module shows under its own USB
// ids once its firmware is erased. Its commands come as raw bytes, with no
// frame, length or checksum; numbers are little-endian:
//
//   10                                        open
//   22, address, size, 00 00 00               erase: address must be the flash base, size at most the flash
//   21, address, 01, length (2 bytes), 00 00, the data
//                                             write into erased flash
//   12 01                                     reset: the module comes back as its application
//                                             when something was written, else as the boot loader
//
// Every command is answered with two bytes: 00 00 done, 00 01 refused (out of
// order, outside the flash, a bad write header, a constant byte of a command
// other than given above). Bytes that start no known
// command are dropped with everything buffered and answered FF FF. The command
// log records the first byte as the command, the rest as data, and the two
// reply bytes as one number (0x0000, 0x0001, ...). Faults on request apply to
// the reply bytes (corrupt-crc and wrong-header spoil the first byte).
#include <algorithm>

#include "emulator/module/FingerModule.h"

namespace bvemu {

namespace {

constexpr uint8_t kOpen = 0x10;
constexpr uint8_t kErase = 0x22;
constexpr uint8_t kWrite = 0x21;
constexpr uint8_t kReset = 0x12;
constexpr uint8_t kWriteMode = 0x01;
constexpr uint8_t kResetMode = 0x01;
constexpr size_t kWriteHeader = 10;
constexpr uint16_t kDone = 0x0000;
constexpr uint16_t kRefused = 0x0001;
constexpr uint16_t kUnknown = 0xFFFF;

uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

size_t le16(const uint8_t *p) { return static_cast<size_t>(p[0]) | (static_cast<size_t>(p[1]) << 8); }

// The length of the command at the start of the buffer: 0 while more bytes
// are needed to know it, SIZE_MAX when no command starts there.
size_t commandLength(const std::vector<uint8_t> &input) {
    switch (input[0]) {
        case kOpen: return 1;
        case kErase: return 12;
        case kReset: return 2;
        case kWrite: return input.size() < 8 ? 0 : kWriteHeader + le16(&input[6]);
        default: return SIZE_MAX;
    }
}

// True when the command's bytes from `from` up to `to` are all zero.
bool zeroFrom(const std::vector<uint8_t> &command, size_t from, size_t to) {
    return std::all_of(command.begin() + static_cast<std::ptrdiff_t>(from),
                       command.begin() + static_cast<std::ptrdiff_t>(to), [](uint8_t b) { return b == 0; });
}

}  // namespace

void FingerModule::handleBootLoaderBytes(const uint8_t *data, size_t length) {
    FirmwareState &f = m_state.firmware;
    f.bootInput.insert(f.bootInput.end(), data, data + length);

    auto answer = [&](CommandRecord &record, uint16_t result, const Fault *fault) {
        record.status = result;
        std::vector<uint8_t> reply = {static_cast<uint8_t>(result >> 8), static_cast<uint8_t>(result)};
        std::chrono::milliseconds delay(0);
        if (fault) {
            const unsigned amount = fault->effectiveAmount();
            switch (fault->kind) {
                case FaultKind::Stall:
                    m_active->stallIn(kBulkIn);
                    record.status = -1;
                    return;
                case FaultKind::NoReply:
                case FaultKind::Unplug:
                    record.status = -1;
                    return;
                case FaultKind::CorruptCrc:
                case FaultKind::WrongHeader:
                    reply[0] ^= 0xFF;
                    break;
                case FaultKind::Truncate:
                    reply.resize(reply.size() > amount ? reply.size() - amount : 0);
                    break;
                case FaultKind::OverLong:
                    reply.insert(reply.end(), amount, 0xA5);
                    break;
                case FaultKind::Slow:
                    delay = std::chrono::milliseconds(amount);
                    break;
            }
        }
        m_active->queueIn(kBulkIn, std::move(reply), delay);
    };

    while (!f.bootInput.empty()) {
        const size_t need = commandLength(f.bootInput);
        if (need == 0 || (need != SIZE_MAX && f.bootInput.size() < need)) return;

        CommandRecord record;
        record.at = std::chrono::steady_clock::now();
        if (need == SIZE_MAX) {
            record.problem = "command";
            record.data = f.bootInput;
            f.bootInput.clear();
            answer(record, kUnknown, nullptr);
            appendLog(std::move(record));
            return;
        }
        const std::vector<uint8_t> command(f.bootInput.begin(), f.bootInput.begin() + static_cast<std::ptrdiff_t>(need));
        f.bootInput.erase(f.bootInput.begin(), f.bootInput.begin() + static_cast<std::ptrdiff_t>(need));
        record.command = command[0];
        record.data.assign(command.begin() + 1, command.end());

        Fault fault;
        const bool faulty = takeFault(record.command, &fault);
        if (faulty) record.fault = fault.text();
        if (faulty && fault.kind == FaultKind::Unplug) {
            m_active->unplugLater();
            appendLog(std::move(record));
            return;
        }
        const Fault *applied = faulty ? &fault : nullptr;

        uint16_t result = kDone;
        const FirmwareConfig &config = m_config.firmware;
        if (takeRefusal(command[0], -1, &result)) {
            // as the test asked
        } else if (command[0] == kOpen) {
            f.bootOpened = true;
        } else if (command[0] == kErase) {
            const uint32_t address = le32(&command[1]);
            const uint32_t size = le32(&command[5]);
            if (!f.bootOpened || address != config.flashBase || size == 0 || size > config.flashSize ||
                !zeroFrom(command, 9, 12)) {
                result = kRefused;
            } else {
                f.flashErased = true;
                f.received.clear();
                f.writes.clear();
            }
        } else if (command[0] == kWrite) {
            const uint32_t address = le32(&command[1]);
            const size_t count = need - kWriteHeader;
            const size_t offset = address - config.flashBase;
            if (!f.flashErased || command[5] != kWriteMode || !zeroFrom(command, 8, kWriteHeader) ||
                address < config.flashBase ||
                offset > config.flashSize || count > config.flashSize - offset) {
                result = kRefused;
            } else {
                if (f.received.size() < offset + count) f.received.resize(offset + count, 0xFF);
                std::copy(command.begin() + kWriteHeader, command.end(),
                          f.received.begin() + static_cast<std::ptrdiff_t>(offset));
                f.writes.push_back({address, count});
            }
        } else if (command[0] == kReset && command[1] != kResetMode) {
            result = kRefused;
        } else if (command[0] == kReset) {
            f.resets += 1;
            f.bootOpened = false;
            f.flashErased = false;
            if (!f.received.empty()) {
                f.erased = false;
                adoptReceivedLabel();
            }
            reenumerateAs(f.received.empty() ? ModuleMode::BootLoader : ModuleMode::Application);
        }
        answer(record, result, applied);
        appendLog(std::move(record));
    }
}

}  // namespace bvemu
