// The KVRN platform commands over a USB module and a HID module: one behaviour
// table over both, against the emulated modules' KVRN store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/kvrn/KVRNAPI_FPModule.h"
#include "tests/COSAPI/api/test/ModuleRigs.h"

namespace {

using modulerigs::Bytes;
using modulerigs::NoParser;
using modulerigs::HidRig;
using KvrnUsbRig = modulerigs::UsbRig;

template <class Rig>
struct Kind;
template <>
struct Kind<KvrnUsbRig> {
    using Api = KVRNAPI_WBFMOH160FPModule;
    static BaseAPIEx_WBFKey *transport(KvrnUsbRig &rig) { return rig.transport(); }
};
template <>
struct Kind<HidRig> {
    using Api = KVRNAPI_HIDMOCFPModule;
    static BaseAPIEx_HIDKey *transport(HidRig &rig) { return &rig.transport; }
};

// Returns a record that addresses a slot by its index; the other tests pass these where a
// fingerprint slot is needed.
_COSAPI_FPRecord slot(uint64_t index) {
    _COSAPI_FPRecord r;
    COSAPI_InitFPRecord_Index(&r, index);
    return r;
}

// Derives from the rig, so every typed test below runs once over the USB transport and once over
// the HID transport, with the API object added on top.
template <class Rig>
class Kvrn : public Rig {
protected:
    using Api = typename Kind<Rig>::Api;
    // The rig is brought up first, and if that failed fatally, api stays null and the test body is
    // skipped by gtest. The trailing sent() drains anything recorded while setting up, so a test's
    // first sent() holds only its own commands.
    void SetUp() override {
        Rig::SetUp();
        if (::testing::Test::HasFatalFailure()) return;
        api = std::make_unique<NoParser<Api>>(Kind<Rig>::transport(*this));
        this->sent();
    }
    // The API is destroyed before the rig, so it never outlives the transport that the rig holds.
    void TearDown() override {
        api.reset();
        Rig::TearDown();
    }
    void *h() { return this->handle(); }
    void *c() { return this->context(); }

    std::unique_ptr<NoParser<Api>> api;
};

using Rigs = ::testing::Types<KvrnUsbRig, HidRig>;
// Each TYPED_TEST below is instantiated once for each of the two rigs.
TYPED_TEST_SUITE(Kvrn, Rigs);

// A 95-character name is the longest accepted. It goes out as command byte 0x55, the slot index,
// and a 96-byte field ending in a zero, so 2 + 96 = 98 bytes. Read back, it reports 96, which
// counts the terminator.
TYPED_TEST(Kvrn, NamesGoOutInTheirZeroFilledFieldAndComeBackWithTheirZero) {
    const _COSAPI_FPRecord three = slot(3);
    const std::string longest(95, 'n');
    ASSERT_EQ(COSAPI_OK, this->api->setFingerName(this->h(), this->c(), &three, longest.c_str()));
    std::vector<Bytes> sent = this->sent();
    ASSERT_EQ(1u, sent.size());
    ASSERT_EQ(2u + 96u, sent[0].size());
    EXPECT_EQ(0x55, sent[0][0]);
    EXPECT_EQ(3, sent[0][1]);
    // Bytes 2 to 96 of the packet are the name itself, and the last byte is its terminator.
    EXPECT_EQ(Bytes(longest.begin(), longest.end()), Bytes(sent[0].begin() + 2, sent[0].end() - 1));
    EXPECT_EQ(0, sent[0].back());

    char name[97];
    size_t length = 0;
    // A null buffer asks only for the size needed.
    ASSERT_EQ(COSAPI_OK, this->api->getFingerName(this->h(), this->c(), &three, nullptr, &length));
    EXPECT_EQ(96u, length);
    length = 95;
    // A 95-byte buffer is one short of 96, so the call is refused and the length is left as it was
    // given.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, this->api->getFingerName(this->h(), this->c(), &three, name, &length));
    EXPECT_EQ(95u, length);
    length = sizeof name;
    ASSERT_EQ(COSAPI_OK, this->api->getFingerName(this->h(), this->c(), &three, name, &length));
    EXPECT_EQ(96u, length);
    EXPECT_EQ(longest, std::string(name));

    // With its terminator, 96 characters need 97 bytes and no longer fit the field.
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR, this->api->setFingerName(this->h(), this->c(), &three, std::string(96, 'n').c_str()));
    // Discards anything recorded, so the next check sees only the empty-name command.
    this->sent();

