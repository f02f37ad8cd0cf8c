// Shared pieces of the disk transport tests: hex fixtures, a fake clock for the
// polling loops, and settings put back after every test.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "COSAPI/transport/TransportSettings.h"

namespace disktest {

using Bytes = std::vector<unsigned char>;

// "02 FC 20" -> {0x02, 0xFC, 0x20}; spaces are ignored.
inline Bytes hex(const std::string &text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A clock that moves only when the code under test pauses (or a test moves it).
class FakeClock {
public:
    uint64_t now = 1000;
    uint64_t pauses = 0;
    uint64_t pausedMs = 0;
    // Extra milliseconds every pause adds on top of the pause asked for.
    uint64_t extraPerPause = 0;

    void install() {
        const cosapi::transport::Clock c = {&FakeClock::read, &FakeClock::sleep, this};
        cosapi::transport::setClock(&c);
    }

private:
    static uint64_t read(void *self) { return static_cast<FakeClock *>(self)->now; }
    static void sleep(void *self, uint32_t ms) {
        auto *clock = static_cast<FakeClock *>(self);
        ++clock->pauses;
        clock->pausedMs += ms;
        clock->now += ms + clock->extraPerPause;
    }
};

// Installs a fake clock and puts every transport setting back afterwards.
class DiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        cosapi::transport::resetSettings();
        clock.install();
    }
    void TearDown() override { cosapi::transport::resetSettings(); }

    FakeClock clock;
};

}  // namespace disktest
