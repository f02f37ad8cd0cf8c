// The fingerprint set of the SKF keys on the emulated token, told apart from
// the token commands that share its instructions, and the faults a test can
// ask the token for.
#include "tests/emulator/token/TokenTestSupport.h"

namespace {

using namespace tokentest;
using bvemu::token::FingerStep;
using bvemu::token::TokenFault;
using bvemu::token::TokenFaultKind;

Reply poll(SkfToken &token, uint8_t p1 = 0) { return send(token, case2(kCla, 0xF5, p1, 0, 0)); }
Bytes list(SkfToken &token) { return send(token, case2(kCla, 0xF6, 0x80, 0, 0)).data; }

TEST(TokenFinger, EnrolmentFollowsTheScript) {
    SkfToken token;
    EXPECT_EQ(hex("03"), poll(token).data);  // nothing running
    token.scriptFinger({{0xE4}, {0xEB, true}, {0xE1}});
    ASSERT_EQ(0x9000, send(token, case2(kCla, 0xF1, 0, 0, 0)).sw);
    EXPECT_EQ(hex("E4"), poll(token).data);
    const Reply lift = poll(token);
    EXPECT_EQ(0x6FEB, lift.sw);  // the state as a status word
    EXPECT_TRUE(lift.data.empty());
    EXPECT_EQ(hex("E1"), poll(token).data);
    EXPECT_EQ(hex("00"), list(token));
    EXPECT_EQ(hex("03"), poll(token).data);

    // A second finger takes the next index; with nothing scripted the poll waits.
    ASSERT_EQ(0x9000, send(token, case2(kCla, 0xF1, 0, 0, 0)).sw);
    EXPECT_EQ(hex("E0"), poll(token).data);
    token.scriptFinger({{0xE1}});
    EXPECT_EQ(hex("E1"), poll(token).data);
    EXPECT_EQ(hex("00 01"), list(token));

    const std::string id = bvemu::token::kDefaultFingerUserId;
    const Reply user = send(token, case2(kCla, 0x7F, 0, 0, 0));
    ASSERT_EQ(32u, user.data.size());
    EXPECT_EQ(0, std::memcmp(user.data.data(), id.data(), id.size()));
}

TEST(TokenFinger, VerificationAbortAndDeletion) {
    SkfToken token;
    token.scriptFinger({{0xE1}, {0xE1}, {0xE1}});
    for (int i = 0; i < 3; ++i) {
        send(token, case2(kCla, 0xF1, 0, 0, 0));
        poll(token);
    }
    ASSERT_EQ(hex("00 01 02"), list(token));

    // A match reports the scripted fingers; F8 is a match too.
    token.scriptFinger({{0xE0}, {0xF8, false, {2}}});
    ASSERT_EQ(0x9000, send(token, case2(kCla, 0xF2, 0, 0, 0)).sw);
    EXPECT_EQ(hex("E0"), poll(token).data);
    EXPECT_EQ(hex("F8"), poll(token).data);
    EXPECT_EQ(hex("02"), poll(token, 1).data);
    // No match named: the first enrolled finger.
    token.scriptFinger({{0xE1}});
    send(token, case3(kCla, 0xF2, 0, 0, hex("12 34")));  // selector form
    EXPECT_EQ(hex("E1"), poll(token).data);
    EXPECT_EQ(hex("00"), poll(token, 1).data);

    // An abort answers E3 at the next poll and ends the operation.
    token.scriptFinger({{0xE1}});
    send(token, case2(kCla, 0xF2, 0, 0, 0));
    ASSERT_EQ(0x9000, send(token, case2(kCla, 0xF4, 0, 0, 0)).sw);
    EXPECT_EQ(hex("E3"), poll(token).data);
    EXPECT_EQ(hex("03"), poll(token).data);

    // Delete one finger by index + 1, then all.
    ASSERT_EQ(0x9000, send(token, case2(kCla, 0xF3, 2, 0, 0)).sw);
    EXPECT_EQ(hex("00 02"), list(token));
    EXPECT_EQ(0x6A88, send(token, case2(kCla, 0xF3, 2, 0, 0)).sw);
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0xF3, 0, 0, hex("01 02"))).sw);  // selector form: all
    EXPECT_TRUE(list(token).empty());

    const auto selectors = token.withState([](bvemu::token::TokenState &s) { return s.finger.selectors; });
    EXPECT_EQ((std::vector<Bytes>{hex("12 34"), hex("01 02")}), selectors);
}

