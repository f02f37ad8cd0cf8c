// Every status byte and status word of the parsers, against tables written
// out here: the listed values, then the stated default for the rest.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/RecvParser.h"

namespace {

using ByteMap = std::map<unsigned, uint32_t>;

// Returns the entry for key, or fallback when the table has no entry. This is how each table's
// default for unlisted values is applied.
uint32_t lookup(const ByteMap &map, unsigned key, uint32_t fallback) {
    auto it = map.find(key);
    return it == map.end() ? fallback : it->second;
}

// Expected results of RecvParser_SModule::receiveData2COSRet; every byte not listed must give
// COSAPI_UNKOWN.
const ByteMap kModule = {
    {0x00, 0},
    {0xE1, 0},
    {0xD1, 0},
    {0xF1, 0},
    {0xE0, COSAPI_DEV_WAITING},
    {0xD0, COSAPI_DEV_WAITING},
    {0xF0, COSAPI_DEV_WAITING},
    {0xE2, COSAPI_DEV_FP_COMMON_ERROR},
    {0xD2, COSAPI_DEV_FP_COMMON_ERROR},
    {0xF2, COSAPI_DEV_FP_COMMON_ERROR},
    {0xE3, COSAPI_DEV_OP_CANCEL},
    {0xD3, COSAPI_DEV_OP_CANCEL},
    {0xF3, COSAPI_DEV_OP_CANCEL},
    {0xE4, COSAPI_DEV_FP_GOOD_FINGER},
    {0xE5, COSAPI_DEV_FP_REDUNDANT},
    {0xE6, COSAPI_DEV_FP_BAD_IMAGE},
    {0xE7, COSAPI_DEV_FP_NO_FINGER},
    {0xD4, COSAPI_DEV_FP_NO_FINGER},
    {0xF4, COSAPI_DEV_FP_NO_FINGER},
    {0xE8, COSAPI_DEV_FP_NOT_FULL_FINGER},
    {0xD5, COSAPI_DEV_FP_NOT_FULL_FINGER},
    {0xF5, COSAPI_DEV_FP_NOT_FULL_FINGER},
    {0xE9, COSAPI_DEV_STORAGE_ERROR},
    {0xF6, COSAPI_DEV_STORAGE_ERROR},
    {0xEA, COSAPI_DEV_TIMEOUT},
    {0xF7, COSAPI_DEV_TIMEOUT},
    {0xEB, COSAPI_DEV_FP_WAIT_FINGEROFF},
    {0xD6, COSAPI_DEV_FP_WAIT_FINGEROFF},
    {0xEC, COSAPI_DEV_FP_MULTI_FINGER},
    {0xFA, COSAPI_DEV_STATE_INVALID},
    {0xFB, COSAPI_DEV_STATE_INVALID},
    {0xFC, COSAPI_COMMAND_INVALID},
    {0xFF, COSAPI_COMMAND_CRC_ERROR},
    {0x02, COSAPI_RECV_MORE_DATA},
};

// Expected results of RecvParser_SKF::fpState2COSRet, also used for the low byte of status words
// whose SW1 is 0x6F. Unlisted bytes give COSAPI_UNKOWN. Some bytes differ from kModule: 0x00, for
// example, gives COSAPI_DEV_BUSY here and 0 there.
const ByteMap kKeyFingerState = {
    {0xD1, 0},
    {0xE1, 0},
    {0xF1, 0},
    {0xD0, COSAPI_DEV_WAITING},
    {0xE0, COSAPI_DEV_WAITING},
    {0xEE, COSAPI_DEV_WAITING},
    {0xF0, COSAPI_DEV_WAITING},
    {0x00, COSAPI_DEV_BUSY},
    {0x09, COSAPI_DEV_FP_COMMON_ERROR},
    {0xE2, COSAPI_DEV_FP_COMMON_ERROR},
    {0xF2, COSAPI_DEV_FP_COMMON_ERROR},
    {0xE7, COSAPI_DEV_FP_NO_FINGER},
    {0xF4, COSAPI_DEV_FP_NO_FINGER},
    {0xE8, COSAPI_DEV_FP_NOT_FULL_FINGER},
    {0xF5, COSAPI_DEV_FP_NOT_FULL_FINGER},
    {0xD2, COSAPI_DEV_FP_BAD_IMAGE},
    {0xE6, COSAPI_DEV_FP_BAD_IMAGE},
    {0xE5, COSAPI_DEV_FP_REDUNDANT},
    {0xE4, COSAPI_DEV_FP_GOOD_FINGER},
    {0x08, COSAPI_DEV_STORAGE_ERROR},
    {0xE9, COSAPI_DEV_STORAGE_ERROR},
    {0xF6, COSAPI_DEV_STORAGE_ERROR},
    {0xE3, COSAPI_DEV_OP_CANCEL},
    {0xF3, COSAPI_DEV_OP_CANCEL},
    {0xEA, COSAPI_DEV_TIMEOUT},
    {0xF7, COSAPI_DEV_TIMEOUT},
    {0xD6, COSAPI_DEV_FP_WAIT_FINGEROFF},
    {0xEB, COSAPI_DEV_FP_WAIT_FINGEROFF},
    {0x03, COSAPI_DEV_STATE_INVALID},
    {0x05, COSAPI_DEV_DATA_NOT_FOUND},
    {0xF8, COSAPI_DEV_FP_VERIFY_OK_WITHOUT_AUTH},
};

// Whole status words with their own result.
const ByteMap kWords = {
    {0x9000, 0},
    {0x6981, COSAPI_DEV_STRUCT_INVALID},
    {0x6982, COSAPI_DEV_NEED_PIN},
    {0x6983, COSAPI_DEV_PIN_LOCKED},
    {0x6984, COSAPI_DEV_DATA_NOT_FOUND},
    {0x6985, COSAPI_DEV_STATE_INVALID},
    {0x6988, COSAPI_SM_OBJ_ERROR},
    {0x698A, COSAPI_APP_NOT_OPEN},
    {0x6A81, COSAPI_NOT_SUPPORTED},
    {0x6A82, COSAPI_FILE_NOT_FOUND},
    {0x6A93, COSAPI_FILE_NOT_FOUND},
    {0x6A83, COSAPI_DEV_DATA_NOT_FOUND},
    {0x6A88, COSAPI_DEV_DATA_NOT_FOUND},
    {0x6A84, COSAPI_DEV_STORAGE_FULL},
    {0x6A85, COSAPI_DATA_LEN_ERROR},
    {0x6A87, COSAPI_DATA_LEN_ERROR},
    {0x6A86, COSAPI_DEV_P1P2_INVALID},
    {0x6A89, COSAPI_APP_EXISTS},
    {0x6A8A, COSAPI_APP_REOPEN},
    {0x6A8B, COSAPI_APP_NOT_FOUND},
    {0x6A8C, COSAPI_SYM_KEY_NOT_FOUND},
    {0x6A90, COSAPI_APP_MUTLIOPEN_ERROR},
    {0x6A91, COSAPI_CONT_NOT_FOUND},
    {0x6A94, COSAPI_CONT_NOT_FOUND},
    {0x6A92, COSAPI_FILE_EXISTS},
    {0x6A95, COSAPI_CONT_KEYPAIR_NOT_FOUND},
    {0x6A96, COSAPI_CERT_NOT_FOUND},
    {0x6A97, COSAPI_DATA_WRITE_ERROR},
    {0x6A98, COSAPI_ASYM_VERIFY_ERROR},
    {0x6A99, COSAPI_SESSKEY_ALG_INVALID},
    {0x6A9A, COSAPI_ASYM_ENC_ERROR},
    {0x6A9B, COSAPI_ASYM_DEC_ERROR},
    {0x6A9C, COSAPI_ASYM_SIG_ERROR},
    {0x6A9D, COSAPI_HASH_ALG_INVALID},
    {0x6A9E, COSAPI_NEED_MORE_DATA},
    {0x6A9F, COSAPI_KEY_NOT_FOUND},
    {0x6B00, COSAPI_FILE_OFFSET_OVERFLOW},
    {0x6B01, COSAPI_KEYAGREE_DATA_GEN_ERROR},
    {0x6B02, COSAPI_KEYAGREE_ERROR},
    {0x6E01, COSAPI_FILE_SIZE_OVERFLOW},
    {0x6E02, COSAPI_CON_EXISTS},
};

// What the rest of each SW1 gives.
const ByteMap kSw1 = {
    {0x63, COSAPI_DEV_PIN_VERIFY_FAIL},
    {0x64, COSAPI_DEV_STORAGE_ERROR},
    {0x65, COSAPI_DEV_STORAGE_ERROR},
    {0x67, COSAPI_DATA_LEN_ERROR},
    {0x68, COSAPI_COMMAND_INVALID},
    {0x69, COSAPI_COMMAND_INVALID},
    {0x6A, COSAPI_IN_DATA_INVALID},
    {0x6B, COSAPI_DEV_P1P2_INVALID},
    {0x6C, COSAPI_DEV_LE_INVALID},
    {0x6D, COSAPI_COMMAND_INVALID},
    {0x6E, COSAPI_COMMAND_INVALID},
};

// Comparing result names rather than codes makes failures print readable text.
std::string name(uint32_t code) { return COSCommon_GetCOSReturnString(code); }

// Walks all 256 bytes, so a new or changed mapping anywhere fails, not only one in the listed
// entries.
TEST(RecvParser, ModuleStatusEveryByte) {
    for (unsigned b = 0; b < 256; ++b)
        EXPECT_EQ(lookup(kModule, b, COSAPI_UNKOWN),
                  RecvParser_SModule::receiveData2COSRet(static_cast<unsigned char>(b)))
            << std::hex << b;
    // The named constant SMODULE_ST_NO_FINGER must map to the same no-finger result.
    EXPECT_EQ(COSAPI_DEV_FP_NO_FINGER, RecvParser_SModule::receiveData2COSRet(SMODULE_ST_NO_FINGER));
}

TEST(RecvParser, KeyFingerStateEveryByte) {
    for (unsigned b = 0; b < 256; ++b)
        EXPECT_EQ(lookup(kKeyFingerState, b, COSAPI_UNKOWN),
                  RecvParser_SKF::fpState2COSRet(static_cast<unsigned char>(b)))
            << std::hex << b;
    // A key's fingerprint state is not a module status.
    EXPECT_EQ(COSAPI_DEV_FP_NO_FINGER, RecvParser_SModule::receiveData2COSRet(0xD4));
    // 0xD4 has a result in the module table but is absent from the key table, so the two parsers
    // cannot share one table.
    EXPECT_EQ(COSAPI_UNKOWN, RecvParser_SKF::fpState2COSRet(0xD4));
}

// Builds each expected value in order of precedence: a whole-word entry first, then for SW1 0x6F
// the low byte through the key fingerprint table, and otherwise the SW1 default.
TEST(RecvParser, StatusWordEveryWord) {
    for (unsigned sw = 0; sw <= 0xFFFF; ++sw) {
        uint32_t expected;
        auto whole = kWords.find(sw);
        if (whole != kWords.end()) {
            expected = whole->second;
        } else if ((sw >> 8) == 0x6F) {
            expected = lookup(kKeyFingerState, sw & 0xFF, COSAPI_UNKOWN);
        } else {
            expected = lookup(kSw1, sw >> 8, COSAPI_UNKOWN);
        }
        const uint32_t got = RecvParser_SKF::receiveData2COSRet(static_cast<uint16_t>(sw));
        // Reports the first mismatch and stops, since a broken rule would otherwise emit thousands
        // of failures across the 65536 words.
        if (got != expected) {
            ADD_FAILURE() << std::hex << "SW " << sw << ": " << got << " want " << expected;
            break;
        }
    }
    // One spot value per rule: 6F00 goes through the fingerprint table, 6A8D is an unlisted 6A
    // word, 6C10 uses the SW1 default, and 9001 and 6100 have no SW1 entry at all.
    const struct {
        uint16_t sw;
        uint32_t code;
    } spot[] = {{0x6F00, COSAPI_DEV_BUSY}, {0x6FE1, 0}, {0x6A8D, COSAPI_IN_DATA_INVALID},
                {0x9001, COSAPI_UNKOWN},   {0x6100, COSAPI_UNKOWN}, {0x6C10, COSAPI_DEV_LE_INVALID}};
    for (const auto &s : spot) EXPECT_EQ(name(s.code), name(RecvParser_SKF::receiveData2COSRet(s.sw))) << s.sw;
}

// A command's result: the table above, except that the finished fingerprint
// states end only a fingerprint command.
TEST(RecvParser, CommandResultEveryWord) {
    // commandRet(word, true) must equal the status-word table for every word. With false, only
    // these three finished states change, and they become COSAPI_UNKOWN.
    const std::set<unsigned> finished = {0x6FD1, 0x6FE1, 0x6FF1};
    for (unsigned sw = 0; sw <= 0xFFFF; ++sw) {
        const uint16_t word = static_cast<uint16_t>(sw);
        const uint32_t table = RecvParser_SKF::receiveData2COSRet(word);
        const uint32_t other = finished.count(sw) ? COSAPI_UNKOWN : table;
        // Both flags are checked for each word, and the loop stops at the first word where either
        // differs.
        if (RecvParser_SKF::commandRet(word, true) != table || RecvParser_SKF::commandRet(word, false) != other) {
            ADD_FAILURE() << std::hex << "SW " << sw;
            break;
        }
    }
    const struct {
        uint16_t sw;
        uint32_t fingerprint;
        uint32_t other;
    } rows[] = {
        {0x9000, 0, 0},
        {0x6FD1, 0, COSAPI_UNKOWN},
        {0x6FE1, 0, COSAPI_UNKOWN},
        {0x6FF1, 0, COSAPI_UNKOWN},
        {0x6FE0, COSAPI_DEV_WAITING, COSAPI_DEV_WAITING},
        {0x6F00, COSAPI_DEV_BUSY, COSAPI_DEV_BUSY},
        {0x63C2, COSAPI_DEV_PIN_VERIFY_FAIL, COSAPI_DEV_PIN_VERIFY_FAIL},
        {0x9001, COSAPI_UNKOWN, COSAPI_UNKOWN},
    };
    // The named rows repeat the rule for a few words, with readable failure output.
    for (const auto &r : rows) {
        EXPECT_EQ(name(r.fingerprint), name(RecvParser_SKF::commandRet(r.sw, true))) << std::hex << r.sw;
        EXPECT_EQ(name(r.other), name(RecvParser_SKF::commandRet(r.sw, false))) << std::hex << r.sw;
    }
}

// Status 0x0F is resolved by the command byte through status0F, defaulting to
// COSAPI_DEV_STATE_INVALID. Every other status ignores the command, uses table and defaults to
// COSAPI_DEV_RUN_COMMAND_FAIL.
TEST(RecvParser, QuorinEveryStatus) {
    const ByteMap table = {
        {0x00, 0},
        {0x01, COSAPI_DEV_FP_COMMON_ERROR},
        {0x02, COSAPI_DEV_OP_CANCEL},
        {0x03, COSAPI_DEV_FP_NO_FINGER},
        {0x27, COSAPI_DEV_FP_NO_FINGER},
        {0x05, COSAPI_DEV_FP_NOT_FULL_FINGER},
        {0x28, COSAPI_DEV_FP_NOT_FULL_FINGER},
        {0x06, COSAPI_DEV_FP_NO_FINGER_FEATURE},
        {0x20, COSAPI_DEV_FP_NO_FINGER_FEATURE},
        {0x07, COSAPI_DEV_FP_BAD_IMAGE},
        {0x08, COSAPI_DEV_STORAGE_FULL},
        {0x0A, COSAPI_DEV_SENSOR_ERROR},
        {0x0B, COSAPI_IN_DATA_INVALID},
        {0x0C, COSAPI_DEV_STORAGE_ERROR},
        {0x0D, COSAPI_DEV_PIN_VERIFY_FAIL},
        {0x0E, COSAPI_COMMAND_INVALID},
        {0x19, COSAPI_DEV_FP_REDUNDANT},
        {0x21, COSAPI_DEV_FP_GOOD_FINGER},
        {0x25, COSAPI_DEV_WAITING},
    };
    const ByteMap status0F = {
        {0x81, COSAPI_DEV_NEED_PIN},  {0x83, COSAPI_DEV_NEED_PIN},   {0xD0, COSAPI_DEV_NEED_PIN},
        {0xD3, COSAPI_DEV_PIN_LOCKED}, {0xD4, COSAPI_DEV_PIN_LOCKED},
    };
    // ASSERT stops at the first mismatch among the 65536 command and status pairs.
    for (unsigned cmd = 0; cmd < 256; ++cmd) {
        for (unsigned st = 0; st < 256; ++st) {
            const uint32_t expected = st == 0x0F ? lookup(status0F, cmd, COSAPI_DEV_STATE_INVALID)
                                                 : lookup(table, st, COSAPI_DEV_RUN_COMMAND_FAIL);
            ASSERT_EQ(expected, RecvParser_Quorin::receiveData2COSRet(static_cast<unsigned char>(cmd),
                                                                      static_cast<unsigned char>(st)))
                << std::hex << cmd << "/" << st;
        }
    }
}

// Each listed command byte has its own status table, and every other command treats only status
// 0x00 as success. A status missing from the chosen table gives COSAPI_DEV_RUN_COMMAND_FAIL. The
// same status can differ by command: 0x25 is 0 for commands 0x01 and 0x02 but COSAPI_DEV_WAITING
// for 0x06.
TEST(RecvParser, QuorinExEveryCommandAndStatus) {
    const std::map<unsigned, ByteMap> byCommand = {
        {0x01, {{0x25, 0}, {0x08, COSAPI_DEV_STORAGE_FULL}, {0x0C, COSAPI_FILE_EXISTS}, {0x30, COSAPI_DEV_NEED_PIN}}},
        {0x02, {{0x25, 0}, {0x03, COSAPI_DEV_DATA_NOT_FOUND}, {0x30, COSAPI_DEV_NEED_PIN}}},
        {0x03, {{0x00, 0}, {0x01, COSAPI_DEV_DATA_NOT_FOUND}}},
        {0x06,
         {{0x00, 0},
          {0x01, COSAPI_DEV_FP_COMMON_ERROR},
          {0x02, COSAPI_DEV_OP_CANCEL},
          {0x06, COSAPI_DEV_FP_NO_FINGER},
          {0x27, COSAPI_DEV_FP_NO_FINGER},
          {0x07, COSAPI_DEV_FP_BAD_IMAGE},
          {0x20, COSAPI_DEV_FP_BAD_IMAGE},
          {0x0F, COSAPI_DEV_TIMEOUT},
          {0x21, COSAPI_DEV_FP_GOOD_FINGER},
          {0x25, COSAPI_DEV_WAITING},
          {0x28, COSAPI_DEV_FP_REDUNDANT}}},
        {0x0B, {{0x00, 0}, {0x01, COSAPI_FILE_NOT_FOUND}}},
        {0x0C, {{0x00, 0}, {0x01, COSAPI_FILE_NOT_FOUND}}},
        {0x2C, {{0x00, 0}, {0x01, COSAPI_DEV_PIN_VERIFY_FAIL}, {0x02, COSAPI_IN_DATA_INVALID}}},
        {0x2E, {{0x00, 0}, {0x01, COSAPI_DEV_PIN_VERIFY_FAIL}, {0x02, COSAPI_IN_DATA_INVALID}}},
    };
    // Fallback table for commands without their own entry, so only success is recognized for them.
    const ByteMap other = {{0x00, 0}};
    for (unsigned cmd = 0; cmd < 256; ++cmd) {
        auto it = byCommand.find(cmd);
        const ByteMap &table = it == byCommand.end() ? other : it->second;
        for (unsigned st = 0; st < 256; ++st) {
            ASSERT_EQ(lookup(table, st, COSAPI_DEV_RUN_COMMAND_FAIL),
                      RecvParser_QuorinEx::receiveData2COSRet(static_cast<unsigned char>(cmd),
                                                              static_cast<unsigned char>(st)))
                << std::hex << cmd << "/" << st;
        }
    }
}

// Both single-byte parsers default to COSAPI_UNKOWN for unlisted bytes, and both are checked
// against all 256 values in one pass.
TEST(RecvParser, LockModuleAndSimplestEveryByte) {
    const ByteMap lock = {
        {0x00, 0},
        {0x01, COSAPI_COMMUNICATE_FAIL},
        {0x04, COSAPI_DEV_FP_BAD_IMAGE},
        {0x05, COSAPI_DEV_FP_BAD_IMAGE},
        {0x06, COSAPI_DEV_FP_BAD_IMAGE},
        {0x07, COSAPI_DEV_FP_NO_FINGER_FEATURE},
        {0x10, COSAPI_DEV_STORAGE_ERROR},
        {0x11, COSAPI_DEV_STORAGE_ERROR},
        {0x18, COSAPI_DEV_STORAGE_ERROR},
        {0x26, COSAPI_DEV_TIMEOUT},
        {0x33, COSAPI_DEV_FP_NOT_FULL_FINGER},
    };
    const ByteMap simplest = {{0x00, 0}, {0x01, COSAPI_DEV_RUN_COMMAND_FAIL}, {0x02, COSAPI_DEV_TIMEOUT}};
    for (unsigned b = 0; b < 256; ++b) {
        const auto c = static_cast<unsigned char>(b);
        EXPECT_EQ(lookup(lock, b, COSAPI_UNKOWN), RecvParser_LockModule::receiveData2COSRet(c)) << std::hex << b;
        EXPECT_EQ(lookup(simplest, b, COSAPI_UNKOWN), RecvParser_Simplest::receiveData2COSRet(c)) << std::hex << b;
    }
}

}  // namespace
