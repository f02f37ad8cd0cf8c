// The secure-connection records and the module object without a transport.
#include <gtest/gtest.h>

#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSAPI_SDCP.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCSecureFPModule.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Host_New refuses a zero-length first string, a null second string (even with a non-zero length)
// and a null out pointer. A successful call copies both strings into the record. Free sets the
// caller's pointer to null, so a second Free on the same pointer, or a null pointer-to-pointer,
// returns COSAPI_ARGUMENTBAD instead of releasing anything twice.
TEST(SecureRecordsTest, HostHandshakeNeedsBothStrings) {
    const Bytes a(4, 1), b(3, 2);
    _COSAPI_SDCP_Handshake_Host *host = nullptr;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_SDCP_Handshake_Host_New(a.data(), 0, b.data(), b.size(), &host));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_SDCP_Handshake_Host_New(a.data(), a.size(), nullptr, 3, &host));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_SDCP_Handshake_Host_New(a.data(), a.size(), b.data(), b.size(), nullptr));
    // None of the three refused calls writes the out parameter, so host is still null here.
    EXPECT_EQ(nullptr, host);
    ASSERT_EQ(COSAPI_OK, COSAPI_SDCP_Handshake_Host_New(a.data(), a.size(), b.data(), b.size(), &host));
    EXPECT_EQ(a, Bytes(host->hostRandom->data, host->hostRandom->data + host->hostRandom->length));
    EXPECT_EQ(b, Bytes(host->hostPublicKey->data, host->hostPublicKey->data + host->hostPublicKey->length));
    EXPECT_EQ(COSAPI_OK, COSAPI_SDCP_Handshake_Host_Free(&host));
    EXPECT_EQ(nullptr, host);
    // host was nulled by the previous Free, so this call finds nothing to release and refuses it.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_SDCP_Handshake_Host_Free(&host));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_SDCP_Handshake_Host_Free(nullptr));
}

TEST(SecureRecordsTest, DeviceHandshakeRefusesAnyEmptyString) {
    std::vector<Bytes> strings;
    // String i has length i+1 and every byte equal to i. For example, string 0 is one byte of 0
    // and string 9 is ten bytes of 9, so each field's length shows which argument it came from.
    for (int i = 0; i < 10; ++i) strings.emplace_back(size_t(i + 1), static_cast<unsigned char>(i));
    // make passes all ten strings and gives length 0 only to the one at emptyAt. Passing 99, which
    // matches no index, gives every string its full length.
    auto make = [&](size_t emptyAt, _COSAPI_SDCP_Handshake_Device **out) {
        auto len = [&](size_t i) { return i == emptyAt ? size_t{0} : strings[i].size(); };
        return COSAPI_SDCP_Handshake_Device_New(
            strings[0].data(), len(0), strings[1].data(), len(1), strings[2].data(), len(2), strings[3].data(),
            len(3), strings[4].data(), len(4), strings[5].data(), len(5), strings[6].data(), len(6),
            strings[7].data(), len(7), strings[8].data(), len(8), strings[9].data(), len(9), out);
    };
    // Each of the ten positions is emptied in turn. Every call must fail and leave device null.
    for (size_t i = 0; i < 10; ++i) {
        _COSAPI_SDCP_Handshake_Device *device = nullptr;
        EXPECT_EQ(COSAPI_ARGUMENTBAD, make(i, &device)) << i;
        EXPECT_EQ(nullptr, device);
    }
    _COSAPI_SDCP_Handshake_Device *device = nullptr;
    ASSERT_EQ(COSAPI_OK, make(99, &device));
    // With lengths 1 to 10, mac gets the tenth string (10 bytes) and deviceRandom gets the first
    // (1 byte). This fixes where those two fields sit in Device_New's argument order.
    EXPECT_EQ(10u, device->mac->length);
    EXPECT_EQ(1u, device->deviceRandom->length);
    EXPECT_EQ(COSAPI_OK, COSAPI_SDCP_Handshake_Device_Free(&device));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_SDCP_Handshake_Device_Free(&device));
}

