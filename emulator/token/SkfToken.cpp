/*
 * Runs one command APDU at a time under a mutex. exchange parses the APDU, lets a queued fault
 * answer or alter it, checks CLA and header, and dispatches by INS to the handler map filled by
 * the command families, all working on the shared TokenState. Every exchange, echoed or faulted,
 * goes into the transcript. The helpers build PIN states and applications from the settings and
 * apply reply-changing faults to a finished response.
 */
#include "emulator/token/SkfToken.h"

#include <algorithm>

namespace bvemu {
namespace token {

namespace {

constexpr uint8_t kCla = 0x80;
constexpr uint8_t kClaSecure = 0x84;
constexpr uint8_t kInsChallenge = 0x50;
// CLA 84 marks a command MAC: PIN change and unlock always carry one, the
// device key change carries one or (CLA 80) none.
bool classFits(uint8_t cla, uint8_t ins) {
    if (ins == 0x16 || ins == 0x1A) return cla == kClaSecure;
    if (ins == 0x12) return cla == kCla || cla == kClaSecure;
    return cla == kCla;
}

bool allZero(const Bytes &bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// An empty or all-zero PIN takes the settings' text default, and 0 tries takes the default count.
// A given PIN of 1234 becomes its four bytes plus twelve zero bytes, and the tries start full.
PinState makePin(const Bytes &given, const std::string &fallback, uint32_t tries, uint32_t defaultTries) {
    PinState pin;
    const bool useDefault = given.empty() || allZero(given);
    pinBlock(useDefault ? Bytes(fallback.begin(), fallback.end()) : given, &pin.block);
    pin.maxTries = tries != 0 ? tries : defaultTries;
    pin.triesLeft = pin.maxTries;
    pin.isDefault = useDefault;
    return pin;
}

void applyReplyFault(const TokenFault &fault, Response &response) {
    Bytes &data = response.data;
    switch (fault.kind) {
        case TokenFaultKind::Truncate:
            // Only the data shrink, never below empty: 10 bytes with amount 3 leave 7, and with
            // amount 12 leave none. The status word is appended later by bytes().
            data.resize(data.size() > fault.amount ? data.size() - fault.amount : 0);
            break;
        case TokenFaultKind::OverLong:
            data.insert(data.end(), fault.amount, 0xA5);
            break;
        case TokenFaultKind::InnerLength: {
            // Any width other than 2 counts as 4, and a field reaching past the data leaves them
            // unchanged. For width 4 at offset 0, 00 00 00 10 with amount 1 becomes 00 00 00 11; a
            // width-2 field keeps only the low 16 bits of the sum.
            const size_t width = fault.width == 2 ? 2 : 4;
            if (fault.offset + width > data.size()) break;
            uint32_t value = width == 2 ? be16(&data[fault.offset]) : be32(&data[fault.offset]);
            value += static_cast<uint32_t>(fault.amount);
            for (size_t i = 0; i < width; ++i)
                data[fault.offset + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
            break;
        }
        // These kinds act in exchange, not on the data here.
        case TokenFaultKind::Status:
        case TokenFaultKind::Silent:
        case TokenFaultKind::Answer:
            break;
    }
}

}  // namespace

// ---- state ------------------------------------------------------------------------

uint32_t ContainerKey::bits() const {
    // ECC keys always report 256 bits, RSA keys report their own size, and an empty slot reports
    // 0.
    switch (kind) {
        case Kind::Ecc: return 256;
        case Kind::Rsa: return static_cast<uint32_t>(rsa.bits);
        case Kind::None: break;
    }
    return 0;
}

void ContainerKey::clear() {
    wipe(eccPrivate);
    eccPublic.clear();
    rsa.clear();
    kind = Kind::None;
}

bool Application::allows(uint32_t accessRights) const {
    // kAnyone counts only as an exact value. Otherwise a user bit needs the user PIN verified and
    // an admin bit needs the admin PIN verified, and either one suffices.
    if (accessRights == rights::kAnyone) return true;
    return ((accessRights & rights::kUser) != 0 && userVerified) ||
           ((accessRights & rights::kAdmin) != 0 && adminVerified);
}

// Applications are keyed by name, so a lookup by numeric id walks them all; it returns null when
// none has that id.
Application *TokenState::applicationById(uint16_t id) {
    for (auto &entry : applications) {
        if (entry.second.id == id) return &entry.second;
    }
    return nullptr;
}

// Counts file contents and certificates only; keys and names add nothing to this sum.
size_t TokenState::usedSpace() const {
    size_t used = 0;
    for (const auto &app : applications) {
        for (const auto &file : app.second.files) used += file.second.data.size();
        for (const auto &container : app.second.containers) {
            for (const auto &cert : container.second.certificates) used += cert.second.size();
        }
    }
    return used;
}

bool pinBlock(const Bytes &pin, Bytes *block) {
    // A PIN over 16 bytes is refused and the block is left as it was; shorter PINs are zero-padded
    // to 16.
    if (pin.size() > 16) return false;
    Bytes out = pin;
    out.resize(16, 0);
    *block = std::move(out);
    return true;
}

Application makeApplication(TokenState &state, const Bytes &adminPin, uint32_t adminTries, const Bytes &userPin,
                            uint32_t userTries, uint32_t createFileRights) {
    Application app;
    // Ids are never reused, since the counter only grows.
    app.id = state.nextApplicationId++;
    const uint32_t tries = state.settings.defaultPinTries;
    app.admin = makePin(adminPin, state.settings.defaultAdminPin, adminTries, tries);
    app.user = makePin(userPin, state.settings.defaultUserPin, userTries, tries);
    app.createFileRights = createFileRights;
    return app;
}

// ---- faults -----------------------------------------------------------------------

std::string TokenFault::text() const {
    switch (kind) {
        case TokenFaultKind::Status: return "status";
        case TokenFaultKind::Silent: return "silent";
        case TokenFaultKind::Truncate: return "truncate";
        case TokenFaultKind::OverLong: return "over-long";
        case TokenFaultKind::InnerLength: return "inner-length";
        case TokenFaultKind::Answer: return "answer";
    }
    return "";
}

// ---- the token --------------------------------------------------------------------

SkfToken::SkfToken(TokenSettings settings) {
    // installFingerCommands comes last because it wraps the F1 to F4 and F6 handlers that the
    // families before it installed.
    m_state.settings = std::move(settings);
    m_state.deviceKey = m_state.settings.deviceKey;
    m_state.label = m_state.settings.label;
    installDeviceCommands(m_commands);
    installStoreCommands(m_commands);
    installEccCommands(m_commands);
    installCipherCommands(m_commands);
    installRsaCommands(m_commands);
    installFingerCommands(m_commands);
}

SkfToken::~SkfToken() {
    wipe(m_state.deviceKey);
    if (m_state.challenge) wipe(*m_state.challenge);
}

Bytes SkfToken::exchange(const Bytes &command) {
    std::lock_guard<std::mutex> guard(m_mutex);
    TokenExchange record;
    record.command = command;
    CommandApdu apdu;
    if (!CommandApdu::parse(command, &apdu)) {
        // Raw bytes (a pass-through test's stream) come back as they came.
        m_state.challenge.reset();
        record.reply = command;
        m_transcript.push_back(record);
        return command;
    }
    record.ins = apdu.ins;
    TokenFault fault;
    // A fault is consumed as soon as its INS matches, whatever later decides the reply. Status and
    // Answer faults answer even a command with a wrong CLA.
    const bool faulty = takeFault(apdu.ins, &fault);
    if (faulty) record.fault = fault.text();
    Response response;
    if (faulty && fault.kind == TokenFaultKind::Status) {
        response = Response::fail(fault.status);
    } else if (faulty && fault.kind == TokenFaultKind::Answer) {
        response = Response::ok(fault.data);
    } else if (!classFits(apdu.cla, apdu.ins)) {
        response = Response::fail(sw::kWrongCla);
    } else if (const auto refusal = headerRefusal(apdu)) {
        response = Response::fail(*refusal);
    } else {
        const auto handler = m_commands.find(apdu.ins);
        response = handler == m_commands.end() ? Response::fail(sw::kUnknownIns) : handler->second(m_state, apdu);
    }
    // A challenge serves the command right after it, and only that one.
    if (apdu.ins != kInsChallenge || !response.isOk()) m_state.challenge.reset();
    if (faulty) applyReplyFault(fault, response);
    record.status = response.status;
    // A Silent fault keeps the status in the record but leaves the reply empty, and exchange
    // returns that empty reply.
    if (!(faulty && fault.kind == TokenFaultKind::Silent)) record.reply = response.bytes();
    m_transcript.push_back(record);
    return record.reply;
}

bool SkfToken::takeFault(int ins, TokenFault *fault) {
    // The first fault in insertion order whose INS matches or is -1 wins, so an earlier catch-all
    // shadows later specific faults.
    const auto found = std::find_if(m_faults.begin(), m_faults.end(),
                                    [ins](const TokenFault &f) { return f.ins < 0 || f.ins == ins; });
    if (found == m_faults.end()) return false;
    *fault = *found;
    // A count of 0 keeps the fault until clearFaults.
    if (found->times == 1) {
        m_faults.erase(found);
    } else if (found->times > 1) {
        --found->times;
    }
    return true;
}

void SkfToken::injectFault(const TokenFault &fault) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_faults.push_back(fault);
}

void SkfToken::clearFaults() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_faults.clear();
}

std::vector<TokenExchange> SkfToken::transcript() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_transcript;
}

void SkfToken::clearTranscript() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_transcript.clear();
}

void SkfToken::scriptFinger(const std::vector<FingerStep> &steps) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Steps are appended to the script, which keeps any steps already there.
    m_state.finger.script.insert(m_state.finger.script.end(), steps.begin(), steps.end());
}

void SkfToken::addApplication(const std::string &name, const std::string &adminPin, const std::string &userPin,
                              uint32_t tries) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Both PINs get the same tries and anyone may create files; a name already present is replaced
    // by an application with a new id.
    Application app = makeApplication(m_state, Bytes(adminPin.begin(), adminPin.end()), tries,
                                      Bytes(userPin.begin(), userPin.end()), tries, rights::kAnyone);
    m_state.applications[name] = std::move(app);
}

}  // namespace token
}  // namespace bvemu