    ASSERT_EQ(COSAPI_OK, this->api->setFingerName(this->h(), this->c(), &three, ""));
    sent = this->sent();
    ASSERT_EQ(1u, sent.size());
    Bytes empty{0x55, 3};
    // An empty name still fills the whole 96-byte field, here with zeros only.
    empty.resize(2 + 96, 0);
    EXPECT_EQ(empty, sent[0]);
    length = sizeof name;
    ASSERT_EQ(COSAPI_OK, this->api->getFingerName(this->h(), this->c(), &three, name, &length));
    // The reported length of 1 is the terminator alone.
    EXPECT_EQ(1u, length);
    EXPECT_STREQ("", name);
}

// Command 0x56 is scripted to return each answer. The name stops at the first zero byte, or at the
// end of the answer when there is none, and it is always terminated in the caller's buffer.
TYPED_TEST(Kvrn, NameAnswersEndAtTheirFirstZeroOrAtTheirEnd) {
    const _COSAPI_FPRecord one = slot(1);
    const struct {
        Bytes answer;
        std::string name;
    } cases[] = {{{'a', 'b', 'c', 0}, "abc"}, {{'a', 'b', 'c', 0, 'x', 'y'}, "abc"}, {{'w', 'x', 'y', 'z'}, "wxyz"}, {{}, ""}};
    for (const auto &c : cases) {
        this->answer(0x56, 0x00, c.answer);
        char name[16];
        // Filling the buffer with 0x7F shows any write past the terminator.
        std::memset(name, 0x7F, sizeof name);
        size_t length = sizeof name;
        ASSERT_EQ(COSAPI_OK, this->api->getFingerName(this->h(), this->c(), &one, name, &length)) << c.name;
        EXPECT_EQ(c.name.size() + 1, length) << c.name;
        EXPECT_EQ(c.name, std::string(name, length - 1)) << c.name;
        EXPECT_EQ(0, name[length - 1]) << c.name;
        // For "abc" the length is 4, so name[4] must still be 0x7F. For the empty answer the
        // length is 1, so name[1] must still be 0x7F.
        EXPECT_EQ(0x7F, name[length]) << c.name;
    }
}

// Slots 0 and 255 are the lowest and highest one-byte indexes, and each keeps its own template. A
// set goes out as 0x51, the index and the template bytes. A get goes out as 0x52 and the index.
TYPED_TEST(Kvrn, TemplatesAndHashesAreKeptPerSlot) {
    const _COSAPI_FPRecord a = slot(0), b = slot(255);
    const Bytes tplA(300, 0x11), tplB = {0x22, 0x23};
    ASSERT_EQ(COSAPI_OK, this->api->setTemplate(this->h(), this->c(), &a, tplA.data(), tplA.size()));
    ASSERT_EQ(COSAPI_OK, this->api->setTemplate(this->h(), this->c(), &b, tplB.data(), tplB.size()));
    std::vector<Bytes> sent = this->sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ((Bytes{0x51, 0xFF, 0x22, 0x23}), sent[1]);

    Bytes out(400, 0);
    size_t length = 0;
    ASSERT_EQ(COSAPI_OK, this->api->getTemplate(this->h(), this->c(), &a, nullptr, &length));
    // The null-buffer query reports slot 0's full 300 bytes.
    EXPECT_EQ(300u, length);
    length = 299;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, this->api->getTemplate(this->h(), this->c(), &a, out.data(), &length));
    // 299 is one byte short, so the call is refused and the given length is kept.
    EXPECT_EQ(299u, length);
    length = out.size();
    ASSERT_EQ(COSAPI_OK, this->api->getTemplate(this->h(), this->c(), &b, out.data(), &length));
    EXPECT_EQ(tplB, Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length)));
    EXPECT_EQ((Bytes{0x52, 0xFF}), this->sent().back());

    // Drains the get commands before the hash round.
    this->sent();
    Bytes hash(32);
    // The values 0, 3, 6 and so on make every hash byte distinct, so any reordering would show.
    for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(i * 3);
    ASSERT_EQ(COSAPI_OK, this->api->setHash(this->h(), this->c(), &b, hash.data(), hash.size()));
    length = out.size();
    ASSERT_EQ(COSAPI_OK, this->api->getHash(this->h(), this->c(), &b, out.data(), &length));
    EXPECT_EQ(hash, Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length)));
    // Slot 0 has no hash: the module's refusal is mapped.
    length = out.size();
    EXPECT_NE(COSAPI_OK, this->api->getHash(this->h(), this->c(), &a, out.data(), &length));

    this->sent();
    const Bytes self(32, 0x5A);
    ASSERT_EQ(COSAPI_OK, this->api->setSelfData(this->h(), this->c(), self.data(), self.size()));
    // Self data carries no slot index, only 0x50 followed by the 32 bytes.
    Bytes expected{0x50};
    expected.insert(expected.end(), self.begin(), self.end());
    EXPECT_EQ(std::vector<Bytes>{expected}, this->sent());
}

