/*
 * Tests the device I/O registry against a fake device type whose callbacks use globals at file
 * scope. fakeEnum lists g_fakeNames as names each ended by a NUL, plus one closing NUL;
 * fakeConnect records the name and hands out &g_token; fakeSend echoes the command reversed;
 * fakeReset returns a one-byte answer with a time-out code. Before each test the fixture resets
 * those globals and registers the fake as kType, and it removes the type afterwards, so each test
 * starts with two devices of one user type. The tests cover enumeration capacities and name
 * limits, connect, send, reset and disconnect, registration rules, and how many user slots the
 * table holds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace {

// A scriptable fake device type: its enumerate reports the names in
// g_fakeNames; connect, send and reset record what they saw.
std::vector<std::string> g_fakeNames;
// Holds the name passed to the last fakeConnect call, even when that call fails.
std::string g_lastConnected;
// The result fakeConnect returns; any value but DEVIO_OK makes it fail before it hands out a
// handle.
uint32_t g_connectResult = DEVIO_OK;
uint32_t g_disconnectResult = DEVIO_OK;
// Its address is the handle fakeConnect gives out; fakeDisconnect and fakeSend check that they get
// the same address back.
int g_token = 0;

// Writes each name followed by its NUL; for example "dev-a" and "dev-b" take 6 + 6 + 1 = 13 bytes
// once the closing NUL is added.
uint32_t fakeEnum(void *, char *names, size_t *bytes, size_t *count) {
    size_t used = 0;
    for (const auto &n : g_fakeNames) {
        std::memcpy(names + used, n.c_str(), n.size() + 1);
        used += n.size() + 1;
    }
    // The closing NUL is left out for an empty list, which then takes 0 bytes.
    if (!g_fakeNames.empty()) names[used++] = '\0';
    *bytes = used;
    *count = g_fakeNames.size();
    return DEVIO_OK;
}

uint32_t fakeConnect(const char *name, void *, void **handle) {
    g_lastConnected = name;
    if (g_connectResult != DEVIO_OK) return g_connectResult;
    *handle = &g_token;
    return DEVIO_OK;
}

uint32_t fakeDisconnect(void *handle, void *) {
    EXPECT_EQ(&g_token, handle);
    return g_disconnectResult;
}

uint32_t fakeSend(void *handle, _deviceContext *, const unsigned char *out, size_t outLength, unsigned char *in,
                  size_t *inLength) {
    EXPECT_EQ(&g_token, handle);
    // Echo, reversed.
    if (*inLength < outLength) return DEVIO_BUFFER_TOO_SMALL;
    for (size_t i = 0; i < outLength; ++i) in[i] = out[outLength - 1 - i];
    *inLength = outLength;
    return DEVIO_OK;
}

// Writes one byte yet returns DEVIO_TIMEOUT, so the test can see that the registry passes the code
// through and still returns the length.
uint32_t fakeReset(void *, void *, unsigned char *answer, size_t *answerLength) {
    answer[0] = 0x3B;
    *answerLength = 1;
    return DEVIO_TIMEOUT;
}

// Sets a count but reports failure, so the registry must ignore that count.
uint32_t failingEnum(void *, char *, size_t *, size_t *count) {
    *count = 3;
    return DEVIO_ENUM_FAIL;
}

const DeviceIoFuncList kFake = {fakeEnum, fakeConnect, fakeDisconnect, fakeSend, fakeReset};

class DeviceIoTest : public ::testing::Test {
protected:
    static constexpr int kType = 4711;
    void SetUp() override {
        g_fakeNames = {"dev-a", "dev-b"};
        g_connectResult = DEVIO_OK;
        g_disconnectResult = DEVIO_OK;
        // The type is registered afresh for each test, so a test that replaces or deletes it
        // leaves nothing behind for the next one.
        ASSERT_EQ(DEVIO_OK, DeviceIo_AddUserDeviceType(kType, &kFake));
    }
    void TearDown() override { DeviceIo_DeleteUserDeviceType(kType); }
};

TEST_F(DeviceIoTest, EnumerateCountsWithoutAnArray) {
    size_t count = 0;
    // With a null array, only the total count comes back.
    EXPECT_EQ(DEVIO_OK, DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(DEVIO_ARGUMENTBAD, DeviceIo_EnumDevice_Ex(nullptr, nullptr, nullptr));
}

TEST_F(DeviceIoTest, EnumerateCapacities) {
    const struct {
        size_t capacity;
        uint32_t rv;
        size_t stored;
    } rows[] = {{0, DEVIO_BUFFER_TOO_SMALL, 0}, {1, DEVIO_BUFFER_TOO_SMALL, 1}, {2, DEVIO_OK, 2}, {5, DEVIO_OK, 2}};
    for (const auto &r : rows) {
        std::vector<DeviceIoEnumElement> elements(6);
        // -1 marks an element as untouched, so any write past the stored elements shows up.
        for (auto &e : elements) e.deviceType = -1;
        size_t count = r.capacity;
        EXPECT_EQ(r.rv, DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count)) << r.capacity;
        EXPECT_EQ(2u, count);
        for (size_t i = 0; i < 6; ++i) {
            if (i < r.stored) {
                EXPECT_EQ(kType, elements[i].deviceType);
                EXPECT_STREQ(i == 0 ? "dev-a" : "dev-b", elements[i].name);
            } else {
                EXPECT_EQ(-1, elements[i].deviceType) << "capacity " << r.capacity << " element " << i;
            }
        }
    }
}

TEST_F(DeviceIoTest, NameLengthLimit) {
    // 511 characters fit and 512 do not, so a listed name holds at most 511 characters.
    g_fakeNames = {std::string(511, 'n')};
    DeviceIoEnumElement e[1];
    size_t count = 1;
    ASSERT_EQ(DEVIO_OK, DeviceIo_EnumDevice_Ex(nullptr, e, &count));
    EXPECT_EQ(511u, std::strlen(e[0].name));

    g_fakeNames = {std::string(512, 'n')};
    count = 1;
    EXPECT_EQ(DEVIO_DEVNAME_TOO_LONG, DeviceIo_EnumDevice_Ex(nullptr, e, &count));
    EXPECT_EQ(1u, count) << "the count is not updated on a name error";
}

TEST_F(DeviceIoTest, AFailingTypeIsSkipped) {
    // Its enumerate fails while claiming 3 devices, yet the total stays 2: the failing type is
    // skipped together with its count.
    const DeviceIoFuncList failing = {failingEnum, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(DEVIO_OK, DeviceIo_AddUserDeviceType(4712, &failing));
    size_t count = 0;
    EXPECT_EQ(DEVIO_OK, DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(DEVIO_OK, DeviceIo_DeleteUserDeviceType(4712));
}

TEST_F(DeviceIoTest, ConnectSendResetDisconnect) {
    DeviceIoEnumElement e{};
    e.deviceType = kType;
    std::strcpy(e.name, "dev-b");
    DeviceIoHandle *h = nullptr;
    // Connect picks the type from the element's deviceType and passes the element's name to that
    // type's connect.
    ASSERT_EQ(DEVIO_OK, DeviceIo_Connect_Ex(&e, nullptr, &h));
    ASSERT_NE(nullptr, h);
    EXPECT_EQ("dev-b", g_lastConnected);
    EXPECT_EQ(kType, h->deviceType);

    const unsigned char out[] = {1, 2, 3};
    unsigned char in[8];
    size_t inLength = sizeof in;
    EXPECT_EQ(DEVIO_OK, DeviceIo_SendCmd_Ex(h, nullptr, out, 3, in, &inLength));
    EXPECT_EQ(3u, inLength);
    // The fake's echo turns 1, 2, 3 into 3, 2, 1.
    EXPECT_EQ(0, std::memcmp(in, "\x03\x02\x01", 3));

    unsigned char atr[4];
    size_t atrLength = sizeof atr;
    EXPECT_EQ(DEVIO_TIMEOUT, DeviceIo_Reset_Ex(h, nullptr, atr, &atrLength)) << "codes pass through unchanged";
    // The reset's length comes back even though the code is a time-out.
    EXPECT_EQ(1u, atrLength);

    g_disconnectResult = DEVIO_COMMUNICATE_FAIL;
    EXPECT_EQ(DEVIO_COMMUNICATE_FAIL, DeviceIo_DisConnect_Ex(h, nullptr));
    g_disconnectResult = DEVIO_OK;
    EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(h, nullptr)) << "the handle stays valid after a failed disconnect";
}

TEST_F(DeviceIoTest, ConnectFailures) {
    DeviceIoEnumElement e{};
    // The handle is seeded with a non-null value so the test can see connect clear it on failure.
    DeviceIoHandle *h = reinterpret_cast<DeviceIoHandle *>(0x1);
    EXPECT_EQ(DEVIO_ARGUMENTBAD, DeviceIo_Connect_Ex(nullptr, nullptr, &h));
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(DEVIO_ARGUMENTBAD, DeviceIo_Connect_Ex(&e, nullptr, nullptr));

    e.deviceType = 0;  // finds a free slot, which has no list
    EXPECT_EQ(DEVIO_DEV_FUNC_INVALID, DeviceIo_Connect_Ex(&e, nullptr, &h));
    e.deviceType = 7;
    // Type 7 matches no slot at all.
    EXPECT_EQ(DEVIO_DEVTYPE_INVALID, DeviceIo_Connect_Ex(&e, nullptr, &h));

    e.deviceType = kType;
    g_connectResult = DEVIO_CONNECT_FAIL;
    // The type's own failure code passes through, and the handle is left null.
    EXPECT_EQ(DEVIO_CONNECT_FAIL, DeviceIo_Connect_Ex(&e, nullptr, &h));
    EXPECT_EQ(nullptr, h);

    EXPECT_EQ(DEVIO_ARGUMENTBAD, DeviceIo_SendCmd_Ex(nullptr, nullptr, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(DEVIO_ARGUMENTBAD, DeviceIo_Reset_Ex(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(DEVIO_ARGUMENTBAD, DeviceIo_DisConnect_Ex(nullptr, nullptr));
    // A zero-filled handle has no function list, so send reports DEVIO_DEV_FUNC_INVALID rather
    // than a bad argument.
    DeviceIoHandle bare{};
    EXPECT_EQ(DEVIO_DEV_FUNC_INVALID, DeviceIo_SendCmd_Ex(&bare, nullptr, nullptr, 0, nullptr, nullptr));
}

TEST_F(DeviceIoTest, UserTypesAddReplaceRemove) {
    DeviceIoFuncList got{};
    // The registered list is copied out; a null destination below still returns OK.
    ASSERT_EQ(DEVIO_OK, DeviceIo_GetUserDevFuncList(kType, &got));
    EXPECT_EQ(&fakeSend, got.sendCmd);
    EXPECT_EQ(DEVIO_OK, DeviceIo_GetUserDevFuncList(kType, nullptr));

    DeviceIoFuncList replacement = kFake;
    replacement.sendCmd = nullptr;
    // Adding a type number that already exists replaces its list in place instead of taking a
    // second slot.
    ASSERT_EQ(DEVIO_OK, DeviceIo_AddUserDeviceType(kType, &replacement));
    ASSERT_EQ(DEVIO_OK, DeviceIo_GetUserDevFuncList(kType, &got));
    EXPECT_EQ(nullptr, got.sendCmd);
    size_t count = 0;
    DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count);
    EXPECT_EQ(2u, count) << "a replaced type keeps one slot";

    // Type 0 is refused by every user call, and so is a null list.
    EXPECT_EQ(DEVIO_ARGUMENTBAD, DeviceIo_AddUserDeviceType(0, &kFake));
    EXPECT_EQ(DEVIO_ARGUMENTBAD, DeviceIo_AddUserDeviceType(kType, nullptr));
    EXPECT_EQ(DEVIO_ARGUMENTBAD, DeviceIo_GetUserDevFuncList(0, &got));
    EXPECT_EQ(DEVIO_ARGUMENTBAD, DeviceIo_DeleteUserDeviceType(0));
    EXPECT_EQ(DEVIO_DEVTYPE_INVALID, DeviceIo_GetUserDevFuncList(9999, &got));
    EXPECT_EQ(DEVIO_DEVTYPE_INVALID, DeviceIo_DeleteUserDeviceType(9999));
    // The built-in types are not reachable through the user calls.
    EXPECT_EQ(DEVIO_DEVTYPE_INVALID, DeviceIo_GetUserDevFuncList(DEVTYPE_USB_116, &got));
    EXPECT_EQ(DEVIO_DEVTYPE_INVALID, DeviceIo_DeleteUserDeviceType(DEVTYPE_USB_95));

    EXPECT_EQ(DEVIO_OK, DeviceIo_DeleteUserDeviceType(kType));
    EXPECT_EQ(DEVIO_DEVTYPE_INVALID, DeviceIo_GetUserDevFuncList(kType, &got));
    // Added back so the rest of the test run and TearDown find the type as the fixture left it.
    ASSERT_EQ(DEVIO_OK, DeviceIo_AddUserDeviceType(kType, &kFake));
}

// Always answers busy, which tells this replacement list apart from the fake's echo.
uint32_t busySend(void *, _deviceContext *, const unsigned char *, size_t, unsigned char *, size_t *) {
    return DEVIO_DEV_BUSY;
}

TEST_F(DeviceIoTest, AnOpenConnectionKeepsItsFunctionsWhenItsTypeIsReplacedOrDeleted) {
    DeviceIoFuncList busy = kFake;
    busy.sendCmd = busySend;
    const struct {
        const char *what;
        bool remove;
    } cases[] = {{"replaced", false}, {"deleted", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DeviceIoEnumElement element{};
        element.deviceType = kType;
        std::strcpy(element.name, "dev-a");
        DeviceIoHandle *open = nullptr;
        ASSERT_EQ(DEVIO_OK, DeviceIo_Connect_Ex(&element, nullptr, &open));
        if (c.remove) {
            ASSERT_EQ(DEVIO_OK, DeviceIo_DeleteUserDeviceType(kType));
        } else {
            ASSERT_EQ(DEVIO_OK, DeviceIo_AddUserDeviceType(kType, &busy));
        }
        // The open connection still exchanges and closes through the functions it was made with.
        const unsigned char out[] = {1, 2, 3};
        unsigned char in[8] = {};
        size_t inLength = sizeof(in);
        // A reply of 3 in in[0] is the fake's reversed echo, not busySend's busy code, so the open
        // handle kept the list it connected with.
        EXPECT_EQ(DEVIO_OK, DeviceIo_SendCmd_Ex(open, nullptr, out, sizeof(out), in, &inLength));
        EXPECT_EQ(3u, inLength);
        EXPECT_EQ(3, in[0]);
        EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(open, nullptr));

        // A connection made afterwards uses the type as it is now.
        DeviceIoHandle *later = nullptr;
        if (c.remove) {
            // After the delete, a new connect finds no such type.
            EXPECT_EQ(DEVIO_DEVTYPE_INVALID, DeviceIo_Connect_Ex(&element, nullptr, &later));
        } else {
            ASSERT_EQ(DEVIO_OK, DeviceIo_Connect_Ex(&element, nullptr, &later));
            inLength = sizeof(in);
            // A connection made after the replacement sends through busySend.
            EXPECT_EQ(DEVIO_DEV_BUSY, DeviceIo_SendCmd_Ex(later, nullptr, out, sizeof(out), in, &inLength));
            EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(later, nullptr));
        }
        // Restores the fake's list for the next case and for TearDown.
        ASSERT_EQ(DEVIO_OK, DeviceIo_AddUserDeviceType(kType, &kFake));
    }
}

TEST_F(DeviceIoTest, TheTableFillsUp) {
    // Slots 32..127: 96 user slots, one taken by the fixture.
    std::vector<int> added;
    uint32_t rv = DEVIO_OK;
    // Adds types from 10000 upward and stops at the first call that does not return OK.
    for (int t = 10000; rv == DEVIO_OK; ++t) {
        rv = DeviceIo_AddUserDeviceType(t, &kFake);
        if (rv == DEVIO_OK) added.push_back(t);
    }
    EXPECT_EQ(DEVIO_DEVTYPE_INVALID, rv);
    // 95 is the 96 user slots minus the one kType holds.
    EXPECT_EQ(95u, added.size());
    for (int t : added) EXPECT_EQ(DEVIO_OK, DeviceIo_DeleteUserDeviceType(t));
}

TEST_F(DeviceIoTest, ATruncatedNameListIsRefused) {
    // Claims two names but the bytes hold one.
    static const DeviceIoFuncList lying = {
        [](void *, char *names, size_t *bytes, size_t *count) -> uint32_t {
            // Writes one name, "only" with its NUL (5 bytes), while claiming two, so the parser
            // runs out of bytes before it has read two names.
            std::memcpy(names, "only", 5);
            *bytes = 5;
            *count = 2;
            return DEVIO_OK;
        },
        nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(DEVIO_OK, DeviceIo_DeleteUserDeviceType(kType));
    ASSERT_EQ(DEVIO_OK, DeviceIo_AddUserDeviceType(kType, &lying));
    DeviceIoEnumElement e[4];
    size_t count = 4;
    // The mismatch between the count and the bytes is reported as a parse failure.
    EXPECT_EQ(DEVIO_DEVNAME_PARSE_FAIL, DeviceIo_EnumDevice_Ex(nullptr, e, &count));
}

}  // namespace