TEST(TokenFinger, SharedInstructionsGoByTheirForm) {
    SkfToken token;
    // Case 2 and the selector forms are the fingerprint commands ...
    EXPECT_EQ(0x9000, send(token, case3(kCla, 0xF1, 0, 0, hex("01 02 03"))).sw);
    EXPECT_EQ(0x9000, send(token, case3(kCla, 0xF6, 0x80, 0, hex("01 02 03"))).sw);
    EXPECT_EQ(0x9000, send(token, case2(kCla, 0xF4, 0, 0, 0)).sw);
    // ... case 4 the token commands: an external key pair (F3), an RSA pair (F1).
    Reply r = send(token, case4(kCla, 0xF3, 0, 0, be16(256), 0));
    EXPECT_EQ(0x9000, r.sw);
    EXPECT_EQ(96u, r.data.size());
    r = send(token, case4(kCla, 0xF1, 0, 0, be16(512), 0));
    EXPECT_EQ(0x9000, r.sw);
    EXPECT_EQ(2u * 64 + 4 + 5 * 32, r.data.size());
    // A case 4 external sign with a malformed key (F4) reaches the token command.
    EXPECT_EQ(0x6700, send(token, case4(kCla, 0xF4, 0, 0, cat({be32(256), Bytes(5), be32(32), Bytes(32)}), 0)).sw);
    // Other forms go to the token commands, which refuse them.
    EXPECT_EQ(0x6700, send(token, case3(kCla, 0xF6, 0x80, 0, hex("01"))).sw);
    EXPECT_EQ(0x6700, send(token, case3(kCla, 0xF4, 0, 0, hex("01"))).sw);
    EXPECT_EQ(hex("01 02 03"), token.withState([](bvemu::token::TokenState &s) { return s.finger.selectors[0]; }));
}

// ---- faults ------------------------------------------------------------------------

TEST(TokenFaults, OnRequest) {
    struct Case {
        const char *what;
        TokenFault fault;
        uint16_t sw;
        size_t dataSize;
    };
    TokenFault status;
    status.kind = TokenFaultKind::Status;
    status.status = 0x6A82;
    TokenFault shortReply;
    shortReply.kind = TokenFaultKind::Truncate;
    shortReply.amount = 4;
    TokenFault longReply;
    longReply.kind = TokenFaultKind::OverLong;
    longReply.amount = 3;
    const Case cases[] = {
        {"status word", status, 0x6A82, 0},
        {"short", shortReply, 0x9000, 230},
        {"over-long", longReply, 0x9000, 237},
    };
    for (const Case &c : cases) {
        SkfToken token;
        TokenFault fault = c.fault;
        fault.ins = 0x04;
        token.injectFault(fault);
        EXPECT_EQ(0x9000, send(token, case2(kCla, 0x50, 0, 0, 8)).sw) << c.what;  // another instruction
        const Reply r = send(token, case2(kCla, 0x04, 0, 0, 0));
        EXPECT_EQ(c.sw, r.sw) << c.what;
        EXPECT_EQ(c.dataSize, r.data.size()) << c.what;
        EXPECT_EQ(234u, send(token, case2(kCla, 0x04, 0, 0, 0)).data.size()) << c.what;  // once
        EXPECT_EQ(c.fault.text(), token.transcript()[1].fault) << c.what;
    }
}

TEST(TokenFaults, InnerLengthAndSilence) {
    SkfToken token;
    TokenFault inner;
    inner.kind = TokenFaultKind::InnerLength;
    inner.offset = 100;  // the cipher length of an encryption's blob
    inner.amount = 1000;
    token.injectFault(inner);
    Bytes scalar, point;
    evpSm2Pair(&scalar, &point);
    const Reply r = send(token, case4(kCla, 0x7A, 0, 0, cat({be32(256), point, be32(3), hex("01 02 03")}), 0));
    ASSERT_EQ(0x9000, r.sw);
    EXPECT_EQ(1003u, readBe32(r.data, 100));
    EXPECT_EQ(107u, r.data.size());

    // Silent until cleared, and the command is carried out all the same.
    TokenFault silent;
    silent.kind = TokenFaultKind::Silent;
    silent.times = 0;
    token.injectFault(silent);
    EXPECT_TRUE(token.exchange(case3(kCla, 0x02, 0, 0, bytesOf("QUIET"))).empty());
    EXPECT_TRUE(token.exchange(case2(kCla, 0x04, 0, 0, 0)).empty());
    token.clearFaults();
    const Reply info = send(token, case2(kCla, 0x04, 0, 0, 0));
    EXPECT_EQ(0, std::memcmp(info.data.data() + 132, "QUIET", 5));
}

}  // namespace
