/*
 * Checks the CCore TF and block-disk device APIs against the TF card fixture. Neither offers
 * device information: the mask comes back 0, flags 0 succeed without touching the output, and the
 * other flags tried are refused. The TF API passes raw APDUs to the card and returns the answer
 * with its status word unmapped; the block disk takes no raw commands. A missing transport is
 * reported before bad arguments.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "COSAPI/api/devmgmt/DevAPI_CCoreBlockDisk.h"
#include "COSAPI/api/devmgmt/DevAPI_CCoreTF.h"
#include "COSAPI/transport/COSCommon.h"
#include "tests/COSAPI/api/TFCardFixture.h"

namespace {

using namespace tfcardtest;

// tf runs on the fixture's transport, while blockDisk has its own crypt-store transport.
class CCoreDevAPI : public TFCardTest {
protected:
    DevAPI_CCoreTF tf{&transport};
    BaseAPIEx_CCoreCryptStore storeTransport;
    DevAPI_CCoreBlockDisk blockDisk{&storeTransport};
};

TEST_F(CCoreDevAPI, NoDeviceInformationIsOffered) {
    for (DevAPI *dev : {static_cast<DevAPI *>(&tf), static_cast<DevAPI *>(&blockDisk)}) {
        unsigned int mask = 0xFFFFFFFF;
        EXPECT_EQ(COSAPI_OK, dev->getSupportedDevInfo(&mask));
        EXPECT_EQ(0u, mask);
        EXPECT_EQ(COSAPI_ARGUMENTBAD, dev->getSupportedDevInfo(nullptr));

        _COSAPI_DevInfo info;
        // Both structs are filled with 0xA5 so that memcmp shows getDeviceInfo wrote nothing. This
        // holds for flags 0, which succeeds, as well as for the refused flags.
        std::memset(&info, 0xA5, sizeof(info));
        _COSAPI_DevInfo untouched;
        std::memset(&untouched, 0xA5, sizeof(untouched));
        EXPECT_EQ(COSAPI_OK, dev->getDeviceInfo(handle, nullptr, 0, &info));
        EXPECT_EQ(0, std::memcmp(&untouched, &info, sizeof(info)));
        for (unsigned int flags : {COSAPI_DEVINFO_SERIALNUMBER, COSAPI_DEVINFO_FIRMWAREID | COSAPI_DEVINFO_VERSION,
                                   0x80000000u}) {
            EXPECT_EQ(COSAPI_NOT_SUPPORTED, dev->getDeviceInfo(handle, nullptr, flags, &info)) << flags;
            EXPECT_EQ(0, std::memcmp(&untouched, &info, sizeof(info))) << flags;
        }
        EXPECT_EQ(COSAPI_ARGUMENTBAD, dev->getDeviceInfo(handle, nullptr, 0, nullptr));
        EXPECT_EQ(COSAPI_OK, dev->initdevice(handle, nullptr, reinterpret_cast<const unsigned char *>(kName),
                                             std::strlen(kName)));
    }
    // None of the calls above sent an APDU.
    EXPECT_TRUE(sent().empty());
}

TEST_F(CCoreDevAPI, RawCommandsGoOutAndComeBackUnchanged) {
    // An APDU of the caller's own making: the answer's status word comes back, unmapped.
    const Bytes command = {0x80, 0x56, 0x00, 0x00};
    DevAPI *dev = &tf;
    unsigned char answer[64];
    size_t length = sizeof(answer);
    ASSERT_EQ(COSAPI_OK, dev->sendCommand(handle, nullptr, command.data(), command.size(), answer, &length));
    EXPECT_EQ((std::vector<Bytes>{command}), sent());
    const Bytes identity = {'T', 'F', 'C', 'A', 'R', 'D', '-', '0', '1', 0x01, 0x02, 0x03, 0x04, 0x90, 0x00};
    EXPECT_EQ(identity, Bytes(answer, answer + length));

    const Bytes refused = {0x00, 0x01};
    length = sizeof(answer);
    // A command the card refuses still returns COSAPI_OK; the 67 00 is only in the answer.
    ASSERT_EQ(COSAPI_OK, dev->sendCommand(handle, nullptr, refused.data(), refused.size(), answer, &length));
    EXPECT_EQ((Bytes{0x67, 0x00}), Bytes(answer, answer + length));

    // The length alone, then a buffer one byte short.
    length = 0;
    ASSERT_EQ(COSAPI_OK, tf.sendCommand(handle, nullptr, command.data(), command.size(), nullptr, &length));
    // A null answer buffer gives the length, 15. One byte short fails and leaves the length as it
    // was.
    EXPECT_EQ(identity.size(), length);
    length = identity.size() - 1;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, tf.sendCommand(handle, nullptr, command.data(), command.size(), answer, &length));
    EXPECT_EQ(identity.size() - 1, length);

    reader.failNext(DEVIO_COMMUNICATE_FAIL);
    length = sizeof(answer);
    // A link failure comes back as COSCommon_DeviceIoRetConvert makes it.
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_COMMUNICATE_FAIL),
              tf.sendCommand(handle, nullptr, command.data(), command.size(), answer, &length));
}

TEST_F(CCoreDevAPI, TheCardRefusesCommandsWithOtherParametersOrData) {
    // Sent raw, as the host never sends them (a card that needs no PIN, so the header alone decides).
    useCard(openCard());
    const struct {
        const char *what;
        Bytes command;
        uint16_t sw;
    } cases[] = {
        {"identity P1", apdu(0x56, 0x01, 0x00), 0x6A86},
        {"identity with data", apdu(0x56, 0x00, 0x00, {0x01}), 0x6700},
        {"free space P2", apdu(0x88, 0x00, 0x01), 0x6A86},
        {"flash id P1", apdu(0x92, 0x02, 0x00), 0x6A86},
        {"PIN state P2", apdu(0x8C, 0x00, 0x80), 0x6A86},
        {"forget PIN P1", apdu(0x8E, 0x01, 0x00), 0x6A86},
        {"verify PIN P2", apdu(0x20, 0x00, 0x01, {'1', '2'}), 0x6A86},
        {"key id P2", apdu(0x42, 0x01, 0x01), 0x6A86},
        {"key state with data", apdu(0x46, 0x01, 0x00, {0x01}), 0x6700},
        {"export P2", apdu(0x4A, 0x01, 0x02), 0x6A86},
        {"encrypt P2", apdu(0x50, 0x00, 0x01, Bytes(15, 0x00)), 0x6A86},
        {"destroy P2", apdu(0x54, 0x00, 0x01), 0x6A86},
        {"read certificate P2", apdu(0x84, 0x00, 0x01, {0, 0, 0, 1}), 0x6A86},
        {"delete certificates P2", apdu(0x86, 0x00, 0x01), 0x6A86},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char answer[64];
        size_t length = sizeof(answer);
        // Every case returns COSAPI_OK from sendCommand; the answer holds only the status word.
        ASSERT_EQ(COSAPI_OK, tf.sendCommand(handle, nullptr, c.command.data(), c.command.size(), answer, &length));
        // The status word is split into its high and low byte; 0x6A86 gives 6A 86.
        EXPECT_EQ((Bytes{static_cast<uint8_t>(c.sw >> 8), static_cast<uint8_t>(c.sw)}), Bytes(answer, answer + length));
    }
}

TEST_F(CCoreDevAPI, MissingPiecesOfARawCommand) {
    unsigned char answer[8];
    size_t length = sizeof(answer);
    const Bytes command = {0x80, 0x56, 0x00, 0x00};
    forget();
    // A null command with length 4 and a null length pointer both give BASEAPI_INVALID, and
    // nothing is sent.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, tf.sendCommand(handle, nullptr, nullptr, 4, answer, &length));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, tf.sendCommand(handle, nullptr, command.data(), command.size(), answer, nullptr));
    DevAPI_CCoreTF none(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.sendCommand(handle, nullptr, command.data(), command.size(), answer, &length));
    EXPECT_TRUE(sent().empty());
    // The block store takes no raw commands.
    DevAPI *store = &blockDisk;
    // Reached through the base interface, the block store answers NOT_SUPPORTED to a raw command.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, store->sendCommand(handle, nullptr, command.data(), command.size(), answer, &length));
}

TEST_F(CCoreDevAPI, MissingTransportComesFirst) {
    DevAPI_CCoreTF tfNone(nullptr);
    DevAPI_CCoreBlockDisk storeNone(nullptr);
    for (DevAPI *dev : {static_cast<DevAPI *>(&tfNone), static_cast<DevAPI *>(&storeNone)}) {
        // A null info pointer with a null transport gives BASEAPI_INVALID, not ARGUMENTBAD, so the
        // transport is checked first.
        EXPECT_EQ(COSAPI_BASEAPI_INVALID, dev->getDeviceInfo(handle, nullptr, 0, nullptr));
        EXPECT_EQ(COSAPI_BASEAPI_INVALID, dev->initdevice(handle, nullptr, nullptr, 0));
        // The mask needs no device.
        unsigned int mask = 1;
        EXPECT_EQ(COSAPI_OK, dev->getSupportedDevInfo(&mask));
        EXPECT_EQ(0u, mask);
    }
}

}  // namespace
