// What an emulated fingerprint module is made of: its configuration, its
// state, the finger script, the faults a test can ask for, and the log of the
// commands it received.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "emulator/module/FirmwareTypes.h"
#include "emulator/module/ImageTypes.h"

namespace bvemu {

// Status bytes the module answers with.
namespace status {
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kStateInvalid = 0xFA;
constexpr uint8_t kBadCommand = 0xFC;
constexpr uint8_t kCrcError = 0xFF;
}  // namespace status

// Application: module packets. Loader: the USB loader's APDUs (a module packet
// is answered with status 0xFA). BootLoader: the sensor vendor's boot loader,
// raw commands under its own USB ids.
enum class ModuleMode { Application, Loader, BootLoader };

// A module's identity and starting state. The USB ids come from the test's
// own configuration.
struct ModuleConfig {
    std::string name = "module";
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t interfaceNumber = 0;
    bool interruptEndpoint = true;

    std::array<uint8_t, 4> firmwareId = {0x04, 0x01, 0x00, 0x10};  // as the module reports it
    uint8_t capacity = 50;
    uint8_t firstIndex = 0;
    std::vector<uint8_t> serialNumber;  // 32 bytes; made from the name when empty
    std::vector<uint8_t> chipId;        // made from the name when empty
    std::string version = "EMU-FP 1.0.16";
    uint8_t enrollPresses = 6;
    uint16_t sensorId = 0x0730;  // answered to 0xA7
    ModuleMode mode = ModuleMode::Application;
    bool recordTable = true;  // false: the module has no finger record table
    ModuleEdition edition = ModuleEdition::MatchOnChip;
    FirmwareConfig firmware;

    // "name=A,vid=0x1234,pid=0x8050,iface=0,interrupt=1,capacity=50,first=1,
    // fwid=04010010,version=TEXT,presses=6,sensor=0x0730,mode=loader,table=0,edition=image" (mode:
    // application, loader or boot-loader; edition: match-on-chip, image or secure-sensor): keys in any order,
    // every key optional but vid and pid. False, with the reason, on a bad spec.
    static bool parse(const std::string &spec, ModuleConfig *config, std::string *error);
};

// One step of the finger script the capture commands consume. Lifted is the
// module asking for the finger to be lifted; Redundant a press too like the
// last one; Partial a finger that covers only part of the sensor.
enum class FingerEventKind { GoodPress, BadImage, Lifted, NoFinger, Timeout, Redundant, Partial };

struct FingerEvent {
    FingerEventKind kind = FingerEventKind::GoodPress;
    std::string finger;  // the finger's label, for a good press

    // "good:LABEL", "bad-image", "lifted", "none", "timeout", "redundant", "partial".
    static bool parse(const std::string &text, FingerEvent *event);
    std::string text() const;
};

enum class FaultKind {
    Stall,        // the reply's IN transfer ends with a stall; no reply
    Unplug,       // the module drops off the bus instead of answering
    NoReply,      // the command is taken and never answered
    CorruptCrc,   // the reply's CRC is wrong
    WrongHeader,  // the reply frame starts with "BRVL" 0xC1
    Truncate,     // the reply loses its last `amount` bytes (3)
    OverLong,     // `amount` bytes (16) of 0xA5 follow the reply
    Slow,         // the reply comes `amount` ms (1000) late
};

struct Fault {
    FaultKind kind = FaultKind::NoReply;
    unsigned times = 1;   // commands it applies to; 0 = until cleared
    unsigned amount = 0;  // bytes or milliseconds; 0 = the kind's default
    int command = -1;     // only this command byte; -1 = any command
    int status = -1;      // only a reply with this status byte, the command carried out; -1 = any

    // "KIND[:times=N][:amount=N][:command=0xNN][:status=0xNN]" with KIND one of
    // stall, unplug, no-reply, corrupt-crc, wrong-header, truncate, over-long, slow.
    static bool parse(const std::string &text, Fault *fault, std::string *error);
    std::string text() const;
    unsigned effectiveAmount() const;
};

// One command as the module received it.
struct CommandRecord {
    std::chrono::steady_clock::time_point at;
    int command = -1;  // -1: the frame or packet could not be read
    std::vector<uint8_t> data;
    bool enciphered = false;
    int status = -1;      // the status byte answered; -1 when nothing was sent
    std::string fault;    // the fault applied, empty when none
    std::string problem;  // why the request was not understood ("crc", ...)
};

// The enrolment or verification the module is carrying out, driven by the
// finger script through the status command.
enum class FingerTask { Idle, Enrolling, Verifying, Cancelled };

struct FingerOperation {
    FingerTask task = FingerTask::Idle;
    uint32_t index = 0;          // enrolment: where the template goes
    unsigned pressesNeeded = 0;  // enrolment: good presses the template takes
    unsigned pressesTaken = 0;
    std::string finger;          // enrolment: the label of the first good press
    bool everyFinger = false;    // verification: match against every enrolled finger
    std::vector<uint32_t> candidates;  // verification: the indexes to match against
};

// The state a real module keeps. Changed only under the module's lock.
struct ModuleState {
    std::array<uint8_t, 4> firmwareId{};
    uint8_t capacity = 0;
    uint8_t firstIndex = 0;
    std::vector<uint8_t> serialNumber;
    std::vector<uint8_t> chipId;
    std::string version;
    uint8_t enrollPresses = 0;
    uint16_t sensorId = 0;
    ModuleMode mode = ModuleMode::Application;
    bool ledOn = false;
    std::map<uint32_t, std::string> records;  // record index -> finger label
    std::vector<uint8_t> channelKey;          // empty: the channel is plain
    std::vector<uint8_t> channelIv;
    std::deque<FingerEvent> fingers;          // the finger script, next first
    bool recordTableSupported = true;         // false: 0xA5 and 0xA6 answer 0xFC
    std::vector<uint8_t> recordTable;         // 64 bytes per index (capacity x 64), sized on first use
    std::set<uint32_t> biosRecords;           // the indexes the BIOS list (0x1E) reports
    FingerOperation operation;
    FirmwareState firmware;
    ImageState image;  // the image and secure-sensor editions
};

// The state a module configured so starts with (serial number and chip id
// made from the name when the configuration has none).
ModuleState startingState(const ModuleConfig &config);

}  // namespace bvemu
