// The fingerprint set of the SKF keys (CLA 80, P2 00):
//
//   7F  the user identifier (32 bytes)
//   F1  start enrolment (case 2; selector form case 3: selector, sub-selector)
//   F2  start verification (case 2; selector forms: selector [, sub-selector])
//   F3  delete: P1 0 every finger, P1 n the finger of index n - 1 (6A88
//       when there is none); selector form case 3: selector
//   F4  abort: the next state poll answers E3 and ends the operation
//   F5  P1 0: the operation's state byte; P1 1: the matched finger indexes
//   F6  P1 80: the enrolled finger indexes (selector form case 3: selector,
//       sub-selector)
//
// Each state poll takes the next step of the finger script: its state byte,
// as data (9000) or as the status word 6Fxx. No step queued: E0 (waiting);
// no operation running: 03. A final success (E1, D1, F1, and F8 for a
// verification) enrolls a new finger at the lowest free index, or reports
// the step's matched indexes (none given: the first enrolled finger); a final
// failure (E2, E3, E9, EA, F2, F3, F6, F7, 03, 05, 08, 09) ends the operation.
// The data of every selector form is kept in state.finger.selectors.
//
// F1 to F4 and F6 also carry token commands, all of them case 4: a case 4
// command goes to the handler installed before this family.
#include <algorithm>
#include <set>

#include "emulator/token/TokenCommandSupport.h"

namespace bvemu {
namespace token {

namespace {

constexpr size_t kUserIdSize = 32;
constexpr uint8_t kStateWaiting = 0xE0;
constexpr uint8_t kStateCancelled = 0xE3;
constexpr uint8_t kStateNoOperation = 0x03;
constexpr uint8_t kStateStorageError = 0xE9;
constexpr uint8_t kStateVerifiedWithoutAuth = 0xF8;
constexpr uint8_t kListP1 = 0x80;
constexpr uint16_t kStateStatusWord = 0x6F00;

const std::set<uint8_t> kSuccess = {0xE1, 0xD1, 0xF1};
const std::set<uint8_t> kFailure = {0xE2, 0xE3, 0xE9, 0xEA, 0xF2, 0xF3, 0xF6, 0xF7, 0x03, 0x05, 0x08, 0x09};

using Operation = FingerState::Operation;

Response userId(TokenState &state, const CommandApdu &) {
    Bytes id(state.settings.fingerUserId.begin(), state.settings.fingerUserId.end());
    id.resize(kUserIdSize, 0);
    return Response::ok(id);
}

void keepSelector(FingerState &finger, const CommandApdu &apdu) {
    if (apdu.form == 3) finger.selectors.push_back(apdu.data);
}

Response start(TokenState &state, const CommandApdu &apdu, Operation operation) {
    FingerState &finger = state.finger;
    keepSelector(finger, apdu);
    if (operation == Operation::Enroll && finger.enrolled.size() >= state.settings.fingerCapacity)
        return Response::fail(sw::kNoSpace);
    finger.operation = operation;
    finger.abortPending = false;
    if (operation == Operation::Verify) finger.matched.clear();
    return Response::ok();
}

Response erase(TokenState &state, const CommandApdu &apdu) {
    FingerState &finger = state.finger;
    keepSelector(finger, apdu);
    if (apdu.p1 == 0) {
        finger.enrolled.clear();
        return Response::ok();
    }
    const auto found = std::find(finger.enrolled.begin(), finger.enrolled.end(), static_cast<uint8_t>(apdu.p1 - 1));
    if (found == finger.enrolled.end()) return Response::fail(sw::kDataNotFound);
    finger.enrolled.erase(found);
    return Response::ok();
}

Response abortOperation(TokenState &state, const CommandApdu &) {
    if (state.finger.operation != Operation::None) state.finger.abortPending = true;
    return Response::ok();
}

// The outcome of a final success of the running operation.
uint8_t finish(TokenState &state, const FingerStep &step) {
    FingerState &finger = state.finger;
    if (finger.operation == Operation::Enroll) {
        for (size_t index = 0; index < state.settings.fingerCapacity; ++index) {
            const uint8_t candidate = static_cast<uint8_t>(index);
            if (std::find(finger.enrolled.begin(), finger.enrolled.end(), candidate) == finger.enrolled.end()) {
                finger.enrolled.push_back(candidate);
                return step.state;
            }
        }
        return kStateStorageError;
    }
    finger.matched = step.matched;
    if (finger.matched.empty() && !finger.enrolled.empty()) finger.matched.push_back(finger.enrolled.front());
    return step.state;
}

Response poll(TokenState &state, const CommandApdu &apdu) {
    FingerState &finger = state.finger;
    if (apdu.p1 == 1) return Response::ok(finger.matched);
    if (apdu.p1 != 0) return Response::fail(sw::kWrongP1P2);
    FingerStep step;
    if (finger.operation == Operation::None) {
        step.state = kStateNoOperation;
    } else if (finger.abortPending) {
        step.state = kStateCancelled;
        finger.operation = Operation::None;
        finger.abortPending = false;
    } else if (finger.script.empty()) {
        step.state = kStateWaiting;
    } else {
        step = finger.script.front();
        finger.script.pop_front();
        const bool verifying = finger.operation == Operation::Verify;
        if (kSuccess.count(step.state) != 0 || (verifying && step.state == kStateVerifiedWithoutAuth)) {
            step.state = finish(state, step);
            finger.operation = Operation::None;
        } else if (kFailure.count(step.state) != 0) {
            finger.operation = Operation::None;
        }
    }
    if (step.asStatusWord) return Response::fail(static_cast<uint16_t>(kStateStatusWord | step.state));
    return Response::ok({step.state});
}

Response list(TokenState &state, const CommandApdu &apdu) {
    keepSelector(state.finger, apdu);
    return Response::ok(state.finger.enrolled);
}

// Gives the fingerprint command the APDUs of its forms, the token command
// installed before it the others.
void share(TokenCommands &commands, uint8_t ins, TokenHandler finger, bool (*isFinger)(const CommandApdu &)) {
    const auto found = commands.find(ins);
    TokenHandler token = found == commands.end() ? TokenHandler() : found->second;
    commands[ins] = [finger, token, isFinger](TokenState &state, const CommandApdu &apdu) {
        if (isFinger(apdu)) return finger(state, apdu);
        return token ? token(state, apdu) : Response::fail(sw::kUnknownIns);
    };
}

bool plainOrSelector(const CommandApdu &apdu, size_t a, size_t b) {
    return apdu.form == 2 || (apdu.form == 3 && (apdu.data.size() == a || apdu.data.size() == b));
}

}  // namespace

void installFingerCommands(TokenCommands &commands) {
    using S = TokenState;
    using A = CommandApdu;
    commands[0x7F] = userId;
    commands[0xF5] = poll;
    share(commands, 0xF1, [](S &s, const A &a) { return start(s, a, Operation::Enroll); },
          [](const A &a) { return plainOrSelector(a, 3, 3); });
    share(commands, 0xF2, [](S &s, const A &a) { return start(s, a, Operation::Verify); },
          [](const A &a) { return plainOrSelector(a, 2, 3); });
    share(commands, 0xF3, erase, [](const A &a) { return plainOrSelector(a, 2, 2); });
    share(commands, 0xF4, abortOperation, [](const A &a) { return a.form == 2; });
    share(commands, 0xF6, list, [](const A &a) { return a.p1 == kListP1 && plainOrSelector(a, 3, 3); });
}

}  // namespace token
}  // namespace bvemu