// The command is sent as 0x5F followed by its bytes unchanged. The emulated module answers with
// the bytes reversed and 90 00, and all five bytes, status word included, come back to the caller.
TYPED_TEST(Kvrn, FidoCommandsAreCarriedAsTheyAre) {
    const Bytes command = {0x10, 0x20, 0x30};
    unsigned char out[8];
    size_t length = sizeof out;
    ASSERT_EQ(COSAPI_OK, this->api->sendFidoCommand(this->h(), this->c(), command.data(), command.size(), out, &length));
    EXPECT_EQ((Bytes{0x30, 0x20, 0x10, 0x90, 0x00}), Bytes(out, out + length));
    EXPECT_EQ((std::vector<Bytes>{{0x5F, 0x10, 0x20, 0x30}}), this->sent());
    // A 4-byte buffer cannot take the 5-byte answer, so the call is refused and the length stays
    // 4.
    length = 4;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL,
              this->api->sendFidoCommand(this->h(), this->c(), command.data(), command.size(), out, &length));
    EXPECT_EQ(4u, length);
}

// Any nonzero flag goes out as 0xA6 0x55, and zero goes out as 0xA6 0xFF. A read goes out as 0xA5
// alone. Only a first answer byte of 0x55 reads back as 1. Any other first byte reads as 0,
// trailing bytes are ignored, and an empty answer is refused with the output untouched.
TYPED_TEST(Kvrn, MultiFingerFlag) {
    for (unsigned char flag : {1, 0x55, 0xFF}) {
        ASSERT_EQ(COSAPI_OK, this->api->setMultiFingerFlag(this->h(), this->c(), flag));
        EXPECT_EQ((std::vector<Bytes>{{0xA6, 0x55}}), this->sent());
    }
    // The value 9 shows that the call really overwrites the output.
    unsigned char value = 9;
    ASSERT_EQ(COSAPI_OK, this->api->getMultiFingerFlag(this->h(), this->c(), &value));
    EXPECT_EQ(1, value);
    EXPECT_EQ((std::vector<Bytes>{{0xA5}}), this->sent());
    ASSERT_EQ(COSAPI_OK, this->api->setMultiFingerFlag(this->h(), this->c(), 0));
    EXPECT_EQ((std::vector<Bytes>{{0xA6, 0xFF}}), this->sent());
    ASSERT_EQ(COSAPI_OK, this->api->getMultiFingerFlag(this->h(), this->c(), &value));
    EXPECT_EQ(0, value);

    const struct {
        Bytes answer;
        uint32_t rc;
        unsigned char flag;
    } cases[] = {{{0x55}, COSAPI_OK, 1}, {{0x55, 0x00}, COSAPI_OK, 1}, {{0xFF}, COSAPI_OK, 0},
                 {{0x54}, COSAPI_OK, 0}, {{0x01}, COSAPI_OK, 0}, {{}, COSAPI_RECEIVE_DATA_INVALID, 7}};
    // Each case starts from 7, so the empty-answer case can prove the output was left alone.
    for (const auto &c : cases) {
        this->answer(0xA5, 0x00, c.answer);
        value = 7;
        EXPECT_EQ(c.rc, this->api->getMultiFingerFlag(this->h(), this->c(), &value));
        EXPECT_EQ(c.flag, value);
    }
}