// Both reconnect records refuse empty input, whether it is a zero length or null data. Each record
// frees once and refuses the second Free because the pointer is nulled.
TEST(SecureRecordsTest, ReconnectRecordsAndDoubleFree) {
    const Bytes mac(32, 9);
    _COSAPI_SDCP_Reconnect_Host *host = nullptr;
    _COSAPI_SDCP_Reconnect_Device *device = nullptr;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_SDCP_Reconnect_Host_New(mac.data(), 0, &host));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_SDCP_Reconnect_Device_New(nullptr, 32, &device));
    ASSERT_EQ(COSAPI_OK, COSAPI_SDCP_Reconnect_Host_New(mac.data(), mac.size(), &host));
    ASSERT_EQ(COSAPI_OK, COSAPI_SDCP_Reconnect_Device_New(mac.data(), mac.size(), &device));
    EXPECT_EQ(COSAPI_OK, COSAPI_SDCP_Reconnect_Host_Free(&host));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_SDCP_Reconnect_Host_Free(&host));
    EXPECT_EQ(COSAPI_OK, COSAPI_SDCP_Reconnect_Device_Free(&device));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_SDCP_Reconnect_Device_Free(&device));
}

// The module is built with a null transport. Operations that must reach the device return
// COSAPI_BASEAPI_INVALID, while enroll_discard and set_cert_protect still return COSAPI_OK.
TEST(SecureRecordsTest, ObjectWithoutTransport) {
    FPAPI_WBFMOCSecureFPModule module(nullptr);
    // A blob the caller left in the out parameter of enroll_begin is released.
    _COSAPI_DATA_BLOB *nonce = nullptr;
    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_New(&nonce));
    const unsigned char old[4] = {1, 2, 3, 4};
    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_Set(nonce, old, sizeof old));
    // The call fails but still releases the blob left in nonce and nulls the pointer, so the
    // caller's earlier allocation does not outlive the call.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, module.enroll_begin(nullptr, nullptr, &nonce));
    EXPECT_EQ(nullptr, nonce);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, module.enroll_begin(nullptr, nullptr, nullptr));
    size_t a, b, c;
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, module.get_cert_sizes(nullptr, nullptr, &a, &b, &c));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, module.connect_secure(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(COSAPI_OK, module.enroll_discard(nullptr, nullptr));
    EXPECT_EQ(COSAPI_OK, module.set_cert_protect(nullptr, nullptr, true));
}

// The answer is a one-byte random length, the random bytes, a two-byte big-endian certificate
// length, the certificate, then 290 bytes and a 32-byte mac. The minimum size for 32/400 is
// 1+32+2+400+290+32 = 757, so 756 fails. A longer answer (800) is accepted. For 0/0 the minimum is
// 325.
TEST(SecureRecordsTest, HandshakeAnswerLayout) {
    struct Case {
        size_t random, certificate, length;
        uint32_t rc;
    };
    const Case cases[] = {
        {32, 400, 757, COSAPI_OK},
        {32, 400, 756, COSAPI_RECEIVE_DATA_INVALID},
        {32, 400, 800, COSAPI_OK},
        {0, 0, 325, COSAPI_OK},
        {0, 0, 324, COSAPI_RECEIVE_DATA_INVALID},
        {255, 0xFFFF, 1000, COSAPI_RECEIVE_DATA_INVALID},
        {5, 0, 6, COSAPI_RECEIVE_DATA_INVALID},
    };
    for (const Case &c : cases) {
        Bytes answer(c.length, 0xEE);
        answer[0] = static_cast<unsigned char>(c.random);
        // The certificate-length bytes are written only when both fit. For {5, 0, 6} they would
        // land at indices 6 and 7, past the end, so the 0xEE fill remains and the answer cannot
        // even hold that field.
        if (1 + c.random + 1 < answer.size()) {
            answer[1 + c.random] = static_cast<unsigned char>(c.certificate >> 8);
            answer[2 + c.random] = static_cast<unsigned char>(c.certificate);
        }
        FPAPI_WBFMOCSecureFPModule::HandshakeAnswer parsed;
        EXPECT_EQ(c.rc, FPAPI_WBFMOCSecureFPModule::parseHandshakeAnswer(answer.data(), answer.size(), parsed))
            << c.random << "/" << c.certificate << "/" << c.length;
        if (c.rc == COSAPI_OK) {
            EXPECT_EQ(c.random, parsed.deviceRandomLength);
            EXPECT_EQ(c.certificate, parsed.modelCertificateLength);
            // mac is a pointer into the caller's answer buffer, not a copy. For 32/400 it sits at
            // offset 1+32+2+400+290 = 725.
            EXPECT_EQ(answer.data() + 1 + c.random + 2 + c.certificate + 290, parsed.mac);
        }
    }
    FPAPI_WBFMOCSecureFPModule::HandshakeAnswer parsed;
    // A null answer of length 0 is rejected as invalid received data.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, FPAPI_WBFMOCSecureFPModule::parseHandshakeAnswer(nullptr, 0, parsed));
}

}  // namespace
