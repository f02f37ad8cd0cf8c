/*
 * Checks the logging helpers by reading back what reaches the log. Each CommUtil_RecLog or
 * CommUtil_RecData call produces one line. The tests read that line's priority, identity and text
 * from LogCapture::last(), where the text has the form "file:line:function: message". One test
 * sets a null log sink, so lines reach the syslog spy, which counts opens, closes and lines; the
 * test restores the earlier sink at the end. Smaller tests cover the entry and exit stubs and the
 * process and thread id helpers.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "bvbio_log.h"
#include "SyslogSpy.h"
#include "support/LogCapture.h"

using bvtest::LogCapture;

namespace {

class CommLogTest : public ::testing::Test {
protected:
    // Clearing before each test keeps a line left by an earlier test from being read back as this
    // test's last line.
    void SetUp() override { LogCapture::clear(); }
};

TEST_F(CommLogTest, LevelsMapToSyslogPriorities) {
    // Levels 0 to 3 each get their own priority, from critical down to info. Every level from 4
    // upward falls to debug, so the rows probe the edge at 4, a few levels past it, and the
    // largest unsigned value.
    const struct {
        unsigned level;
        int priority;
    } table[] = {{0, LOG_CRIT}, {1, LOG_ERR},   {2, LOG_WARNING}, {3, LOG_INFO},
                 {4, LOG_DEBUG}, {5, LOG_DEBUG}, {6, LOG_DEBUG},   {9, LOG_DEBUG}, {0xFFFFFFFFu, LOG_DEBUG}};
    for (const auto &row : table) {
        // Cleared on every row so each row's check reads only the line its own call produced.
        LogCapture::clear();
        ASSERT_EQ(COMMUTIL_OK, CommUtil_RecLog("t", row.level, "f.cpp", "fn", 1, "x"));
        EXPECT_EQ(row.priority, LogCapture::last().priority) << "level " << row.level;
    }
}

TEST_F(CommLogTest, LineFormatAndIdentity) {
    // The message is formatted by printf rules: %x prints 0x8000000C in lower case, as 8000000c in
    // the expected text.
    ASSERT_EQ(COMMUTIL_OK, CommUtil_RecLog("bvbio", 4, "src/a.cpp", "ops_open", 42, "leave function %s, return code 0x%x",
                                           "ops_open", 0x8000000Cu));
    auto line = LogCapture::last();
    EXPECT_EQ("bvbio", line.identity);
    // The text is the file, the line number and the function joined by colons, then a space and
    // the formatted message; the identity is carried beside the text, not inside it.
    EXPECT_EQ("src/a.cpp:42:ops_open: leave function ops_open, return code 0x8000000c", line.text);

    // A null identity falls back to the default tag, which the next check compares with its
    // literal value.
    ASSERT_EQ(COMMUTIL_OK, CommUtil_RecLog(nullptr, 3, "b.cpp", "g", 7, "%d", 5));
    EXPECT_EQ("brintavel", LogCapture::last().identity);
    EXPECT_EQ("b.cpp:7:g: 5", LogCapture::last().text);
}

TEST_F(CommLogTest, LongMessagesAreCutNotRefused) {
    // Longer than the small buffer: still logged whole.
    std::string medium(5000, 'm');
    ASSERT_EQ(COMMUTIL_OK, CommUtil_RecLog("t", 4, "f", "g", 1, "%s", medium.c_str()));
    // The expected text is the prefix plus all 5000 characters, so nothing is lost where the small
    // buffer ends.
    EXPECT_EQ("f:1:g: " + medium, LogCapture::last().text);

    // Longer than the large buffer: cut to it.
    std::string huge(commutil::kLogMessageMax + 100, 'h');
    ASSERT_EQ(COMMUTIL_OK, CommUtil_RecLog("t", 4, "f", "g", 1, "%s", huge.c_str()));
    // The message part is cut to kLogMessageMax - 1 characters and the prefix stays on top of it.
    // With "f:1:g: " (7 characters) the line is 7 + kLogMessageMax - 1 long.
    EXPECT_EQ(std::string("f:1:g: ").size() + commutil::kLogMessageMax - 1, LogCapture::last().text.size());
}

TEST_F(CommLogTest, HexDump) {
    // The three bytes cover zero, a high nibble with a zero low nibble, and all ones, so both zero
    // padding and lower-case digits are checked.
    const unsigned char bytes[] = {0x00, 0xA0, 0xFF};
    ASSERT_EQ(COMMUTIL_OK, CommUtil_RecData("t", 4, "f", "g", 3, "x", bytes, sizeof bytes));
    // Each byte becomes two lower-case hex digits with no separator, so 00, a0 and ff give 00a0ff.
    // The title sits inside "DATA[ ... ]" and the byte count follows it.
    EXPECT_EQ("f:3:g: DATA[ x ] length [ 3 ]: 00a0ff", LogCapture::last().text);

    // A zero length with a valid buffer still logs the whole header, ending in ": " with no
    // digits.
    ASSERT_EQ(COMMUTIL_OK, CommUtil_RecData("t", 4, "f", "g", 3, "empty", bytes, 0));
    EXPECT_EQ("f:3:g: DATA[ empty ] length [ 0 ]: ", LogCapture::last().text);
}

TEST_F(CommLogTest, HexDumpLongerThanTheBufferIsCut) {
    // kLogMessageMax bytes need twice that many hex digits, so the dump cannot fit and must be
    // cut.
    std::string data(commutil::kLogMessageMax, '\x5a');
    ASSERT_EQ(COMMUTIL_OK, CommUtil_RecData("t", 4, "f", "g", 1, "big",
                                            reinterpret_cast<const unsigned char *>(data.data()), data.size()));
    const std::string text = LogCapture::last().text;
    const std::string prefix = "f:1:g: DATA[ big ] length [ " + std::to_string(data.size()) + " ]: ";
    // The header, the title and the full byte count stand intact at the start even though the data
    // is cut.
    ASSERT_EQ(0u, text.find(prefix));
    const size_t digits = text.size() - prefix.size();
    // An even digit count means no byte was split in half at the cut.
    EXPECT_EQ(0u, digits % 2);
    EXPECT_LT(digits, commutil::kLogMessageMax);
    // The digit count stays under the limit but within 200 of it, so the cut falls near the end of
    // the buffer and not at some much smaller size.
    EXPECT_GT(digits, commutil::kLogMessageMax - 200);
    // Every character after the header is 5 or a, the two digits of each 0x5a byte.
    EXPECT_EQ(std::string::npos, text.find_first_not_of("5a", prefix.size()));
}

// A title of any length, around the size of a small prefix buffer and far
// past it, stands whole in the line with the length after it, and the data
// still follows.
TEST_F(CommLogTest, HexDumpWithALongTitleKeepsTitleLengthAndData) {
    const unsigned char bytes[] = {0x00, 0xA0, 0xFF};
    // The lengths step one at a time through 231 to 234 and through 255 to 256, so an off-by-one
    // at a small buffer's edge shows up as a mismatch at a single n.
    for (size_t n : {200u, 230u, 231u, 232u, 233u, 234u, 255u, 256u, 300u, 5000u}) {
        // SCOPED_TRACE tags any failure with the n of the iteration that produced it.
        SCOPED_TRACE(n);
        const std::string title(n, 't');
        ASSERT_EQ(COMMUTIL_OK, CommUtil_RecData("t", 4, "f", "g", 1, title.c_str(), bytes, sizeof bytes));
        EXPECT_EQ("f:1:g: DATA[ " + title + " ] length [ 3 ]: 00a0ff", LogCapture::last().text);
    }
    // A title past the message's own limit is cut there, and no data fits beside it.
    const std::string huge(commutil::kLogMessageMax + 100, 'h');
    ASSERT_EQ(COMMUTIL_OK, CommUtil_RecData("t", 4, "f", "g", 1, huge.c_str(), bytes, sizeof bytes));
    const std::string text = LogCapture::last().text;
    // This is the same cut as a long RecLog message: the prefix plus kLogMessageMax - 1
    // characters.
    EXPECT_EQ(std::string("f:1:g: ").size() + commutil::kLogMessageMax - 1, text.size());
    EXPECT_EQ(0u, text.find("f:1:g: DATA[ hhh"));
    // Everything after "DATA[ " is h, so once the title fills the message, neither the " ] length"
    // tail nor any hex digit fits.
    EXPECT_EQ(std::string::npos, text.find_first_not_of('h', std::string("f:1:g: DATA[ ").size()));
}

TEST(CommLogSystemLog, OpensTheLogOnceAndAgainOnlyForAnotherIdentity) {
    // setLogSink returns the previous sink, which is kept so it can be restored at the end. Under
    // the null sink, lines reach syslog, where the spy sees them.
    const commutil::LogSink sink = commutil::setLogSink(nullptr);
    // A known starting point: the log open under an identity of this test.
    CommUtil_RecLog("start", 3, "f", "g", 1, "x");
    // Resetting after the "start" line drops that line's open from the counts, so the first
    // counted open is the one for alpha.
    bvtest::SyslogSpy::reset();

    // Three lines and a data dump under one identity should cost a single open.
    for (int i = 0; i < 3; ++i) CommUtil_RecLog("alpha", 3, "f", "g", 1, "line %d", i);
    const unsigned char bytes[] = {1, 2};
    CommUtil_RecData("alpha", 3, "f", "g", 1, "t", bytes, sizeof bytes);
    // A new identity opens the log again; the second beta line, at another level, reuses that
    // open.
    CommUtil_RecLog("beta", 0, "f", "g", 1, "x");
    CommUtil_RecLog("beta", 9, "f", "g", 1, "x");
    // A null identity maps to the default tag, a third identity, and the repeated call reuses its
    // open.
    CommUtil_RecLog(nullptr, 3, "f", "g", 1, "x");
    CommUtil_RecLog(nullptr, 3, "f", "g", 1, "x");
    // Coming back to alpha after other identities opens again, which makes the fourth open.
    CommUtil_RecLog("alpha", 3, "f", "g", 1, "x");
    // The snapshot is taken before the sink is restored, so nothing logged afterwards can change
    // the counts.
    const bvtest::SyslogSpy seen = bvtest::SyslogSpy::seen();
    commutil::setLogSink(sink);

    // Nine lines: three alpha lines, one dump, two beta lines, two default lines and the last
    // alpha line.
    EXPECT_EQ(9, seen.lines);
    // Four opens, one for each change of identity. The four closes come from the start identity's
    // log before alpha, then alpha before beta, beta before the default, and the default before
    // alpha again.
    ASSERT_EQ(4u, seen.opens.size());
    const char *identities[] = {"alpha", "beta", COMMUTIL_DEFAULT_LOG_TAG, "alpha"};
    for (size_t i = 0; i < seen.opens.size(); ++i) {
        EXPECT_EQ(identities[i], seen.opens[i].identity) << i;
        EXPECT_EQ(LOG_PID | LOG_CONS, seen.opens[i].option) << i;
        EXPECT_EQ(LOG_SYSLOG, seen.opens[i].facility) << i;
    }
    // Each identity's log is closed before the next one is opened.
    EXPECT_EQ(4, seen.closes);
}

TEST_F(CommLogTest, LinesNameTheirSourceRelativeToTheTree) {
    // The macro fills in the file name by itself. The line must start with the path relative to
    // the source tree and must not contain the tree's absolute prefix.
    BVBIO_LOG("where %d", 1);
    const std::string text = LogCapture::last().text;
    EXPECT_EQ(0u, text.find("tests/COSAPI/DeviceIo/CommUtility/test_CommLog.cpp:")) << text;
    const char *tree = std::getenv("BV_SOURCE_DIR");
    // The environment must export BV_SOURCE_DIR, or the test cannot tell which prefix should have
    // been stripped.
    ASSERT_NE(nullptr, tree);
    EXPECT_EQ(std::string::npos, text.find(tree)) << text;
}

TEST(CommLogStubs, EntryAndExitStubsCheckTheirArguments) {
    int x = 0;
    // In the cases shown, the entry stub refuses a null pointer and the exit stub refuses 0 as its
    // second argument; both accept the other calls.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Inner_EntryStub(&x, 1));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Inner_EntryStub(nullptr, 1));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Inner_ExitStub(&x, 0));
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Inner_ExitStub(&x, 2));
}

TEST(CommLogIds, ProcessAndThreadIds) {
    EXPECT_EQ(static_cast<long>(getpid()), CommUtil_GetPID());
    // On the main thread the kernel thread id is the process id.
    EXPECT_EQ(CommUtil_GetPID(), CommUtil_GetTID());
}

}  // namespace
