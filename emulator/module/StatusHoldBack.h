// Hold-back mode of an emulated module: the status command 0xF1 is answered
// only when the test says so, as the threaded-polling modules do (they answer
// a status request when something has happened, not at once).
//
//   0xF1  held: no answer until answer() or step(); an answer scripted before
//         the request arrives is sent at once
//   0xF2  the held request answers 0xE3 (cancelled) and the running operation
//         ends; with no request held the operation is cancelled as usual and
//         the next 0xF1 answers 0xE3. 0xF2 itself is not answered (the host
//         writes the abort without reading a reply), unless the test asks for
//         answerIdleAborts: then an abort that finds no request held is
//         answered (status 0x00), as a module does whose host has stopped
//         reading.
//
// The same mode for a module on USB (held answers queued on its bulk IN
// endpoint as frames) and on a serial line (held answers delivered on the
// line as module packets). Held answers go out plain (the hold-back mode does
// not speak the keyed channel). The object installs its handlers on the
// module when it is made; they keep what they need, so it may go before the
// module does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace bvemu {

struct CommandContext;
class FingerModule;
class SerialLine;
class SerialModule;

class StatusHoldBack {
public:
    explicit StatusHoldBack(FingerModule &module);
    StatusHoldBack(SerialModule &module, SerialLine &line);
    ~StatusHoldBack();

    // The held status request (or the next one) answers this status and data.
    void answer(uint8_t status, std::vector<uint8_t> data = {});
    // The held status request (or the next one) answers what the module's own
    // status command answers: one step of the finger script.
    void step();
    // An abort that finds no status request held is answered (status 0x00).
    void answerIdleAborts(bool on);
    // Status requests waiting for an answer.
    size_t held() const;
    // Waits until at least `count` requests are held; true within the timeout.
    bool waitHeld(std::chrono::milliseconds timeout, size_t count = 1) const;

    StatusHoldBack(const StatusHoldBack &) = delete;
    StatusHoldBack &operator=(const StatusHoldBack &) = delete;

    struct Shared;

private:
    void release(bool step, uint8_t status, std::vector<uint8_t> data);

    // Runs a function on the module's state and its host, under the module's lock.
    std::function<void(const std::function<void(CommandContext &)> &)> m_withContext;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace bvemu
