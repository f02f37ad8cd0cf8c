/*
 * Unit tests for the command-set classes. Each test builds a set, calls compose, resetInData,
 * storeInData, compose_package or a copy operation on it, and then reads its public fields
 * directly. Together they fix the contract the transport relies on: a refused compose leaves the
 * set's fields as they were, a receive buffer is never filled past its real capacity, and copies
 * carry buffers of their own. Receive state lives in two fields: m_inData is the buffer, and
 * m_inLen is read as the capacity before storeInData and holds the reply length after it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/CmdSet_APDU.h"

namespace {

// Five distinct bytes shared by the tests, which point into them at offsets such as kBytes + 1 or
// kBytes + 3 so that pointer comparisons show which reference a set kept.
const unsigned char kBytes[] = {0x10, 0x20, 0x30, 0x40, 0x50};

// A set's private copy, as plain bytes to compare.
std::vector<unsigned char> owned(const commutil::SecureBytes &copy) { return {copy.begin(), copy.end()}; }

// Checks that each concrete class reports its expected name, that no two names collide, and that a
// freshly built set has no receive buffer and a zero receive length.
TEST(CmdSet, EveryClassCarriesItsOwnName) {
    // Built by an immediately invoked lambda, because an initializer list holds const elements and
    // cannot hand unique_ptr values over by move.
    const std::vector<std::pair<std::unique_ptr<CmdSet>, std::string>> sets = [] {
        std::vector<std::pair<std::unique_ptr<CmdSet>, std::string>> v;
        v.emplace_back(new CmdSet_SModule, "CMDSET_SMODULE");
        v.emplace_back(new CmdSet_SModuleBin, "CMDSET_SMODULEBIN");
        v.emplace_back(new CmdSet_BinStream, "CMDSET_BINSTREAM");
        v.emplace_back(new CmdSet_PureBinStream, "CMDSET_PUREBINSTREAM");
        v.emplace_back(new CmdSet_LockModule, "CMDSET_LOCKMODULE");
        v.emplace_back(new CmdSet_LockModuleBin, "CMDSET_LOCKMODULEBIN");
        v.emplace_back(new CmdSet_Quorin, "CMDSET_QUORIN");
        v.emplace_back(new CmdSet_QuorinEx, "CMDSET_QUORIN_EX");
        v.emplace_back(new CmdSet_Reader, "CMDSET_READER");
        v.emplace_back(new CmdSet_Simplest, "CMDSET_SIMPLEST");
        v.emplace_back(new CmdSet_RUV, "CMDSET_RUV");
        v.emplace_back(new CmdSet_DPLBinCmd, "CMDSET_DPLBINCMD");
        v.emplace_back(new CmdSet_DPLTextCmd, "CMDSET_DPLTEXTCMD");
        v.emplace_back(new CmdSet_UKey, "CMDSET_UKEY");
        v.emplace_back(new CmdSet_UKeyEx, "CMDSET_UKEYEX");
        v.emplace_back(new CmdSet_UartUKeyEx, "CMDSET_UARTUKEYEX");
        v.emplace_back(new CmdSet_UKeyEx2, "CMDSET_UKEYEX2");
        v.emplace_back(new CmdSet_UKeyEx_LittleEndian, "CMDSET_UKEYEX_LITTLEENDIAN");
        v.emplace_back(new CmdSet_UKeyBin, "CMDSET_UKEYBIN");
        return v;
    }();
    std::set<std::string> seen;
    for (const auto &entry : sets) {
        EXPECT_EQ(entry.second, entry.first->getName());
        // insert sets .second to false for a name already seen, so a duplicate fails here and
        // prints the expected name.
        EXPECT_TRUE(seen.insert(entry.first->getName()).second) << entry.second;
        EXPECT_EQ(0u, entry.first->m_inLen);
        EXPECT_EQ(nullptr, entry.first->m_inData);
    }
}

// compose() refuses inconsistent data references and then leaves the set as it was.
TEST(CmdSet, ComposeChecksDataReferences) {
    // Each row runs against several classes, and pairRule chooses which family of sets the row
    // applies to.
    struct Row {
        const char *what;
        const unsigned char *data;
        size_t length;
        bool pairRule;  // sets where data and length must both be given or both be absent
        uint32_t expected;
    };
    // For pair-rule sets, data without a length is refused. For the raw byte-stream sets, a
    // pointer with length 0 is accepted, and only a length without a pointer fails.
    const Row rows[] = {
        {"both absent", nullptr, 0, true, COSAPI_OK},
        {"both given", kBytes, 5, true, COSAPI_OK},
        {"data without length", kBytes, 0, true, COSAPI_ARGUMENTBAD},
        {"length without data", nullptr, 5, true, COSAPI_ARGUMENTBAD},
        {"stream: both absent", nullptr, 0, false, COSAPI_OK},
        {"stream: data, length 0", kBytes, 0, false, COSAPI_OK},
        {"stream: length without data", nullptr, 5, false, COSAPI_ARGUMENTBAD},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.pairRule) {
            CmdSet_SModule s;
            // Seeds earlier values so the failure branch can prove compose left m_cmd, m_data and
            // m_dataLen untouched.
            s.compose(0x77, kBytes + 1, 1);
            EXPECT_EQ(row.expected, s.compose(0x33, row.data, row.length));
            if (row.expected == COSAPI_OK) {
                EXPECT_EQ(0x33, s.m_cmd);
                EXPECT_EQ(row.data, s.m_data);
                EXPECT_EQ(row.length, s.m_dataLen);
            } else {
                EXPECT_EQ(0x77, s.m_cmd);
                EXPECT_EQ(kBytes + 1, s.m_data);
                EXPECT_EQ(1u, s.m_dataLen);
            }
            CmdSet_Reader r;
            EXPECT_EQ(row.expected, r.compose(0xA4, 1, 2, row.data, row.length));
            CmdSet_Simplest simplest;
            EXPECT_EQ(row.expected, simplest.compose(0x01, row.data, row.length));
            // m_form is expected to be 1 after an accepted data compose and 0 after a refused one,
            // because a refused call leaves the fresh set's value in place.
            EXPECT_EQ(row.expected == COSAPI_OK ? 1 : 0, simplest.m_form);
            CmdSet_Quorin q;
            EXPECT_EQ(row.expected, q.compose(0x81, row.data, row.length));
            // The Quorin form with P1 and P2 applies the same check as the form without them.
            EXPECT_EQ(row.expected, q.compose(0x81, 1, 2, row.data, row.length));
            CmdSet_QuorinEx qx;
            EXPECT_EQ(row.expected, qx.compose(0x06, 1, 2, row.data, row.length));
        } else {
            CmdSet_BinStream b;
            CmdSet_SModuleBin sb;
            CmdSet_PureBinStream pb;
            CmdSet_LockModuleBin lb;
            CmdSet_DPLBinCmd db;
            CmdSet_DPLTextCmd dt;
            // All six byte-stream classes share the CmdSet_RawBytes base and its compose(data,
            // length) form, so one loop covers them.
            for (CmdSet_RawBytes *s : std::vector<CmdSet_RawBytes *>{&b, &sb, &pb, &lb, &db, &dt}) {
                EXPECT_EQ(row.expected, s->compose(row.data, row.length)) << s->getName();
                if (row.expected == COSAPI_OK) {
                    EXPECT_EQ(row.data, s->m_data);
                }
            }
            CmdSet_RUV ruv;
            // Only the payload pair varies by row. The header pair is null with length 7 in every
            // row, and the expected results show that this combination is not refused.
            EXPECT_EQ(row.expected, ruv.compose(0x28, nullptr, 7, row.data, row.length));
        }
    }
}

// Simplest has a length-only form and a command-only form, each setting m_form to its own
// constant. RUV keeps its header pair and its payload pair as separate references.
TEST(CmdSet, SimplestFormsAndRuvBlockWithoutTest) {
    CmdSet_Simplest s;
    // The cast selects the length overload, so 4096 is stored in m_dataLen.
    EXPECT_EQ(0u, s.compose(0x05, static_cast<size_t>(4096)));
    EXPECT_EQ(CmdSet_Simplest::SIMPLEST_FORM_VALUE, s.m_form);
    EXPECT_EQ(4096u, s.m_dataLen);
    EXPECT_EQ(0u, s.compose(0x06));
    EXPECT_EQ(CmdSet_Simplest::SIMPLEST_FORM_COMMAND, s.m_form);
    EXPECT_EQ(0x06, s.m_cmd);

    CmdSet_RUV ruv;
    EXPECT_EQ(0u, ruv.compose(0x28, kBytes, 3, kBytes + 3, 2));
    EXPECT_EQ(kBytes, ruv.m_data);
    EXPECT_EQ(3u, ruv.m_dataLen);
    EXPECT_EQ(kBytes + 3, ruv.m_payload);
    EXPECT_EQ(2u, ruv.m_payloadLen);
}

// The first resetInData allocates a buffer of COSAPI_TRANSPORT_BUFFER_SIZE. A later call keeps
// that same buffer and only restores m_inLen to the full size after a store shrank it to 3.
TEST(CmdSet, ResetInDataKeepsOneBuffer) {
    CmdSet_SModule reply;
    EXPECT_EQ(0u, reply.resetInData());
    unsigned char *buffer = reply.m_inData.get();
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(COSAPI_TRANSPORT_BUFFER_SIZE, reply.m_inLen);
    EXPECT_EQ(0u, reply.storeInData(kBytes, 3));
    EXPECT_EQ(3u, reply.m_inLen);
    EXPECT_EQ(0u, reply.resetInData());
    EXPECT_EQ(buffer, reply.m_inData.get());
    EXPECT_EQ(COSAPI_TRANSPORT_BUFFER_SIZE, reply.m_inLen);
}

// storeInData copies only when a buffer exists and m_inLen, read as capacity, covers the reply.
// Otherwise it reports the size or fails.
TEST(CmdSet, StoreInDataFollowsTheReplyConvention) {
    // No receive buffer: only the length is reported.
    CmdSet_BinStream noBuffer;
    std::vector<unsigned char> big(300, 0xAB);
    EXPECT_EQ(0u, noBuffer.storeInData(big.data(), big.size()));
    EXPECT_EQ(300u, noBuffer.m_inLen);
    EXPECT_EQ(nullptr, noBuffer.m_inData);

    // A capacity too small changes nothing.
    CmdSet_BinStream small;
    small.resetInData();
    small.m_inData[0] = 0x11;
    small.m_inLen = 100;
    // A 300-byte reply against a capacity of 100 fails, and both m_inLen and the first byte are
    // left unchanged, so a refused store writes nothing.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, small.storeInData(big.data(), big.size()));
    EXPECT_EQ(100u, small.m_inLen);
    EXPECT_EQ(0x11, small.m_inData[0]);

    // Exactly enough room.
    small.m_inLen = 300;
    EXPECT_EQ(0u, small.storeInData(big.data(), big.size()));
    EXPECT_EQ(300u, small.m_inLen);
    EXPECT_EQ(0xAB, small.m_inData[299]);

    // A capacity claimed above the buffer is held to the buffer's size.
    CmdSet_BinStream lying;
    lying.resetInData();
    // m_inLen claims twice the buffer, yet a reply one byte larger than the buffer must still be
    // refused, because the real allocation bounds the copy and m_inLen does not.
    lying.m_inLen = COSAPI_TRANSPORT_BUFFER_SIZE * 2;
    std::vector<unsigned char> huge(COSAPI_TRANSPORT_BUFFER_SIZE + 1, 0x01);
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, lying.storeInData(huge.data(), huge.size()));
}

// A receive buffer given another size than the transfer size (a caller's
// own, or a copied reply's): filled, copied and wiped only as far as it
// reaches, whatever m_inLen claims. Past its end the sanitizer would report a
// heap-buffer-overflow.
TEST(CmdSet, AReceiveBufferSmallerThanTheTransferSizeIsNeverFilledPastItsEnd) {
    // A 16-byte buffer from allocate is kept by resetInData, which then sets m_inLen to 16 rather
    // than to the transfer size.
    std::vector<unsigned char> reply(64, 0x5A);
    CmdSet_BinStream set;
    ASSERT_TRUE(set.m_inData.allocate(16));
    EXPECT_EQ(16u, set.m_inData.capacity());
    EXPECT_EQ(0u, set.resetInData());  // the buffer there is kept
    EXPECT_EQ(16u, set.m_inLen);
    // m_inLen now claims the full transfer size, while inCapacity still reports the 16 bytes
    // actually held. The stores below follow inCapacity: 17 bytes fail and 16 succeed.
    set.m_inLen = COSAPI_TRANSPORT_BUFFER_SIZE;
    EXPECT_EQ(16u, set.inCapacity());
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, set.storeInData(reply.data(), 17));
    // The refused store leaves the overstated m_inLen as it was.
    EXPECT_EQ(COSAPI_TRANSPORT_BUFFER_SIZE, set.m_inLen);
    ASSERT_EQ(0u, set.storeInData(reply.data(), 16));
    EXPECT_EQ(0x5A, set.m_inData[15]);

    // A copy of such a reply gets a buffer of the same size and its bytes.
    CmdSet_QuorinEx source;
    ASSERT_TRUE(source.m_inData.allocate(8));
    source.m_inLen = COSAPI_TRANSPORT_BUFFER_SIZE;
    ASSERT_EQ(0u, source.storeInData(reply.data(), 8));
    // The copy constructor has to size the new buffer by the source's real capacity of 8, not by
    // this m_inLen.
    source.m_inLen = COSAPI_TRANSPORT_BUFFER_SIZE;  // claims more than the buffer holds
    CmdSet_QuorinEx copy(source);
    EXPECT_EQ(8u, copy.m_inData.capacity());
    EXPECT_EQ(0, std::memcmp(reply.data(), copy.m_inData.get(), 8));

    // Replaced or released, the buffer is wiped and gone.
    ASSERT_TRUE(set.m_inData.allocate(4));
    EXPECT_EQ(4u, set.m_inData.capacity());
    // After release the buffer is null with capacity 0, and inCapacity then reports 0 as well.
    set.m_inData.release();
    EXPECT_EQ(nullptr, set.m_inData);
    EXPECT_EQ(0u, set.m_inData.capacity());
    EXPECT_EQ(0u, set.inCapacity());
}

// compose_package refuses a null address. Otherwise it copies the data into m_ownedData, so later
// changes to the caller's vector do not reach the set.
TEST(CmdSet, LockModulePackageIsCopied) {
    const unsigned char address[4] = {0xFF, 0xFF, 0xFF, 0xFE};
    CmdSet_LockModule s;
    // A null address is refused even with a length of 1 and valid data.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, s.compose_package(CmdSet_LockModule::PACKAGE_TYPE_COMMAND, nullptr, 1, kBytes, 2));

    std::vector<unsigned char> data(kBytes, kBytes + 2);
    EXPECT_EQ(0u, s.compose_package(CmdSet_LockModule::PACKAGE_TYPE_COMMAND, address, 0x1D, data.data(), 2));
    data[0] = 0;  // the set holds its own copy
    EXPECT_EQ((std::vector<unsigned char>{0x10, 0x20}), owned(s.m_ownedData));
    EXPECT_EQ(0xFE, s.m_address[3]);
    EXPECT_EQ(0x1D, s.m_cmd);

    // Inconsistent data references give an empty copy, not a failure; the type is not range-tested.
    EXPECT_EQ(0u, s.compose_package(static_cast<CmdSet_LockModule::_PackageType>(9), address, 0, kBytes, 0));
    // kBytes with length 0 is an inconsistent pair: the call returns 0 and m_ownedData ends up
    // empty.
    EXPECT_TRUE(s.m_ownedData.empty());
    EXPECT_EQ(9u, static_cast<uint32_t>(s.m_packageType));
    // Fills m_ownedData first, so the next call shows that a null pointer with length 4 clears the
    // earlier copy rather than keeping it.
    s.compose_package(CmdSet_LockModule::PACKAGE_TYPE_DATA, address, 0, kBytes, 2);
    EXPECT_EQ(0u, s.compose_package(CmdSet_LockModule::PACKAGE_TYPE_DATA, address, 0, nullptr, 4));
    EXPECT_TRUE(s.m_ownedData.empty());
}

// The data form of compose changes m_cmd and the data reference but keeps P1, P2 and the owned
// copy made by the parameter form.
TEST(CmdSet, QuorinFormsKeepEachOthersFields) {
    CmdSet_Quorin q;
    ASSERT_EQ(0u, q.compose(0x81, 0x01, 0x02, kBytes, 3));
    ASSERT_EQ(0u, q.compose(0x83, kBytes + 3, 2));
    EXPECT_EQ(0x83, q.m_cmd);
    EXPECT_EQ(0x01, q.m_p1);
    EXPECT_EQ(0x02, q.m_p2);
    // The parameter form copied its three bytes into m_ownedData, while the data form stored only
    // a reference in m_data.
    EXPECT_EQ((std::vector<unsigned char>{0x10, 0x20, 0x30}), owned(q.m_ownedData));
    EXPECT_EQ(kBytes + 3, q.m_data);
    // The parameter form empties the owned copy and leaves the reference alone.
    ASSERT_EQ(0u, q.compose(0x84, 0x05, 0x06, nullptr, 0));
    EXPECT_TRUE(q.m_ownedData.empty());
    EXPECT_EQ(kBytes + 3, q.m_data);
    EXPECT_EQ(2u, q.m_dataLen);
}

// Copy assignment must give the target its own receive buffer holding the same reply bytes, and
// must also copy the command, parameters, reply fields and name.
TEST(CmdSet, QuorinExCopiesReplies) {
    CmdSet_QuorinEx source;
    source.compose(0x06, 0x01, 0x02, kBytes, 4);
    source.resetInData();
    ASSERT_EQ(0u, source.storeInData(kBytes, 5));
    source.m_replyCmd = 0x06;
    source.m_status = 0x25;

    CmdSet_QuorinEx target;
    target.resetInData();
    target = source;
    ASSERT_NE(nullptr, target.m_inData);
    // Different addresses show that the bytes went into a new buffer instead of sharing the
    // source's buffer.
    EXPECT_NE(source.m_inData.get(), target.m_inData.get());
    EXPECT_EQ(5u, target.m_inLen);
    EXPECT_EQ(0, memcmp(kBytes, target.m_inData.get(), 5));
    EXPECT_EQ(owned(source.m_ownedData), owned(target.m_ownedData));
    EXPECT_EQ(0x06, target.m_cmd);
    EXPECT_EQ(0x01, target.m_p1);
    EXPECT_EQ(0x02, target.m_p2);
    EXPECT_EQ(0x06, target.m_replyCmd);
    EXPECT_EQ(0x25, target.m_status);
    EXPECT_EQ("CMDSET_QUORIN_EX", target.getName());

    // Self-assignment changes nothing.
    unsigned char *before = target.m_inData.get();
    CmdSet_QuorinEx &alias = target;
    // Self-assignment must keep both the same buffer address and the length of 5.
    target = alias;
    EXPECT_EQ(before, target.m_inData.get());
    EXPECT_EQ(5u, target.m_inLen);

    // A source without a receive buffer leaves the target without one.
    CmdSet_QuorinEx empty;
    // Assigning a set that has no buffer drops the target's buffer and zeroes m_inLen.
    target = empty;
    EXPECT_EQ(nullptr, target.m_inData);
    EXPECT_EQ(0u, target.m_inLen);

    // Copies can live in a list.
    std::vector<CmdSet_QuorinEx> replies;
    // The second push may reallocate and relocate the first element, and replies[1] must still
    // hold its own copy of the status and bytes.
    replies.push_back(source);
    replies.push_back(source);
    EXPECT_EQ(0x25, replies[1].m_status);
    EXPECT_EQ(0, memcmp(kBytes, replies[1].m_inData.get(), 5));
}

}  // namespace
