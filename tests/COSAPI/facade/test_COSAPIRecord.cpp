/*
 * Tests the fingerprint record, message, result and data blob helpers: null-argument checks, who
 * owns a record's bytes, deep copies, and array allocation and deletion. A record owns its bytes
 * while its type is FP_DATA_DATA; refilling, copying over it or freeing it releases them, while
 * switching it to an index does not. The enroll, verify and result types embed a record that their
 * Free functions release while clearing the other fields, and their Delete functions release
 * arrays made by the matching New. Several tests rely on LeakSanitizer to show the bytes are
 * freed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/transport/COSReturnCode.h"

namespace {

// Two patterns of different length, so a replacement shows in both length and content.
const unsigned char kBytesA[] = {0x11, 0x22, 0x33, 0x44, 0x55};
const unsigned char kBytesB[] = {0xAA, 0xBB};

// Copies length bytes from data; meaningful only for a data record.
std::vector<unsigned char> bytesOf(const _COSAPI_FPRecord &r) {
    return std::vector<unsigned char>(r.data, r.data + r.length);
}

// Checks type, index and length only; the data pointer is not examined.
void expectEmpty(const _COSAPI_FPRecord &r) {
    EXPECT_EQ(FP_DATA_NONE, r.dataType);
    EXPECT_EQ(0u, r.index);
    EXPECT_EQ(0u, r.length);
}

// Each call lacks a pointer it needs and must return ARGUMENTBAD. Where r is passed, it stays
// zeroed, so the refusal comes from the other null argument and r must still be empty afterwards.
TEST(COSAPIRecordTest, NullArgumentsAreRefused) {
    _COSAPI_FPRecord r{};
    _COSAPI_DATA_BLOB *blob = nullptr;
    const std::vector<std::pair<const char *, std::function<uint32_t()>>> calls = {
        {"InitFPRecord", [] { return COSAPI_InitFPRecord(nullptr); }},
        {"InitFPRecord_Index", [] { return COSAPI_InitFPRecord_Index(nullptr, 1); }},
        {"InitFPRecord_Data record", [] { return COSAPI_InitFPRecord_Data(nullptr, kBytesA, 1); }},
        {"InitFPRecord_Data bytes", [&] { return COSAPI_InitFPRecord_Data(&r, nullptr, 1); }},
        {"InitFPRecord_Buffer", [] { return COSAPI_InitFPRecord_Buffer(nullptr, 4); }},
        {"FreeFPRecord", [] { return COSAPI_FreeFPRecord(nullptr); }},
        {"CopyFPRecord destination", [&] { return COSAPI_CopyFPRecord(nullptr, &r); }},
        {"CopyFPRecord source", [&] { return COSAPI_CopyFPRecord(&r, nullptr); }},
        {"NewFPRecord", [] { return COSAPI_NewFPRecord(1, nullptr); }},
        {"InitEnrollFPMessage", [] { return COSAPI_InitEnrollFPMessage(nullptr); }},
        {"FreeEnrollFPMessage", [] { return COSAPI_FreeEnrollFPMessage(nullptr); }},
        {"NewEnrollFPMessage", [] { return COSAPI_NewEnrollFPMessage(1, nullptr); }},
        {"InitVerifyFPMessage", [] { return COSAPI_InitVerifyFPMessage(nullptr); }},
        {"FreeVerifyFPMessage", [] { return COSAPI_FreeVerifyFPMessage(nullptr); }},
        {"NewVerifyFPMessage", [] { return COSAPI_NewVerifyFPMessage(1, nullptr); }},
        {"InitVerifyFPResult", [] { return COSAPI_InitVerifyFPResult(nullptr); }},
        {"FreeVerifyFPResult", [] { return COSAPI_FreeVerifyFPResult(nullptr); }},
        {"NewVerifyFPResult", [] { return COSAPI_NewVerifyFPResult(1, nullptr); }},
        {"DataBlob_New", [] { return COSAPI_DataBlob_New(nullptr); }},
        {"DataBlob_Set", [] { return COSAPI_DataBlob_Set(nullptr, kBytesA, 1); }},
        {"DataBlob_Clear", [] { return COSAPI_DataBlob_Clear(nullptr); }},
        {"DataBlob_Free pointer", [] { return COSAPI_DataBlob_Free(nullptr); }},
        {"DataBlob_Free blob", [&] { return COSAPI_DataBlob_Free(&blob); }},
    };
    for (const auto &c : calls) EXPECT_EQ(COSAPI_ARGUMENTBAD, c.second()) << c.first;
    expectEmpty(r);
    // The deleters accept null and do nothing.
    COSAPI_DeleteFPRecord(nullptr, 3);
    COSAPI_DeleteEnrollFPMessage(nullptr, 3);
    COSAPI_DeleteVerifyFPMessage(nullptr, 3);
    COSAPI_DeleteVerifyFPResult(nullptr, 3);
}

TEST(COSAPIRecordTest, DataRecordOwnsACopyAndReplacesItsOldBytes) {
    unsigned char source[sizeof(kBytesA)];
    std::memcpy(source, kBytesA, sizeof(source));
    _COSAPI_FPRecord r{};
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&r, source, sizeof(source)));
    // Changing the source after the fill leaves the record's bytes as they were.
    source[0] = 0;  // the record holds its own copy
    EXPECT_EQ(FP_DATA_DATA, r.dataType);
    EXPECT_EQ(std::vector<unsigned char>(kBytesA, kBytesA + sizeof(kBytesA)), bytesOf(r));

    // A second fill releases the first buffer (LeakSanitizer watches).
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&r, kBytesB, sizeof(kBytesB)));
    EXPECT_EQ(std::vector<unsigned char>(kBytesB, kBytesB + sizeof(kBytesB)), bytesOf(r));

    // Filling a record from its own bytes keeps them intact.
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&r, r.data + 1, 1));
    EXPECT_EQ(std::vector<unsigned char>{0xBB}, bytesOf(r));

    // Allocates 16 bytes and makes the record a data record; the contents are not checked.
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Buffer(&r, 16));
    EXPECT_EQ(FP_DATA_DATA, r.dataType);
    EXPECT_EQ(16u, r.length);
    ASSERT_NE(nullptr, r.data);

    // Freeing a data record releases its bytes and leaves it empty.
    ASSERT_EQ(COSAPI_OK, COSAPI_FreeFPRecord(&r));
    expectEmpty(r);
}

TEST(COSAPIRecordTest, IndexOverADataRecordLeavesItsBytesToTheCaller) {
    _COSAPI_FPRecord r{};
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&r, kBytesA, sizeof(kBytesA)));
    unsigned char *bytes = r.data;
    // Turning a data record into an index record changes type and index only: length stays and the
    // buffer is not released, so the caller must free the saved pointer.
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Index(&r, 7));
    EXPECT_EQ(FP_DATA_INDEX, r.dataType);
    EXPECT_EQ(7u, r.index);
    EXPECT_EQ(sizeof(kBytesA), r.length);  // untouched
    EXPECT_EQ(0x11, bytes[0]);              // not released
    // The buffer is released with delete[], matching how the record allocated it.
    delete[] bytes;
    ASSERT_EQ(COSAPI_OK, COSAPI_FreeFPRecord(&r));  // an index record frees nothing
    expectEmpty(r);
}

TEST(COSAPIRecordTest, CopyIsDeepAndReleasesTheDestination) {
    _COSAPI_FPRecord source{}, destination{};
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&source, kBytesA, sizeof(kBytesA)));
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&destination, kBytesB, sizeof(kBytesB)));

    // The destination's old two bytes are released and it gets its own new buffer with the
    // source's five bytes.
    ASSERT_EQ(COSAPI_OK, COSAPI_CopyFPRecord(&destination, &source));
    EXPECT_EQ(FP_DATA_DATA, destination.dataType);
    EXPECT_NE(source.data, destination.data);
    EXPECT_EQ(bytesOf(source), bytesOf(destination));

    _COSAPI_FPRecord index{};
    COSAPI_InitFPRecord_Index(&index, 42);
    // Copying an index record over a data record releases the data and sets the length to zero.
    ASSERT_EQ(COSAPI_OK, COSAPI_CopyFPRecord(&destination, &index));  // bytes released
    EXPECT_EQ(FP_DATA_INDEX, destination.dataType);
    EXPECT_EQ(42u, destination.index);
    EXPECT_EQ(0u, destination.length);

    COSAPI_FreeFPRecord(&source);
    COSAPI_FreeFPRecord(&destination);
}

TEST(COSAPIRecordTest, CopyOfAnUntypedRecordFailsAndKeepsItsType) {
    struct Case {
        _COSAPI_FPDataType type;
    };
    // FP_DATA_NONE and the unknown value 7 are both refused.
    for (const Case c : {Case{FP_DATA_NONE}, Case{7}}) {
        _COSAPI_FPRecord source{};
        source.dataType = c.type;
        source.index = 99;
        source.length = 3;
        _COSAPI_FPRecord destination{};
        ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&destination, kBytesA, sizeof(kBytesA)));
        // The destination's old bytes are released and it takes the source's type before the copy
        // is refused, so it ends with that type, index 0 and length 0.
        EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_CopyFPRecord(&destination, &source)) << c.type;
        EXPECT_EQ(c.type, destination.dataType);
        EXPECT_EQ(0u, destination.index);
        EXPECT_EQ(0u, destination.length);
    }
}

TEST(COSAPIRecordTest, CopyOntoItselfChangesNothing) {
    _COSAPI_FPRecord r{};
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&r, kBytesA, sizeof(kBytesA)));
    unsigned char *before = r.data;
    // Copying a record onto itself returns OK without allocating again or releasing its buffer.
    EXPECT_EQ(COSAPI_OK, COSAPI_CopyFPRecord(&r, &r));
    EXPECT_EQ(FP_DATA_DATA, r.dataType);
    EXPECT_EQ(before, r.data);
    EXPECT_EQ(std::vector<unsigned char>(kBytesA, kBytesA + sizeof(kBytesA)), bytesOf(r));
    COSAPI_FreeFPRecord(&r);
}

TEST(COSAPIRecordTest, RecordArraysStartEmptyAndDeleteTheirBytes) {
    // The 1 sentinel shows that New overwrites the out-pointer.
    _COSAPI_FPRecord *records = reinterpret_cast<_COSAPI_FPRecord *>(1);
    ASSERT_EQ(COSAPI_OK, COSAPI_NewFPRecord(3, &records));
    ASSERT_NE(nullptr, records);
    // Every record of a new array starts empty.
    for (size_t i = 0; i < 3; ++i) expectEmpty(records[i]);
    COSAPI_InitFPRecord_Index(&records[0], 1);
    COSAPI_InitFPRecord_Data(&records[1], kBytesA, sizeof(kBytesA));
    COSAPI_InitFPRecord_Data(&records[2], kBytesB, sizeof(kBytesB));
    // Deletes each record's bytes as well as the array, whatever mix of index and data records it
    // holds.
    COSAPI_DeleteFPRecord(records, 3);  // LeakSanitizer checks the bytes went too

    // A zero-length array is a valid allocation on this platform.
    _COSAPI_FPRecord *none = nullptr;
    // A count of zero still succeeds, and the result can be passed to Delete with a count of zero.
    ASSERT_EQ(COSAPI_OK, COSAPI_NewFPRecord(0, &none));
    COSAPI_DeleteFPRecord(none, 0);

    // A count whose size does not fit answers HOST_MEMORY with null stored.
    _COSAPI_FPRecord *huge = reinterpret_cast<_COSAPI_FPRecord *>(1);
    // Half of SIZE_MAX records multiplied by the record size cannot fit, so the call stores null
    // and returns HOST_MEMORY without allocating.
    EXPECT_EQ(COSAPI_HOST_MEMORY, COSAPI_NewFPRecord(std::numeric_limits<size_t>::max() / 2, &huge));
    EXPECT_EQ(nullptr, huge);
}

TEST(COSAPIRecordTest, EnrollMessagesInitialiseAndReleaseTheirRecord) {
    _COSAPI_EnrollFPMessage *messages = nullptr;
    // New gives messages with an empty record, zero presses and all options zero.
    ASSERT_EQ(COSAPI_OK, COSAPI_NewEnrollFPMessage(2, &messages));
    for (size_t i = 0; i < 2; ++i) {
        expectEmpty(messages[i].record);
        EXPECT_EQ(0u, messages[i].presses);
        EXPECT_EQ(0, messages[i].option1 | messages[i].option2 | messages[i].option3);
    }
    COSAPI_InitFPRecord_Data(&messages[0].record, kBytesA, sizeof(kBytesA));
    messages[0].presses = 12;
    messages[0].option2 = 1;
    // Free releases the record's bytes and clears presses and options.
    ASSERT_EQ(COSAPI_OK, COSAPI_FreeEnrollFPMessage(&messages[0]));
    expectEmpty(messages[0].record);
    EXPECT_EQ(0u, messages[0].presses);
    EXPECT_EQ(0, messages[0].option2);

    COSAPI_InitFPRecord_Data(&messages[1].record, kBytesB, sizeof(kBytesB));
    // Delete releases the record bytes of each message before the array.
    COSAPI_DeleteEnrollFPMessage(messages, 2);
}

TEST(COSAPIRecordTest, VerifyMessagesOwnOnlyTheirStartRecord) {
    _COSAPI_VerifyFPMessage *messages = nullptr;
    ASSERT_EQ(COSAPI_OK, COSAPI_NewVerifyFPMessage(2, &messages));
    // A new verify message has kind 0, no range count and no candidate list.
    EXPECT_EQ(0u, messages[0].kind);
    EXPECT_EQ(0u, messages[0].rangeCount);
    EXPECT_EQ(nullptr, messages[0].candidates.list);

    // Kind 1 owns its start record.
    messages[0].kind = VERIFY_MSG_SINGLE;
    COSAPI_InitFPRecord_Data(&messages[0].record, kBytesA, sizeof(kBytesA));
    messages[0].rangeCount = 4;
    // Freeing a single-record message releases its record and clears kind and range count.
    ASSERT_EQ(COSAPI_OK, COSAPI_FreeVerifyFPMessage(&messages[0]));
    EXPECT_EQ(0u, messages[0].kind);
    EXPECT_EQ(0u, messages[0].rangeCount);

    // Kind 2 refers to the caller's list, which survives the message.
    _COSAPI_FPRecord candidates[2]{};
    COSAPI_InitFPRecord_Data(&candidates[0], kBytesA, sizeof(kBytesA));
    COSAPI_InitFPRecord_Index(&candidates[1], 3);
    messages[1].kind = VERIFY_MSG_LIST;
    messages[1].candidates.list = candidates;
    messages[1].candidates.count = 2;
    // Deleting a list-kind message leaves the caller's candidate records untouched, so the test
    // must free candidates[0] itself.
    COSAPI_DeleteVerifyFPMessage(messages, 2);
    EXPECT_EQ(FP_DATA_DATA, candidates[0].dataType);
    EXPECT_EQ(0x11, candidates[0].data[0]);
    EXPECT_EQ(3u, candidates[1].index);
    COSAPI_FreeFPRecord(&candidates[0]);
}

TEST(COSAPIRecordTest, VerifyResultsReleaseTheirRecordAndDetail) {
    _COSAPI_VerifyFPResult *results = nullptr;
    // New gives results with an empty record and a zero detail.
    ASSERT_EQ(COSAPI_OK, COSAPI_NewVerifyFPResult(3, &results));
    expectEmpty(results[2].record);
    EXPECT_EQ(0u, results[2].detail);
    COSAPI_InitFPRecord_Data(&results[0].record, kBytesA, sizeof(kBytesA));
    results[0].detail = 0x55;
    // Free releases the record's bytes and clears the detail.
    ASSERT_EQ(COSAPI_OK, COSAPI_FreeVerifyFPResult(&results[0]));
    expectEmpty(results[0].record);
    EXPECT_EQ(0u, results[0].detail);
    COSAPI_InitFPRecord_Data(&results[1].record, kBytesB, sizeof(kBytesB));
    // Delete releases the bytes still held by results[1] before the array.
    COSAPI_DeleteVerifyFPResult(results, 3);
}

TEST(COSAPIRecordTest, BlobLifecycle) {
    _COSAPI_DATA_BLOB *blob = nullptr;
    // New allocates an empty blob with no data and zero length.
    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_New(&blob));
    ASSERT_NE(nullptr, blob);
    EXPECT_EQ(nullptr, blob->data);
    EXPECT_EQ(0u, blob->length);

    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_Set(blob, kBytesA, sizeof(kBytesA)));
    EXPECT_EQ(0, std::memcmp(kBytesA, blob->data, sizeof(kBytesA)));
    // Each Set copies the given bytes and releases the previous copy.
    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_Set(blob, kBytesB, sizeof(kBytesB)));  // old bytes released
    EXPECT_EQ(sizeof(kBytesB), blob->length);

    // Refused sets leave the blob as it was.
    unsigned char *kept = blob->data;
    // A zero length or null bytes is refused without touching the current contents.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_DataBlob_Set(blob, kBytesA, 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_DataBlob_Set(blob, nullptr, 2));
    EXPECT_EQ(kept, blob->data);
    EXPECT_EQ(sizeof(kBytesB), blob->length);

    // Clear releases the bytes and empties the blob but keeps the blob itself.
    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_Clear(blob));
    EXPECT_EQ(nullptr, blob->data);
    EXPECT_EQ(0u, blob->length);

    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_Set(blob, kBytesA, sizeof(kBytesA)));
    // Free releases the blob with its bytes and nulls the caller's pointer, so a second Free sees
    // a null blob and returns ARGUMENTBAD.
    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_Free(&blob));
    EXPECT_EQ(nullptr, blob);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_DataBlob_Free(&blob));
}

}  // namespace
