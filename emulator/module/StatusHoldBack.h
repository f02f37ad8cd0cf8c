// Hold-back mode of an emulated module: the status command 0xF1 is answered
// only when the test says so, as the threaded-polling modules do (they answer
// a status request when something has happened, not at once).
//
//   0xF1  held: no answer until answer() or step(); an answer scripted before
//         the request arrives is sent at once
//   0xF2  the held request answers 0xE3 (cancelled) and the running operation
//         ends; with no request held the operation is cancelled as usual and
//         the next 0xF1 answers 0xE3. 0xF2 itself is never answered: the
//         host writes the abort without reading a reply.
//
// Held answers go out plain (the hold-back mode does not speak the keyed
// channel). The object installs its handlers on the module when it is made;
// they keep what they need, so it may go before the module does.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace bvemu {

class FingerModule;

class StatusHoldBack {
public:
    explicit StatusHoldBack(FingerModule &module);
    ~StatusHoldBack();

    // The held status request (or the next one) answers this status and data.
    void answer(uint8_t status, std::vector<uint8_t> data = {});
    // The held status request (or the next one) answers what the module's own
    // status command answers: one step of the finger script.
    void step();
    // Status requests waiting for an answer.
    size_t held() const;
    // Waits until at least `count` requests are held; true within the timeout.
    bool waitHeld(std::chrono::milliseconds timeout, size_t count = 1) const;

    StatusHoldBack(const StatusHoldBack &) = delete;
    StatusHoldBack &operator=(const StatusHoldBack &) = delete;

    struct Shared;

private:
    void release(bool step, uint8_t status, std::vector<uint8_t> data);

    FingerModule &m_module;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace bvemu