// Slot 0x1234 does not fit the one-byte index used above, a data record is not an index record,
// and a zero-initialised record is neither. Each bad argument must be refused before anything is
// sent.
TYPED_TEST(Kvrn, ArgumentsAreRefusedBeforeAnythingIsSent) {
    const _COSAPI_FPRecord good = slot(2), wide = slot(0x1234), none = {};
    _COSAPI_FPRecord data;
    const unsigned char id[2] = {1, 2};
    COSAPI_InitFPRecord_Data(&data, id, sizeof id);
    const Bytes b31(31, 1), b32(32, 1), b33(33, 1);
    unsigned char out[8];
    size_t n = sizeof out;
    char text[8];
    auto *api = this->api.get();
    void *h = this->h();
    void *c = this->c();
    // Every call runs while this vector is built, and each pair keeps the expected code next to
    // the one returned.
    const std::vector<std::pair<const char *, std::pair<uint32_t, uint32_t>>> cases = {
        {"self data null", {COSAPI_ARGUMENTBAD, api->setSelfData(h, c, nullptr, 32)}},
        {"self data 31", {COSAPI_DATA_LEN_ERROR, api->setSelfData(h, c, b31.data(), 31)}},
        {"self data 33", {COSAPI_DATA_LEN_ERROR, api->setSelfData(h, c, b33.data(), 33)}},
        {"hash 31", {COSAPI_DATA_LEN_ERROR, api->setHash(h, c, &good, b31.data(), 31)}},
        {"hash 33", {COSAPI_DATA_LEN_ERROR, api->setHash(h, c, &good, b33.data(), 33)}},
        {"hash null", {COSAPI_ARGUMENTBAD, api->setHash(h, c, &good, nullptr, 32)}},
        {"hash wide slot", {COSAPI_ARGUMENTBAD, api->setHash(h, c, &wide, b32.data(), 32)}},
        {"template null record", {COSAPI_ARGUMENTBAD, api->setTemplate(h, c, nullptr, b32.data(), 32)}},
        {"template data record", {COSAPI_ARGUMENTBAD, api->setTemplate(h, c, &data, b32.data(), 32)}},
        {"template empty record", {COSAPI_ARGUMENTBAD, api->setTemplate(h, c, &none, b32.data(), 32)}},
        {"template wide slot", {COSAPI_ARGUMENTBAD, api->setTemplate(h, c, &wide, b32.data(), 32)}},
        {"template zero length", {COSAPI_ARGUMENTBAD, api->setTemplate(h, c, &good, b32.data(), 0)}},
        {"get template no length", {COSAPI_ARGUMENTBAD, api->getTemplate(h, c, &good, out, nullptr)}},
        {"get template wide slot", {COSAPI_ARGUMENTBAD, api->getTemplate(h, c, &wide, out, &n)}},
        {"get hash data record", {COSAPI_ARGUMENTBAD, api->getHash(h, c, &data, out, &n)}},
        {"name null", {COSAPI_ARGUMENTBAD, api->setFingerName(h, c, &good, nullptr)}},
        {"name wide slot", {COSAPI_ARGUMENTBAD, api->setFingerName(h, c, &wide, "x")}},
        {"get name no length", {COSAPI_ARGUMENTBAD, api->getFingerName(h, c, &good, text, nullptr)}},
        {"get name wide slot", {COSAPI_ARGUMENTBAD, api->getFingerName(h, c, &wide, text, &n)}},
        {"fido null", {COSAPI_ARGUMENTBAD, api->sendFidoCommand(h, c, nullptr, 3, out, &n)}},
        {"fido empty", {COSAPI_ARGUMENTBAD, api->sendFidoCommand(h, c, b32.data(), 0, out, &n)}},
        {"fido no length", {COSAPI_ARGUMENTBAD, api->sendFidoCommand(h, c, b32.data(), 3, out, nullptr)}},
        {"flag null", {COSAPI_ARGUMENTBAD, api->getMultiFingerFlag(h, c, nullptr)}},
    };
    for (const auto &k : cases) EXPECT_EQ(k.second.first, k.second.second) << k.first;
    // No case sent anything, so each refusal happened before the transport was used.
    EXPECT_TRUE(this->sent().empty());
    // The data record is freed here; the index records are not.
    COSAPI_FreeFPRecord(&data);

    using Api = typename Kind<TypeParam>::Api;
    // An API with no transport and no parser reports BASEAPI_INVALID, so a missing transport is
    // reported ahead of a missing parser.
    NoParser<Api> orphan(nullptr);
    orphan.dropParser();
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.setSelfData(h, c, b32.data(), 32));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.getMultiFingerFlag(h, c, out));
    // Once the parser is removed from the working API, calls are refused before sending, and the
    // check at the end shows that nothing reached the module.
    api->dropParser();
    EXPECT_EQ(COSAPI_RECVPARSER_INVALID, api->setSelfData(h, c, b32.data(), 32));
    EXPECT_EQ(COSAPI_RECVPARSER_INVALID, api->getFingerName(h, c, &good, text, &n));
    EXPECT_EQ(COSAPI_RECVPARSER_INVALID, api->setMultiFingerFlag(h, c, 1));
    EXPECT_TRUE(this->sent().empty());
}

}  // namespace
