/*
 * Turns the text specs a test gives for a module configuration, a finger-script step and a fault
 * into their structs, and writes events and faults back as text. It also builds the state a
 * configured module starts in. Each parse fills a local result and copies it to the caller's
 * object only on success, so a failed parse leaves that object as it was. The fault table below is
 * the one source of fault names and default amounts for parsing, printing and effectiveAmount.
 */
#include "emulator/module/ModuleTypes.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace bvemu {

namespace {

// Getline drops a trailing empty piece and keeps inner ones: "a,,b" gives "a", "" and "b", "a,b,"
// gives "a" and "b", and empty text gives no parts.
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) parts.push_back(part);
    return parts;
}

// Base 0 lets strtoul take hex with 0x, octal with a leading 0 and decimal otherwise, so "010"
// reads as 8. A leading '-' is refused because strtoul would accept it and negate the result.
// Trailing characters, overflow and anything above maximum are refused too.
bool parseNumber(const std::string &text, unsigned long maximum, unsigned long *value) {
    if (text.empty()) return false;
    char *end = nullptr;
    // strtoul sets errno only on failure, so a stale value from an earlier call would otherwise
    // reject a good number.
    errno = 0;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || parsed > maximum || text[0] == '-') return false;
    *value = parsed;
    return true;
}

// Reads two hex digits per byte by prefixing each pair with 0x for parseNumber: "04010010" gives
// 04 01 00 10. Odd length fails; empty text succeeds with no bytes.
bool parseHexBytes(const std::string &text, std::vector<uint8_t> *bytes) {
    if (text.size() % 2 != 0) return false;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned long value = 0;
        if (!parseNumber("0x" + text.substr(i, 2), 0xFF, &value)) return false;
        out.push_back(static_cast<uint8_t>(value));
    }
    *bytes = std::move(out);
    return true;
}

struct FaultName {
    FaultKind kind;
    const char *name;
    unsigned defaultAmount;
};

// defaultAmount is what effectiveAmount uses when a fault's amount is 0. The third entry must stay
// no-reply, because faultName falls back to it.
constexpr FaultName kFaultNames[] = {
    {FaultKind::Stall, "stall", 0},
    {FaultKind::Unplug, "unplug", 0},
    {FaultKind::NoReply, "no-reply", 0},
    {FaultKind::CorruptCrc, "corrupt-crc", 0},
    {FaultKind::WrongHeader, "wrong-header", 0},
    {FaultKind::Truncate, "truncate", 3},
    {FaultKind::OverLong, "over-long", 16},
    {FaultKind::Slow, "slow", 1000},
};

const FaultName &faultName(FaultKind kind) {
    for (const auto &entry : kFaultNames) {
        if (entry.kind == kind) return entry;
    }
    return kFaultNames[2];
}

}  // namespace

