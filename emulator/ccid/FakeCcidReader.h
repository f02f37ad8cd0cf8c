// An emulated CCID reader with a card behind it, reachable through the DeviceIo
// registry under a user device type the test chooses.
//
// One exchange takes one command APDU and returns the card's whole answer,
// status word last; a reset fills the answer-to-reset when a buffer is given.
// An exchange of control kind 6 (warm) or 7 (cold) is a reset of the card in
// the slot: it takes no command and answers the answer-to-reset (only its
// length without an answer buffer).
// The answers come from a script (queued answers, used first, in order) or
// else from a handler; T0Card is a handler that speaks T=0 with 6Cxx and 61xx.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace bvemu {

using Bytes = std::vector<uint8_t>;

class FakeCcidReader {
public:
    using Handler = std::function<Bytes(const Bytes &command)>;

    FakeCcidReader() = default;
    explicit FakeCcidReader(Handler handler) : m_handler(std::move(handler)) {}

    void setHandler(Handler handler);
    void pushAnswer(const Bytes &answer);
    void setAtr(const Bytes &atr);
    // The next exchange fails with this DeviceIo code (0: none).
    void failNext(uint32_t code);

    uint32_t exchange(const _deviceContext *context, const uint8_t *command, size_t n, uint8_t *answer,
                      size_t *answerLength);
    uint32_t reset(void *context, uint8_t *atr, size_t *atrLength);

    std::vector<Bytes> commands() const;
    std::vector<uint32_t> modes() const;  // transfer mode of each exchange's context
    std::vector<uint32_t> kinds() const;  // control kind of each exchange, resets included
    size_t resets() const;
    std::vector<void *> resetContexts() const;

private:
    mutable std::mutex m_mutex;
    Handler m_handler;
    std::deque<Bytes> m_script;
    Bytes m_atr{0x3B, 0x00};
    uint32_t m_failNext = 0;
    std::vector<Bytes> m_commands;
    std::vector<uint32_t> m_modes;
    std::vector<uint32_t> m_kinds;
    std::vector<void *> m_resetContexts;
};

// A T=0 card holding one response (data and final status word) per command.
//  - expectedLe set: a case-2 command whose Le differs is answered 6C Le.
//  - chunk > 0: the response waits behind 61 xx (xx at most chunk) and is
//    handed out by GET RESPONSE 00 C0 00 00 xx, which must ask exactly the
//    count offered (else 67 00) with P1 P2 00 00 (else 6A 86); the last
//    piece ends with the status word.
//  - endless: every GET RESPONSE is answered with data and 61 xx again.
struct T0Card {
    Bytes data;
    uint16_t sw = 0x9000;
    int expectedLe = -1;
    size_t chunk = 0;
    bool endless = false;

    // The handler for FakeCcidReader (keeps its own position in the response).
    FakeCcidReader::Handler handler();
};

uint32_t registerCcidDeviceType(int deviceType);
void attachCcidReader(const std::string &name, FakeCcidReader *reader);
void detachCcidReader(const std::string &name);

}  // namespace bvemu
