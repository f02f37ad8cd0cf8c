// Time for the emulated serial and SPI devices and, through the test's hook,
// for the transports: it moves only when someone sleeps or waits on it.
#pragma once

#include <atomic>
#include <cstdint>

namespace bvemu {

class FakeClock {
public:
    uint64_t now() const { return m_now.load(); }
    void advance(uint64_t ms) { m_now.fetch_add(ms); }
    // Moves to t when that lies ahead.
    void advanceTo(uint64_t t) {
        uint64_t current = m_now.load();
        while (t > current && !m_now.compare_exchange_weak(current, t)) {
        }
    }
    // A sleep of the code under test: counted, then time moves on.
    void sleep(uint64_t ms) {
        m_sleeps.fetch_add(1);
        advance(ms);
    }
    uint64_t sleeps() const { return m_sleeps.load(); }

private:
    std::atomic<uint64_t> m_now{1000000};  // far from 0, so no wait reaches below it
    std::atomic<uint64_t> m_sleeps{0};
};

}  // namespace bvemu
