// The crypto TF card in a test: the emulated secure element (CryptoTFCard)
// behind a FakeCcidReader attached under the card's device type and connected
// through the DeviceIo registry, with the card transport the card's APIs use.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "COSAPI/transport/BaseAPIEx_CCore.h"
#include "emulator/misc/CryptoTFCard.h"
#include "emulator/misc/OneExchangeDevices.h"
#include "tests/COSAPI/transport/tarsk/TarskFixture.h"

namespace tfcardtest {

using tarsktest::Bytes;
using tarsktest::concat;
using tarsktest::counting;

// The command 80 INS P1 P2 00 Lc-high Lc-low data, as the card receives it.
inline Bytes apdu(uint8_t ins, uint8_t p1, uint8_t p2, const Bytes &data = {}) {
    Bytes b = {0x80, ins, p1, p2, 0x00, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

class TFCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DEVIO_OK, bvemu::registerOneExchangeDeviceTypes());
        useCard(bvemu::CryptoTFCard::Config());
        bvemu::attachCcidReader(kName, &reader);
        link = std::make_unique<tarsktest::Attached>(bvemu::kTfCardDeviceType, kName,
                                                     [] { bvemu::detachCcidReader(kName); });
        handle = link->handle();
        ASSERT_NE(nullptr, handle);
    }

    // Puts a card of this configuration behind the reader.
    void useCard(const bvemu::CryptoTFCard::Config &config) {
        card = std::make_unique<bvemu::CryptoTFCard>(config);
        reader.setHandler(card->handler());
    }
    static bvemu::CryptoTFCard::Config openCard() {
        bvemu::CryptoTFCard::Config c;
        c.requirePIN = false;
        return c;
    }

    // The commands the card received since the last forget().
    std::vector<Bytes> sent() const {
        const auto all = reader.commands();
        return std::vector<Bytes>(all.begin() + static_cast<std::ptrdiff_t>(m_seen), all.end());
    }
    void forget() { m_seen = reader.commands().size(); }

    static constexpr const char *kName = "tf-card-api";
    bvemu::FakeCcidReader reader;
    std::unique_ptr<bvemu::CryptoTFCard> card;
    std::unique_ptr<tarsktest::Attached> link;
    void *handle = nullptr;
    BaseAPIEx_CCore transport;

private:
    size_t m_seen = 0;
};

}  // namespace tfcardtest
