// The e-wallet behind a FakeHidDevice (install it as the device's handler).
//
// It keeps a channel byte (0xD0 at first; flipChannel() switches 0xD0 and
// 0xC0) and answers a request on any other channel with a single report on
// channel 0xBF (no trailing report). Once it holds a key (32-byte key, 16-byte IV and the channel byte the
// key goes with) it also takes requests on the key's channel, deciphers their
// bodies with AES-256-CBC and checks the block (16-bit length, data, F bytes of
// value F up to a whole block); a body that is no such block is taken as a
// plain command and answered plain, as the device does for its little-endian
// commands. Enciphered requests get enciphered answers. Requests on its own
// channel stay plain, keyed or not (the key agreement's commands).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "emulator/hid/FakeHidDevice.h"

namespace bvemu {

class EWalletModel {
public:
    static constexpr uint8_t kRejectChannel = 0xBF;

    // Gets a request's plain body, returns the plain reply body.
    using Handler = std::function<Bytes(const Bytes &plain)>;

    struct Seen {
        uint8_t channel = 0;
        Bytes body;  // as it came
        Bytes plain;
        bool enciphered = false;
        bool rejected = false;
    };

    explicit EWalletModel(Handler handler) : m_handler(std::move(handler)) {}

    void flipChannel();
    uint8_t channel() const;
    // Every request is refused with a 0xBF report.
    void rejectAlways(bool on);
    void setKey(const Bytes &key, const Bytes &iv, uint8_t keyChannel);
    void clearKey();
    // Trailing report after each reply (default on).
    void setTrailer(bool on);

    // The handler for FakeHidDevice::setHandler.
    FakeHidDevice::Handler asHandler();
    FakeHidDevice::Reply handle(const FakeHidDevice::Request &request);

    std::vector<Seen> seen() const;

    // The framing's plain block around data, and back (false: no such block).
    static Bytes seal(const Bytes &data);
    static bool open(const Bytes &block, Bytes *data);

private:
    Handler m_handler;
    mutable std::mutex m_mutex;
    uint8_t m_channel = 0xD0;
    bool m_rejectAlways = false;
    bool m_keyed = false;
    Bytes m_key;
    Bytes m_iv;
    uint8_t m_keyChannel = 0;
    bool m_trailer = true;
    std::vector<Seen> m_seen;
};

}  // namespace bvemu
