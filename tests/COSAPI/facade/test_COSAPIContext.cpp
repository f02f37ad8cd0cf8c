/*
 * Tests the COSAPI facade's enumeration, connection, disconnection and name helpers against fake
 * DeviceIo device types that the fixture registers before each test. Each fake type lists the
 * names stored in g_names under its type number and opens any name, counting opens and closes in
 * globals that SetUp resets. Enumeration tests check that every device name expands into each COS
 * type of its device type. Connection tests call either the public entry points or cosapi::connect
 * with a builder from FacadeFakes that supplies a scripted device API. TearDown removes the fake
 * types and requires balanced opens and closes and no live journal objects; the utility tests run
 * without the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "FacadeFakes.h"

using facadetest::journal;
using facadetest::ScriptedDevAPI;

namespace {

// Fake DeviceIo device types: each enumerates the names in g_names[type] and
// opens anything; the tests count opens and closes.
std::map<int, std::vector<std::string>> g_names;
// Incremented only by a successful fakeConnect; TearDown compares it with g_closes, so every test
// that opens a device must close it again.
int g_opens = 0;
int g_closes = 0;
// When set to anything but DEVIO_OK, fakeConnect returns this code without opening or counting.
uint32_t g_connectResult = DEVIO_OK;
// Its address is the handle every fake open hands out, so all fake devices share one handle value.
int g_token = 0;

// Writes the names back to back, each with its NUL, and reports the total bytes and the name
// count; for {"key-1", "key-2"} that is 12 bytes and a count of 2. The context argument is
// ignored.
uint32_t fakeEnum(void *, char *names, size_t *bytes, size_t *count, int type) {
    size_t used = 0;
    for (const auto &n : g_names[type]) {
        std::memcpy(names + used, n.c_str(), n.size() + 1);
        used += n.size() + 1;
    }
    *bytes = used;
    *count = g_names[type].size();
    return DEVIO_OK;
}
template <int Type>
uint32_t enumOf(void *context, char *names, size_t *bytes, size_t *count) {
    return fakeEnum(context, names, bytes, count, Type);
}
// Ignores the name and context, so any enumerated name opens as long as g_connectResult is
// DEVIO_OK.
uint32_t fakeConnect(const char *, void *, void **handle) {
    if (g_connectResult != DEVIO_OK) return g_connectResult;
    ++g_opens;
    *handle = &g_token;
    return DEVIO_OK;
}
// Counts every call, whatever handle it is given.
uint32_t fakeDisconnect(void *, void *) {
    ++g_closes;
    return DEVIO_OK;
}

// Device type 117 carries COS types 202, 201, 203, 204, 206; 64 carries 74,
// 123, 137; 7 carries COS type 3 (no Core); 21 carries 9 and 140 (Cores of
// other families); 114 carries 188 (a Core without a device API); 4711 carries none.
const int kTypes[] = {117, 64, 7, 21, 114, 4711};

// Fixture that gives every test the same six fake device types and checks afterwards that nothing
// was left open or alive.
class FacadeTest : public ::testing::Test {
protected:
    // Resets all shared state before registering, so no test sees counters, names or scripted
    // results left by another; adding 117 first is what puts its COS types first in enumeration.
    void SetUp() override {
        g_names.clear();
        g_opens = g_closes = 0;
        g_connectResult = DEVIO_OK;
        journal().clear();
        ScriptedDevAPI::s_initResult = COSAPI_OK;
        // With this set, the scripted device API's uninit closes the device, which keeps opens and
        // closes balanced in tests that disconnect normally.
        ScriptedDevAPI::s_uninitCloses = true;
        add<117>();
        add<64>();
        add<7>();
        add<21>();
        add<114>();
        add<4711>();
    }
    void TearDown() override {
        // Removes every type SetUp added, so the next test can register them afresh.
        for (int t : kTypes) DeviceIo_DeleteUserDeviceType(t);
        EXPECT_EQ(g_opens, g_closes) << "a device was left open";
        EXPECT_EQ(0, journal().live) << "objects left behind";
    }
    template <int Type>
    void add() {
        // The fakes fill the enumerate, connect and disconnect slots; the last two entries stay
        // null.
        const DeviceIoFuncList list = {enumOf<Type>, fakeConnect, fakeDisconnect, nullptr, nullptr};
        // A fatal assertion here ends only this helper, but gtest still marks the test failed.
        ASSERT_EQ(DEVIO_OK, DeviceIo_AddUserDeviceType(Type, &list));
    }
    // Starts from a zeroed element and copies at most one byte less than devName holds, so the
    // name stays NUL-terminated even when truncated.
    static _COSAPI_ENUM_ELEMENT element(_COSAPI_COSTYPE cos, const char *name) {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cos;
        std::strncpy(e.devName, name, sizeof(e.devName) - 1);
        return e;
    }
};

// ---- enumeration -------------------------------------------------------------------

TEST_F(FacadeTest, EnumerationExpandsEachDeviceIntoItsCOSTypes) {
    g_names[117] = {"module-a"};
    g_names[64] = {"key-1", "key-2"};
    size_t count = 0;
    // A null list asks only for the count.
    ASSERT_EQ(COSAPI_OK, COSAPI_EnumDevice(nullptr, nullptr, &count));
    // Type 117 carries five COS types and type 64 three, so one name under 117 and two under 64
    // give 5 + 2 × 3 = 11 elements.
    ASSERT_EQ(11u, count);

    std::vector<_COSAPI_ENUM_ELEMENT> list(count);
    ASSERT_EQ(COSAPI_OK, COSAPI_EnumDevice(nullptr, list.data(), &count));
    ASSERT_EQ(11u, count);
    std::vector<std::pair<_COSAPI_COSTYPE, std::string>> got;
    for (const auto &e : list) got.emplace_back(e.cosType, e.devName);
    // Registry order of the device types (117 was added first), then each list's own order.
    const std::vector<std::pair<_COSAPI_COSTYPE, std::string>> expected = {
        {202, "module-a"}, {201, "module-a"}, {203, "module-a"}, {204, "module-a"}, {206, "module-a"},
        {74, "key-1"},     {123, "key-1"},    {137, "key-1"},    {74, "key-2"},     {123, "key-2"},
        {137, "key-2"},
    };
    EXPECT_EQ(expected, got);
}

TEST_F(FacadeTest, ShortListIsLeftUntouchedWithTheNeededCount) {
    g_names[117] = {"module-a"};
    std::vector<_COSAPI_ENUM_ELEMENT> list(5);
    // The 0x7E filler makes any write to the list visible; 0x7E7E7E7E is that filler read back as
    // a four-byte cosType.
    std::memset(list.data(), 0x7E, list.size() * sizeof(list[0]));
    size_t count = 4;
    // Four slots for five elements: the call reports the needed count and writes no element.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, COSAPI_EnumDevice(nullptr, list.data(), &count));
    EXPECT_EQ(5u, count);
    EXPECT_EQ(0x7E7E7E7Eu, list[0].cosType);
    count = 5;
    EXPECT_EQ(COSAPI_OK, COSAPI_EnumDevice(nullptr, list.data(), &count));
    // With room for five, the first element is the first COS type of device type 117.
    EXPECT_EQ(202u, list[0].cosType);
}

TEST_F(FacadeTest, NoDeviceGivesAnEmptyList) {
    // The count starts at 9 to show it is overwritten with zero even when no device is found.
    size_t count = 9;
    EXPECT_EQ(COSAPI_OK, COSAPI_EnumDevice(nullptr, nullptr, &count));
    EXPECT_EQ(0u, count);
    _COSAPI_ENUM_ELEMENT one{};
    count = 1;
    EXPECT_EQ(COSAPI_OK, COSAPI_EnumDevice(nullptr, &one, &count));
    EXPECT_EQ(0u, count);
    // A list without a count pointer is refused as an argument error.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_EnumDevice(nullptr, &one, nullptr));
}

TEST_F(FacadeTest, FailuresLeaveTheCountAlone) {
    // A device whose type carries no COS type stops the enumeration.
    g_names[117] = {"module-a"};
    g_names[4711] = {"stranger"};
    // A preset count of 3 shows that neither failure writes the count.
    size_t count = 3;
    EXPECT_EQ(COSAPI_DEV_TYPE_UNSUPPORT, COSAPI_EnumDevice(nullptr, nullptr, &count));
    EXPECT_EQ(3u, count);

    // A DeviceIo failure arrives converted.
    g_names[4711].clear();
    // A 600-character name makes the DeviceIo enumeration fail; the facade passes that failure on
    // as COSAPI_DEVNAME_TOO_LONG.
    g_names[64] = {std::string(600, 'n')};
    std::vector<_COSAPI_ENUM_ELEMENT> list(8);
    EXPECT_EQ(COSAPI_DEVNAME_TOO_LONG, COSAPI_EnumDevice(nullptr, list.data(), &count));
    EXPECT_EQ(3u, count);
}

// ---- connection --------------------------------------------------------------------

TEST_F(FacadeTest, COSTypeWithoutDeviceTypeFailsBeforeOpening) {
    // None of these COS types maps to a device type (300 lies past the table), so Connect fails
    // before any open and g_opens stays zero.
    for (_COSAPI_COSTYPE cos : {2u, 228u, 28u, 300u}) {
        const _COSAPI_ENUM_ELEMENT e = element(cos, "module-a");
        // The 0x1 sentinel tells an untouched out-pointer apart from one reset to null.
        _COSAPIContext *context = reinterpret_cast<_COSAPIContext *>(0x1);
        EXPECT_EQ(COSAPI_DEV_TYPE_UNSUPPORT, COSAPI_Connect(&e, nullptr, &context)) << cos;
        EXPECT_EQ(reinterpret_cast<_COSAPIContext *>(0x1), context);
    }
    EXPECT_EQ(0, g_opens);
    const _COSAPI_ENUM_ELEMENT e = element(202, "x");
    _COSAPIContext *context = nullptr;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_Connect(nullptr, nullptr, &context));
    // A null element or a null context out-pointer is an argument error.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_Connect(&e, nullptr, nullptr));
}

// The Core lookup comes after the device is opened, so a missing Core costs one open and one
// matching close.
TEST_F(FacadeTest, COSTypeWithoutCoreOpensFailsAndCloses) {
    // COS type 3 has a device type but no Core.
    for (_COSAPI_COSTYPE cos : {3u}) {
        // Counters reset per iteration so more COS types can be added to the list.
        g_opens = g_closes = 0;
        const _COSAPI_ENUM_ELEMENT e = element(cos, "dev");
        _COSAPIContext *context = reinterpret_cast<_COSAPIContext *>(0x1);
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_Connect(&e, nullptr, &context)) << cos;
        EXPECT_EQ(reinterpret_cast<_COSAPIContext *>(0x1), context);
        EXPECT_EQ(1, g_opens);
        EXPECT_EQ(1, g_closes);
    }
}

TEST_F(FacadeTest, OpenFailureArrivesConverted) {
    // COS type 3 has device type 7, so an open is attempted and the fake's DEVIO_CONNECT_FAIL
    // comes back as COSAPI_CONNECT_FAIL with no open counted.
    g_connectResult = DEVIO_CONNECT_FAIL;
    const _COSAPI_ENUM_ELEMENT e = element(3, "dev");
    _COSAPIContext *context = nullptr;
    EXPECT_EQ(COSAPI_CONNECT_FAIL, COSAPI_Connect(&e, nullptr, &context));
    EXPECT_EQ(nullptr, context);
}

TEST_F(FacadeTest, ConnectInitialisesTheDeviceWithAPrivateControlCopy) {
    _cosDeviceContext control{};
    control.timeoutValid = 1;
    control.timeout = 4321;
    const _COSAPI_ENUM_ELEMENT e = element(202, "module-a");
    _COSAPIContext *context = nullptr;
    // The builder argument replaces how the instance is made, here with one whose device API
    // records what its init receives.
    ASSERT_EQ(COSAPI_OK, cosapi::connect(&e, &control, &context, facadetest::buildWithScriptedDevAPI));
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(1, g_opens);
    EXPECT_EQ(202u, context->cosType);
    EXPECT_EQ(context->deviceHandle, ScriptedDevAPI::s_lastHandle);
    // The init sees a pointer other than the caller's control block, yet with the caller's timeout
    // 4321, so connect passes a copy.
    EXPECT_NE(static_cast<const void *>(&control), ScriptedDevAPI::s_lastContextPointer);
    EXPECT_EQ(4321u, ScriptedDevAPI::s_lastContext.timeout);
    EXPECT_EQ("module-a", ScriptedDevAPI::s_lastName);
    // The init also receives the device name with a length of 512.
    EXPECT_EQ(512u, ScriptedDevAPI::s_lastLength);

    ASSERT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
    EXPECT_EQ(1, g_closes);  // the default uninitdevice closed the device
}

TEST_F(FacadeTest, FailedInitialisationClosesAndFreesEverything) {
    // The scripted init fails, so connect must close the device, free what it built and leave the
    // out-pointer unchanged.
    ScriptedDevAPI::s_initResult = COSAPI_DEV_TIMEOUT;
    const _COSAPI_ENUM_ELEMENT e = element(202, "module-a");
    _COSAPIContext *context = reinterpret_cast<_COSAPIContext *>(0x1);
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, cosapi::connect(&e, nullptr, &context, facadetest::buildWithScriptedDevAPI));
    EXPECT_EQ(reinterpret_cast<_COSAPIContext *>(0x1), context);
    EXPECT_EQ(1, g_closes);

    // An instance without a device API is refused the same way.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, cosapi::connect(&e, nullptr, &context, facadetest::buildWithoutDevAPI));
    EXPECT_EQ(2, g_closes);
}

TEST_F(FacadeTest, DisconnectFreesTheContextWhateverTheDeviceAnswers) {
    const _COSAPI_ENUM_ELEMENT e = element(202, "module-a");
    _COSAPIContext *context = nullptr;
    ASSERT_EQ(COSAPI_OK, cosapi::connect(&e, nullptr, &context, facadetest::buildWithScriptedDevAPI));
    void *handle = context->deviceHandle;
    // Uninit now fails and leaves the device open, so Disconnect must still free the context and
    // return uninit's code.
    ScriptedDevAPI::s_uninitCloses = false;
    ScriptedDevAPI::s_uninitResult = COSAPI_COMMUNICATE_FAIL;
    EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, COSAPI_DisConnect(context, nullptr));
    EXPECT_EQ(0, journal().live);  // instance released anyway
    // This device API left the device open.
    EXPECT_EQ(0, g_closes);
    // Closes the device by hand so that TearDown finds opens and closes balanced.
    DeviceIo_DisConnect_Ex(static_cast<DeviceIoHandle *>(handle), nullptr);

    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_DisConnect(nullptr, nullptr));
}

TEST_F(FacadeTest, ContextHelpers) {
    _COSAPIContext *context = reinterpret_cast<_COSAPIContext *>(0x1);
    // Unlike Connect, InitContext stores null in the out-pointer when the COS type has no Core.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_Inner_InitContext(&context, &g_token, 3));
    EXPECT_EQ(nullptr, context);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_Inner_InitContext(nullptr, &g_token, 3));
    ASSERT_EQ(COSAPI_OK, cosapi::initContext(&context, &g_token, 202, facadetest::buildWithScriptedDevAPI));
    EXPECT_EQ(static_cast<void *>(&g_token), context->deviceHandle);
    EXPECT_NE(nullptr, context->instance);
    // FreeContext releases the instance without closing the handle; this handle was never opened,
    // so a close would unbalance TearDown's check.
    EXPECT_EQ(COSAPI_OK, COSAPI_Inner_FreeContext(context));
    // Freeing a null context succeeds.
    EXPECT_EQ(COSAPI_OK, COSAPI_Inner_FreeContext(nullptr));
}

// ---- utilities -------------------------------------------------------------------

TEST(FacadeUtilityTest, LibraryConfigureKeepsTheLowByte) {
    EXPECT_EQ(0u, cosapi::libraryConfigure());
    // 0x1A5 is stored as 0xA5: only the low byte is kept.
    EXPECT_EQ(COSAPI_OK, COSAPI_SetLibraryConfigure(0x1A5));
    EXPECT_EQ(0xA5u, cosapi::libraryConfigure());
    // Restores the default so later tests see zero.
    COSAPI_SetLibraryConfigure(0);
}

TEST(FacadeUtilityTest, DiskDeviceTypes) {
    // Among device types 0 to 199, exactly these eleven count as disk devices.
    const std::vector<_DEV_DEVTYPE> disks = {17, 18, 19, 23, 24, 27, 31, 32, 33, 43, 50};
    for (_DEV_DEVTYPE t = 0; t < 200; ++t) {
        const bool expected = std::find(disks.begin(), disks.end(), t) != disks.end();
        EXPECT_EQ(expected, COSAPI_Inner_IsDiskDevice(t)) << t;
    }
}

// Collects everything one call to COSAPI_Inner_GetDiskSeperateNames produces.
struct Split {
    uint32_t rc;
    std::string first, second, third;
    size_t number;
};

// The real buffers are 64 bytes; smaller sizes may be passed to test the size checks. The "-" and
// 999 presets show which outputs the call never wrote.
Split split(const char *name, size_t firstSize = 64, size_t secondSize = 64, size_t thirdSize = 64) {
    char first[64] = "-", second[64] = "-", third[64] = "-";
    size_t number = 999;
    Split s;
    s.rc = COSAPI_Inner_GetDiskSeperateNames(name, first, firstSize, second, secondSize, third, thirdSize, &number);
    s.first = first;
    s.second = second;
    s.third = third;
    s.number = number;
    return s;
}

TEST(FacadeUtilityTest, DiskNamesSplitIntoTheirParts) {
    // The text before the first ampersand and the third field are skipped; the second and fourth
    // fields give the first two parts, a number follows the fourth ampersand, and the text after
    // the hash is the third part, so ":rest" after 12 is ignored.
    const Split ok = split("disk&VEND&skip&PROD&12:rest#SER-1");
    EXPECT_EQ(COSAPI_OK, ok.rc);
    EXPECT_EQ("VEND", ok.first);
    EXPECT_EQ("PROD", ok.second);
    EXPECT_EQ(12u, ok.number);
    EXPECT_EQ("SER-1", ok.third);

    struct Case {
        const char *name;
        uint32_t rc;
        const char *first, *second;
    } cases[] = {
        {"disk&VEND", COSAPI_DEVNAME_PARSE_FAIL, "-", "-"},
        {"disk&VEND&skip&PROD", COSAPI_DEVNAME_PARSE_FAIL, "VEND", "-"},
        {"disk&VEND&skip&PROD&x1#S", COSAPI_ARGUMENTBAD, "VEND", "PROD"},
        {"disk&VEND&skip&PROD&7", COSAPI_DEVNAME_PARSE_FAIL, "VEND", "PROD"},
        {"disk&VEND&skip&PROD&99999999999999999999999#S", COSAPI_ARGUMENTBAD, "VEND", "PROD"},
    };
    // Too few ampersands or a number without a hash is a parse failure; a non-numeric or
    // overflowing number is an argument error. Parts found before the failure stay written.
    for (const auto &c : cases) {
        const Split s = split(c.name);
        EXPECT_EQ(c.rc, s.rc) << c.name;
        EXPECT_EQ(c.first, s.first) << c.name;
        EXPECT_EQ(c.second, s.second) << c.name;
    }
    // A part must fit together with its NUL; earlier parts stay written.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, split("d&VEND&s&PROD&1#S", 4).rc);
    EXPECT_EQ(COSAPI_OK, split("d&VEND&s&PROD&1#S", 5).rc);
    // "SERIAL" needs seven bytes but only six are allowed; the second part was written before the
    // check failed.
    const Split late = split("d&VEND&s&PROD&1#SERIAL", 64, 64, 6);
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, late.rc);
    EXPECT_EQ("PROD", late.second);

    char b[8];
    size_t n = 0;
    // A null name or a null number pointer is an argument error.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_Inner_GetDiskSeperateNames(nullptr, b, 8, b, 8, b, 8, &n));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_Inner_GetDiskSeperateNames("a&b&c&d&1#e", b, 8, b, 8, b, 8, nullptr));
}

// Names as the system may hand them over: empty parts, a separator at the
// end, no number. The buffers start as "-" and the number as 999, so a part
// never written and an empty part written with its NUL tell apart.
TEST(FacadeUtilityTest, DiskNamesWithEmptyPartsTrailingSeparatorsOrNoNumber) {
    struct Case {
        const char *name;
        uint32_t rc;
        const char *first, *second, *third;
        size_t number;
    } cases[] = {
        // empty segments
        {"disk&&skip&PROD&3#S", COSAPI_OK, "", "PROD", "S", 3},
        {"disk&VEND&&PROD&3#S", COSAPI_OK, "VEND", "PROD", "S", 3},
        {"disk&VEND&skip&&3#S", COSAPI_OK, "VEND", "", "S", 3},
        {"&VEND&skip&PROD&3#S", COSAPI_OK, "VEND", "PROD", "S", 3},
        {"&&&&0#", COSAPI_OK, "", "", "", 0},
        // a separator at the end
        {"disk&VEND&skip&PROD&3#", COSAPI_OK, "VEND", "PROD", "", 3},
        {"disk&VEND&skip&PROD&3#S#", COSAPI_OK, "VEND", "PROD", "S#", 3},
        {"disk&VEND&skip&PROD&3#S&", COSAPI_OK, "VEND", "PROD", "S&", 3},
        {"disk&VEND&skip&PROD&3&", COSAPI_DEVNAME_PARSE_FAIL, "VEND", "PROD", "-", 3},
        {"disk&VEND&skip&PROD&", COSAPI_ARGUMENTBAD, "VEND", "PROD", "-", 999},
        {"disk&VEND&skip&", COSAPI_DEVNAME_PARSE_FAIL, "VEND", "-", "-", 999},
        {"disk&VEND&", COSAPI_DEVNAME_PARSE_FAIL, "VEND", "-", "-", 999},
        {"disk&", COSAPI_DEVNAME_PARSE_FAIL, "-", "-", "-", 999},
        {"", COSAPI_DEVNAME_PARSE_FAIL, "-", "-", "-", 999},
        // no number, or one as "%zd" reads it
        {"disk&VEND&skip&PROD&#S", COSAPI_ARGUMENTBAD, "VEND", "PROD", "-", 999},
        {"disk&VEND&skip&PROD&-#S", COSAPI_ARGUMENTBAD, "VEND", "PROD", "-", 999},
        {"disk&VEND&skip&PROD& #S", COSAPI_ARGUMENTBAD, "VEND", "PROD", "-", 999},
        {"disk&VEND&skip&PROD& 7#S", COSAPI_OK, "VEND", "PROD", "S", 7},
        {"disk&VEND&skip&PROD&-1#S", COSAPI_OK, "VEND", "PROD", "S", SIZE_MAX},
        // the hash counts only after the fourth ampersand
        {"d#X&VEND&skip&PROD&3", COSAPI_DEVNAME_PARSE_FAIL, "VEND", "PROD", "-", 3},
    };
    // The third part is all text after the first hash that follows the fourth ampersand, trailing
    // separators included. A negative number read as -1 is stored in the size_t as SIZE_MAX, and a
    // hash before the fourth ampersand is not a separator.
    for (const auto &c : cases) {
        const Split s = split(c.name);
        EXPECT_EQ(c.rc, s.rc) << '"' << c.name << '"';
        EXPECT_EQ(c.first, s.first) << '"' << c.name << '"';
        EXPECT_EQ(c.second, s.second) << '"' << c.name << '"';
        EXPECT_EQ(c.third, s.third) << '"' << c.name << '"';
        EXPECT_EQ(c.number, s.number) << '"' << c.name << '"';
    }
}

// same is 1 when the first, second and third parts match, whatever the skipped fields hold ("x"
// against "y", "s" against "other"); newer is 1 only when the parts match and b's number is
// larger, so 3 against 5 gives 1 while 5 against 3 and 4 against 4 give 0.
TEST(FacadeUtilityTest, DiskNameUpdateComparesPartsAndNumbers) {
    struct Case {
        const char *a, *b;
        unsigned char same, newer;
    } cases[] = {
        {"x&V&s&P&3#S", "y&V&other&P&5#S", 1, 1},
        {"x&V&s&P&5#S", "x&V&s&P&3#S", 1, 0},
        {"x&V&s&P&4#S", "x&V&s&P&4#S", 1, 0},
        {"x&V&s&P&3#S", "x&V&s&Q&5#S", 0, 0},
        {"x&V&s&P&3#S", "x&V&s&P&5#T", 0, 0},
    };
    for (const auto &c : cases) {
        // Presetting both to 9 shows that the call writes each output.
        unsigned char same = 9, newer = 9;
        ASSERT_EQ(COSAPI_OK, BV_COSAPI_Inner_IsDiskNameNeedUpdate(c.a, c.b, &same, &newer)) << c.a << " " << c.b;
        EXPECT_EQ(c.same, same) << c.a << " " << c.b;
        EXPECT_EQ(c.newer, newer) << c.a << " " << c.b;
    }
    unsigned char same = 0, newer = 0;
    const std::string longPart = "x&" + std::string(600, 'V') + "&s&P&3#S";
    // A 600-character first part is refused as a parse failure, like a name with too few fields; a
    // non-numeric number is an argument error, as in splitting.
    EXPECT_EQ(COSAPI_DEVNAME_PARSE_FAIL, BV_COSAPI_Inner_IsDiskNameNeedUpdate(longPart.c_str(), "x&V&s&P&3#S", &same, &newer));
    EXPECT_EQ(COSAPI_DEVNAME_PARSE_FAIL, BV_COSAPI_Inner_IsDiskNameNeedUpdate("x&V", "x&V&s&P&3#S", &same, &newer));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, BV_COSAPI_Inner_IsDiskNameNeedUpdate("x&V&s&P&z#S", "x&V&s&P&3#S", &same, &newer));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, BV_COSAPI_Inner_IsDiskNameNeedUpdate(nullptr, "a", &same, &newer));
}

}  // namespace