// Items are comma-separated key=value pairs split at the first '='. Empty items are skipped, a
// repeated key keeps its last value, and keys left out keep the ModuleConfig defaults. Only vid
// and pid are required, and that is checked after every item has parsed.
bool ModuleConfig::parse(const std::string &spec, ModuleConfig *config, std::string *error) {
    ModuleConfig result;
    bool haveVendor = false;
    bool haveProduct = false;
    auto fail = [error](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    for (const auto &item : split(spec, ',')) {
        if (item.empty()) continue;
        const size_t equals = item.find('=');
        if (equals == std::string::npos) return fail("no value in '" + item + "'");
        const std::string key = item.substr(0, equals);
        const std::string value = item.substr(equals + 1);
        unsigned long number = 0;
        if (key == "name") {
            if (value.empty()) return fail("empty name");
            result.name = value;
        } else if (key == "vid" || key == "pid") {
            if (!parseNumber(value, 0xFFFF, &number)) return fail("bad " + key + " '" + value + "'");
            (key == "vid" ? result.vendorId : result.productId) = static_cast<uint16_t>(number);
            (key == "vid" ? haveVendor : haveProduct) = true;
        } else if (key == "iface" || key == "capacity" || key == "first" || key == "presses") {
            // The four byte-sized keys share one range check, 0 to 255; capacity 0 and presses 0
            // pass here.
            if (!parseNumber(value, 0xFF, &number)) return fail("bad " + key + " '" + value + "'");
            const auto byte = static_cast<uint8_t>(number);
            if (key == "iface") result.interfaceNumber = byte;
            if (key == "capacity") result.capacity = byte;
            if (key == "first") result.firstIndex = byte;
            if (key == "presses") result.enrollPresses = byte;
        } else if (key == "sensor") {
            if (!parseNumber(value, 0xFFFF, &number)) return fail("bad sensor '" + value + "'");
            result.sensorId = static_cast<uint16_t>(number);
        } else if (key == "interrupt") {
            if (value != "0" && value != "1") return fail("interrupt is 0 or 1");
            result.interruptEndpoint = value == "1";
        } else if (key == "table") {
            if (value != "0" && value != "1") return fail("table is 0 or 1");
            result.recordTable = value == "1";
        } else if (key == "fwid") {
            std::vector<uint8_t> bytes;
            if (!parseHexBytes(value, &bytes) || bytes.size() != 4) return fail("fwid is 4 bytes in hex");
            std::copy(bytes.begin(), bytes.end(), result.firmwareId.begin());
        } else if (key == "serial" || key == "chipid") {
            std::vector<uint8_t> bytes;
            // An empty value gives an empty vector, which startingState then replaces with a
            // name-derived id.
            if (!parseHexBytes(value, &bytes) || bytes.size() > 32) return fail(key + " is up to 32 bytes in hex");
            (key == "serial" ? result.serialNumber : result.chipId) = bytes;
        } else if (key == "version") {
            result.version = value;
        } else if (key == "mode") {
            if (value == "application")
                result.mode = ModuleMode::Application;
            else if (value == "loader")
                result.mode = ModuleMode::Loader;
            else if (value == "boot-loader")
                result.mode = ModuleMode::BootLoader;
            else
                return fail("mode is application, loader or boot-loader");
        } else if (key == "edition") {
            if (value == "match-on-chip")
                result.edition = ModuleEdition::MatchOnChip;
            else if (value == "image")
                result.edition = ModuleEdition::Image;
            else if (value == "secure-sensor")
                result.edition = ModuleEdition::SecureSensor;
            else
                return fail("edition is match-on-chip, image or secure-sensor");
        } else {
            return fail("unknown key '" + key + "'");
        }
    }
    if (!haveVendor || !haveProduct) return fail("vid and pid are required");
    *config = std::move(result);
    return true;
}

bool FingerEvent::parse(const std::string &text, FingerEvent *event) {
    FingerEvent result;
    // The label follows "good:" and must be non-empty; it may itself contain ':'. Anything
    // unmatched returns false and leaves *event alone.
    if (text.rfind("good:", 0) == 0 && text.size() > 5) {
        result.kind = FingerEventKind::GoodPress;
        result.finger = text.substr(5);
    } else if (text == "bad-image") {
        result.kind = FingerEventKind::BadImage;
    } else if (text == "lifted") {
        result.kind = FingerEventKind::Lifted;
    } else if (text == "none") {
        result.kind = FingerEventKind::NoFinger;
    } else if (text == "timeout") {
        result.kind = FingerEventKind::Timeout;
    } else if (text == "redundant") {
        result.kind = FingerEventKind::Redundant;
    } else if (text == "partial") {
        result.kind = FingerEventKind::Partial;
    } else {
        return false;
    }
    *event = std::move(result);
    return true;
}

// The inverse of parse: for a good press with a non-empty label, parse(text()) gives the same
// event back.
std::string FingerEvent::text() const {
    switch (kind) {
        case FingerEventKind::GoodPress: return "good:" + finger;
        case FingerEventKind::BadImage: return "bad-image";
        case FingerEventKind::Lifted: return "lifted";
        case FingerEventKind::NoFinger: return "none";
        case FingerEventKind::Timeout: return "timeout";
        case FingerEventKind::Redundant: return "redundant";
        case FingerEventKind::Partial: return "partial";
    }
    return "none";
}

bool Fault::parse(const std::string &text, Fault *fault, std::string *error) {
    auto fail = [error](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    // The first piece is the kind and the rest are key=value options, e.g.
    // "slow:amount=250:command=0x31". Empty text splits into no pieces.
    const std::vector<std::string> parts = split(text, ':');
    if (parts.empty()) return fail("empty fault");
    Fault result;
    bool known = false;
    for (const auto &entry : kFaultNames) {
        if (parts[0] == entry.name) {
            result.kind = entry.kind;
            known = true;
        }
    }
    if (!known) return fail("unknown fault '" + parts[0] + "'");
    for (size_t i = 1; i < parts.size(); ++i) {
        const size_t equals = parts[i].find('=');
        if (equals == std::string::npos) return fail("no value in '" + parts[i] + "'");
        const std::string key = parts[i].substr(0, equals);
        unsigned long number = 0;
        // times and amount range up to 10,000,000, and command and status up to one byte. A
        // repeated option keeps its last value.
        if (key == "times" || key == "amount") {
            if (!parseNumber(parts[i].substr(equals + 1), 10000000, &number)) return fail("bad " + key);
            (key == "times" ? result.times : result.amount) = static_cast<unsigned>(number);
        } else if (key == "command" || key == "status") {
            if (!parseNumber(parts[i].substr(equals + 1), 0xFF, &number)) return fail("bad " + key);
            (key == "command" ? result.command : result.status) = static_cast<int>(number);
        } else {
            return fail("unknown fault option '" + key + "'");
        }
    }
    *fault = result;
    return true;
}

std::string Fault::text() const {
    std::ostringstream out;
    // The amount written is the effective one, so a default truncate prints
    // "truncate:times=1:amount=3". std::hex stays set after command, so status is hex too, while
    // times and amount come first and stay decimal.
    out << faultName(kind).name << ":times=" << times << ":amount=" << effectiveAmount();
    if (command >= 0) out << ":command=0x" << std::hex << command;
    if (status >= 0) out << ":status=0x" << std::hex << status;
    return out.str();
}

// An amount of 0 means the kind's table default: slow gives 1000 ms, over-long 16 bytes, stall 0.
unsigned Fault::effectiveAmount() const { return amount ? amount : faultName(kind).defaultAmount; }

namespace {

// Gives the text's bytes, zero-filled or cut to size: name "A" gives "SN-A" then 28 zero bytes in
// a 32-byte serial.
std::vector<uint8_t> padded(const std::string &text, size_t size) {
    std::vector<uint8_t> out(text.begin(), text.end());
    out.resize(size, 0);
    return out;
}

}  // namespace

// Copies the configured fields; the LED, records, channel key and finger script keep ModuleState's
// defaults. The default chip id is 16 bytes and the default serial 32.
ModuleState startingState(const ModuleConfig &config) {
    ModuleState state;
    state.firmwareId = config.firmwareId;
    state.capacity = config.capacity;
    state.firstIndex = config.firstIndex;
    state.serialNumber = config.serialNumber.empty() ? padded("SN-" + config.name, 32) : config.serialNumber;
    state.chipId = config.chipId.empty() ? padded("CID-" + config.name, 16) : config.chipId;
    state.version = config.version;
    state.enrollPresses = config.enrollPresses;
    state.sensorId = config.sensorId;
    state.mode = config.mode;
    state.recordTableSupported = config.recordTable;
    return state;
}

}  // namespace bvemu
