// The secure-connection module (COS type 205) on the emulated module, through
// the facade's COSAPI_SDCP_* calls.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSAPI_SDCP.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCSecureFPModule.h"
#include "COSAPI/api/fingerprint/SecureModuleSettings.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdSet.h"
#include "emulator/module/SdcpCommands.h"
#include "tests/COSAPI/api/fingerprint/recordtable/RecordTableFixture.h"

namespace {

using rttest::Bytes;
using rttest::Record;

// A null blob or a blob without data gives an empty vector, so failed calls compare cleanly.
Bytes blobBytes(const _COSAPI_DATA_BLOB *blob) {
    return blob && blob->data ? Bytes(blob->data, blob->data + blob->length) : Bytes();
}

// One-shot SHA-256 through OpenSSL's EVP_Digest; the return code is not checked, and out is sized
// to the 32-byte digest.
Bytes sha256(const Bytes &data) {
    Bytes out(32);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

// Owned SDCP records and blobs, released on scope exit.
struct HostHandshake {
    _COSAPI_SDCP_Handshake_Host *r = nullptr;
    HostHandshake(const Bytes &random, const Bytes &key) {
        // A failed creation is recorded as a test failure, and r may then stay null.
        EXPECT_EQ(COSAPI_OK, COSAPI_SDCP_Handshake_Host_New(random.data(), random.size(), key.data(), key.size(), &r));
    }
    ~HostHandshake() {
        // Free only what was created; the free call also takes the pointer's address.
        if (r) COSAPI_SDCP_Handshake_Host_Free(&r);
    }
};
// Filled by a connect call through its out parameter, and released here whether the test passes or
// fails.
struct DeviceHandshake {
    _COSAPI_SDCP_Handshake_Device *r = nullptr;
    ~DeviceHandshake() {
        if (r) COSAPI_SDCP_Handshake_Device_Free(&r);
    }
};
struct Blob {
    _COSAPI_DATA_BLOB *b = nullptr;
    ~Blob() {
        if (b) COSAPI_DataBlob_Free(&b);
    }
};

// Runs the record-table fixture against a module whose SDCP commands answer from a shared script
// that tests can rewrite.
class SecureModuleTest : public rttest::RecordTableTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive());
        plug(true);
        // The script is shared with the installed command handlers, so later changes to it reach
        // the module's next answers.
        script = std::make_shared<bvemu::SdcpScript>();
        // The default answer uses a 32-byte device random and a 400-byte model certificate.
        script->handshakeAnswer = bvemu::sdcpHandshakeAnswer(32, 400);
        bvemu::installSdcpCommands(*module, script);
        connect(205);
        // The facade's fingerprint object must be the secure module for type 205; otherwise the
        // test stops here.
        secure = dynamic_cast<FPAPI_WBFMOCSecureFPModule *>(fp);
        ASSERT_NE(nullptr, secure);
        clearLog();
    }
    void TearDown() override {
        // Tests change process-wide settings (CA certificates, descramble seed), which are reset
        // so later tests see the defaults.
        cosapi::sdcp::resetSettings();
        RecordTableTest::TearDown();
    }
    void setAnswer(Bytes answer, bool scramble = false) {
        module->withState([&](bvemu::ModuleState &) {
            script->handshakeAnswer = std::move(answer);
            script->scramble = scramble;
        });
    }
    uint32_t connectSecure(DeviceHandshake &out) {
        // The host record is a 32-byte random of 0x01 and a 65-byte key of 0x04; together they
        // make the 97 bytes checked as lastConnectData.
        HostHandshake host(Bytes(32, 0x01), Bytes(65, 0x04));
        return COSAPI_SDCP_ConnectSecure(context, nullptr, host.r, &out.r);
    }
    size_t countOf(int command) const {
        size_t n = 0;
        for (int c : commandBytes()) n += c == command;
        return n;
    }

    std::shared_ptr<bvemu::SdcpScript> script;
    FPAPI_WBFMOCSecureFPModule *secure = nullptr;
};

TEST_F(SecureModuleTest, HandshakeFillsTheRecordInOrderAndConnects) {
    DeviceHandshake device;
    ASSERT_EQ(COSAPI_OK, connectSecure(device));
    EXPECT_TRUE(secure->isSecureConnected());
    // The connect data starts with the host random.
    EXPECT_EQ(Bytes(32, 0x01), Bytes(script->lastConnectData.begin(), script->lastConnectData.begin() + 32));
    EXPECT_EQ(97u, script->lastConnectData.size());

    const Bytes answer = bvemu::sdcpHandshakeAnswer(32, 400);
    size_t at = 1;
    // next reads the answer's fields in order, starting past byte 0, and advances at by the length
    // taken.
    auto next = [&](size_t n) {
        Bytes b(answer.begin() + static_cast<long>(at), answer.begin() + static_cast<long>(at + n));
        at += n;
        return b;
    };
    EXPECT_EQ(next(32), blobBytes(device.r->deviceRandom));
    // Two bytes lie between the random and the certificate and are not compared.
    at += 2;
    EXPECT_EQ(next(400), blobBytes(device.r->modelCertificate));
    // The CA certificates come from the settings, not from the module's answer.
    EXPECT_EQ(cosapi::sdcp::firstCACertificate(), blobBytes(device.r->firstCACertificate));
    EXPECT_EQ(cosapi::sdcp::secondCACertificate(), blobBytes(device.r->secondCACertificate));
    EXPECT_EQ(967u, device.r->firstCACertificate->length);
    EXPECT_EQ(1114u, device.r->secondCACertificate->length);
    EXPECT_EQ(next(65), blobBytes(device.r->devicePublicKey));
    EXPECT_EQ(next(65), blobBytes(device.r->firmwarePublicKey));
    EXPECT_EQ(next(32), blobBytes(device.r->firmwareHash));
    EXPECT_EQ(next(64), blobBytes(device.r->modelSignature));
    EXPECT_EQ(next(64), blobBytes(device.r->deviceSignature));
    EXPECT_EQ(next(32), blobBytes(device.r->mac));
}

TEST_F(SecureModuleTest, AnswerLengthIsCheckedAgainstItsOwnFields) {
    Bytes answer = bvemu::sdcpHandshakeAnswer(32, 400);
    // 1 + 32 + 2 + 400 + 65 + 65 + 32 + 64 + 64 + 32 = 757, the sum of the fields read above.
    ASSERT_EQ(757u, answer.size());
    // One byte short, the trailing MAC no longer fits, so the answer is refused. No device record
    // is made and the connection stays down.
    answer.pop_back();
    setAnswer(answer);
    DeviceHandshake device;
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, connectSecure(device));
    EXPECT_EQ(nullptr, device.r);
    EXPECT_FALSE(secure->isSecureConnected());

    // Trailing bytes are ignored.
    setAnswer(bvemu::sdcpHandshakeAnswer(32, 400, 9));
    EXPECT_EQ(COSAPI_OK, connectSecure(device));
}

TEST_F(SecureModuleTest, EmptyRandomOrCertificateIsRefusedByTheRecord) {
    // A zero-length random or a zero-length certificate both fail with COSAPI_ARGUMENTBAD, and the
    // connection stays down.
    for (auto lengths : {std::pair<uint8_t, uint16_t>{0, 400}, {32, 0}}) {
        setAnswer(bvemu::sdcpHandshakeAnswer(lengths.first, lengths.second));
        DeviceHandshake device;
        EXPECT_EQ(COSAPI_ARGUMENTBAD, connectSecure(device));
        EXPECT_EQ(nullptr, device.r);
        EXPECT_FALSE(secure->isSecureConnected());
    }
}

TEST_F(SecureModuleTest, ProtectedAnswerIsDescrambledBlockByBlock) {
    const Bytes plain = bvemu::sdcpHandshakeAnswer(32, 400);
    setAnswer(plain, true);
    ASSERT_EQ(COSAPI_OK, COSAPI_SDCP_SetCertProtect(context, nullptr, 2));
    DeviceHandshake device;
    ASSERT_EQ(COSAPI_OK, connectSecure(device));
    // After descrambling, the MAC equals the plain answer's last 32 bytes.
    EXPECT_EQ(Bytes(plain.end() - 32, plain.end()), blobBytes(device.r->mac));

    // The descrambler on its own: 23 blocks change, the last 21 bytes stay.
    const Bytes seed(bvemu::kSdcpTestSeed.begin(), bvemu::kSdcpTestSeed.end());
    Bytes expected(757);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i * 7);
    Bytes data = expected;
    Bytes key = sha256(seed);
    // The reference keys chain: key 0 is SHA-256 of the seed, and each block's key is SHA-256 of
    // the key before it. 757 bytes hold 23 whole 32-byte blocks (736 bytes), which leaves 21 bytes
    // untouched.
    for (size_t block = 0; block < 23; ++block) {
        key = sha256(key);
        for (size_t i = 0; i < 32; ++i) expected[block * 32 + i] ^= key[i];
    }
    ASSERT_EQ(COSAPI_OK, FPAPI_WBFMOCSecureFPModule::cert_protect_decrypt(data.data(), data.size()));
    EXPECT_EQ(expected, data);
    EXPECT_EQ(Bytes(data.end() - 21, data.end()), Bytes(expected.end() - 21, expected.end()));

    Bytes small(32, 0x5A);
    // A 32-byte input comes back unchanged.
    ASSERT_EQ(COSAPI_OK, FPAPI_WBFMOCSecureFPModule::cert_protect_decrypt(small.data(), small.size()));
    EXPECT_EQ(Bytes(32, 0x5A), small);
    // A null buffer with a non-zero length is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FPAPI_WBFMOCSecureFPModule::cert_protect_decrypt(nullptr, 40));
}

TEST_F(SecureModuleTest, SessionOperationsNeedAConnectionAndSendNothingBefore) {
    _COSAPI_SDCP_Reconnect_Host *host = nullptr;
    const Bytes random(32, 0x22);
    ASSERT_EQ(COSAPI_OK, COSAPI_SDCP_Reconnect_Host_New(random.data(), random.size(), &host));
    _COSAPI_SDCP_Reconnect_Device *device = nullptr;
    // Without a secure connection, each session call returns COSAPI_DEV_STATE_INVALID.
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, COSAPI_SDCP_ReonnectSecure(context, nullptr, host, &device));
    // A blob left in the out parameter is released (not leaked) on failure.
    Blob nonce;
    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_New(&nonce.b));
    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_Set(nonce.b, random.data(), random.size()));
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, COSAPI_SDCP_EnrollBegin(context, nullptr, &nonce.b));
    EXPECT_EQ(nullptr, nonce.b);
    Blob id;
    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_New(&id.b));
    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_Set(id.b, random.data(), random.size()));
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, COSAPI_SDCP_EnrollCommit(context, nullptr, id.b));
    Blob outId, outMac;
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, COSAPI_SDCP_IdentifyConfirm(context, nullptr, id.b, &outId.b, &outMac.b));
    // Discarding without a connection succeeds, and like the calls above sends nothing.
    EXPECT_EQ(COSAPI_OK, COSAPI_SDCP_EnrollDiscard(context, nullptr));
    EXPECT_TRUE(commandBytes().empty());
    // host has no owning wrapper and is freed by hand.
    COSAPI_SDCP_Reconnect_Host_Free(&host);
}

TEST_F(SecureModuleTest, ConnectedSessionReconnectsEnrolsAndIdentifies) {
    DeviceHandshake handshake;
    ASSERT_EQ(COSAPI_OK, connectSecure(handshake));

    const Bytes random(32, 0x22);
    _COSAPI_SDCP_Reconnect_Host *host = nullptr;
    ASSERT_EQ(COSAPI_OK, COSAPI_SDCP_Reconnect_Host_New(random.data(), random.size(), &host));
    _COSAPI_SDCP_Reconnect_Device *device = nullptr;
    ASSERT_EQ(COSAPI_OK, COSAPI_SDCP_ReonnectSecure(context, nullptr, host, &device));
    // The emulator's reconnect MAC is SHA-256 of "reconnect" followed by the host random; the
    // nested std::copy writes the label first.
    const Bytes label = {'r', 'e', 'c', 'o', 'n', 'n', 'e', 'c', 't'};
    Bytes tag(label.size() + random.size());
    std::copy(random.begin(), random.end(), std::copy(label.begin(), label.end(), tag.begin()));
    EXPECT_EQ(sha256(tag), blobBytes(device->mac));
    COSAPI_SDCP_Reconnect_Device_Free(&device);
    COSAPI_SDCP_Reconnect_Host_Free(&host);

    Blob nonce;
    ASSERT_EQ(COSAPI_OK, COSAPI_SDCP_EnrollBegin(context, nullptr, &nonce.b));
    ASSERT_NE(nullptr, nonce.b);
    EXPECT_EQ(32u, nonce.b->length);
    // Beginning again with the last nonce still in the out parameter releases
    // it (no leak) and hands out a new one.
    Blob second;
    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_New(&second.b));
    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_Set(second.b, nonce.b->data, nonce.b->length));
    ASSERT_EQ(COSAPI_OK, COSAPI_SDCP_EnrollBegin(context, nullptr, &second.b));
    ASSERT_NE(nullptr, second.b);
    EXPECT_EQ(32u, second.b->length);
    // The second begin hands out a fresh 32-byte nonce that differs from the first.
    EXPECT_NE(blobBytes(nonce.b), blobBytes(second.b));

    const Bytes enrolmentId(32, 0x3C);
    Blob id;
    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_New(&id.b));
    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_Set(id.b, enrolmentId.data(), enrolmentId.size()));
    ASSERT_EQ(COSAPI_OK, COSAPI_SDCP_EnrollCommit(context, nullptr, id.b));
    // The committed id reaches the module unchanged.
    EXPECT_EQ(enrolmentId, script->lastCommitId);

    Blob outId, outMac;
    ASSERT_EQ(COSAPI_OK, COSAPI_SDCP_IdentifyConfirm(context, nullptr, nonce.b, &outId.b, &outMac.b));
    // Identify is confirmed with the first nonce; the emulator answers with SHA-256 of the
    // committed id and a 32-byte MAC.
    EXPECT_EQ(sha256(enrolmentId), blobBytes(outId.b));
    EXPECT_EQ(32u, outMac.b->length);
}

TEST_F(SecureModuleTest, ShortSessionAnswersAreRefused) {
    DeviceHandshake handshake;
    ASSERT_EQ(COSAPI_OK, connectSecure(handshake));
    module->addCommand(bvemu::kSdcpEnrollBegin, [](bvemu::CommandContext &, const std::vector<uint8_t> &) {
        bvemu::ModuleReply r;
        // 31 bytes is one short of the 32-byte nonce.
        r.data = Bytes(31, 0x01);
        return r;
    });
    module->addCommand(bvemu::kSdcpIdentify, [](bvemu::CommandContext &, const std::vector<uint8_t> &) {
        bvemu::ModuleReply r;
        // 63 bytes is one short of a 32-byte id plus a 32-byte MAC.
        r.data = Bytes(63, 0x01);
        return r;
    });
    Blob nonce;
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, COSAPI_SDCP_EnrollBegin(context, nullptr, &nonce.b));
    EXPECT_EQ(nullptr, nonce.b);
    const Bytes n(32, 0x01);
    Blob hostNonce;
    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_New(&hostNonce.b));
    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_Set(hostNonce.b, n.data(), n.size()));
    Blob outId, outMac;
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              COSAPI_SDCP_IdentifyConfirm(context, nullptr, hostNonce.b, &outId.b, &outMac.b));
    // Neither output blob is handed out when the answer is refused.
    EXPECT_EQ(nullptr, outId.b);
    EXPECT_EQ(nullptr, outMac.b);
}

TEST_F(SecureModuleTest, SecureFingerListSelectsSlotsByType) {
    struct Case {
        _COSAPI_SDCP_SecureFingerType type;
        std::vector<uint64_t> fingers;
    };
    // Type 3 lists the fingers of types 1 and 2 together: slots 1 and 5 plus slot 2.
    const Case cases[] = {{3, {1, 2, 5}}, {1, {1, 5}}, {2, {2}}};
    for (const Case &c : cases) {
        std::vector<_COSAPI_FPRecord> records(4);
        size_t count = records.size();
        ASSERT_EQ(COSAPI_OK, COSAPI_SDCP_GetSecureFPList(context, nullptr, c.type, records.data(), &count));
        ASSERT_EQ(c.fingers.size(), count) << c.type;
        for (size_t j = 0; j < count; ++j) {
            EXPECT_EQ(FP_DATA_INDEX, records[j].dataType);
            EXPECT_EQ(c.fingers[j], records[j].index);
        }
    }
    _COSAPI_FPRecord one{};
    size_t count = 1;
    // A capacity of 1 is too small for three fingers; the call fails but still writes the needed
    // count, 3.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, COSAPI_SDCP_GetSecureFPList(context, nullptr, 3, &one, &count));
    EXPECT_EQ(3u, count);
    count = 0;
    // With null records and a count of 0, the call only reports how many fingers there are.
    EXPECT_EQ(COSAPI_OK, COSAPI_SDCP_GetSecureFPList(context, nullptr, 3, nullptr, &count));
    EXPECT_EQ(3u, count);
    // Type 4 and a null count are both refused as invalid.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, COSAPI_SDCP_GetSecureFPList(context, nullptr, 4, nullptr, &count));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, COSAPI_SDCP_GetSecureFPList(context, nullptr, 3, nullptr, nullptr));
}

TEST_F(SecureModuleTest, SecureFingerListInDataFormReadsTheTable) {
    const Bytes identifier(32, 0x77);
    setTableRecord(5, rttest::tableRecord(5, identifier));
    // Only slot 5 holds a finger, and table record 5 holds its identifier.
    module->withState([&](bvemu::ModuleState &) { script->slots = {0, 0, 0, 0, 0, 1}; });
    Record wanted = Record::wantData();
    size_t count = 1;
    ASSERT_EQ(COSAPI_OK, COSAPI_SDCP_GetSecureFPList(context, nullptr, 1, &wanted.r, &count));
    ASSERT_EQ(1u, count);
    // The data-form record is built from table record 5.
    EXPECT_EQ(rttest::dataRecordBytes(5, identifier), wanted.bytes());
}

TEST_F(SecureModuleTest, CertificateSizesAndSettings) {
    size_t a = 0, b = 0, c = 0;
    ASSERT_EQ(COSAPI_OK, COSAPI_SDCP_GetCertSizes(context, nullptr, &a, &b, &c));
    EXPECT_EQ(3072u, a);
    EXPECT_EQ(3072u, b);
    EXPECT_EQ(3072u, c);
    // A null middle size pointer is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_SDCP_GetCertSizes(context, nullptr, &a, nullptr, &c));

    const Bytes mine(10, 0x30);
    ASSERT_TRUE(cosapi::sdcp::setFirstCACertificate(mine.data(), mine.size()));
    // A zero-length second certificate is not accepted, so the default 1114-byte one stays in use,
    // as checked below.
    EXPECT_FALSE(cosapi::sdcp::setSecondCACertificate(mine.data(), 0));
    DeviceHandshake device;
    ASSERT_EQ(COSAPI_OK, connectSecure(device));
    EXPECT_EQ(mine, blobBytes(device.r->firstCACertificate));
    EXPECT_EQ(1114u, device.r->secondCACertificate->length);
}

TEST_F(SecureModuleTest, ChangedSeedDescramblesWhatTheModuleScrambledWithIt) {
    // The same 8-byte seed is set in the host settings and in the module's script, so what the
    // module scrambles the host can descramble.
    const std::array<uint8_t, 8> seed = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(cosapi::sdcp::setDescrambleSeed(seed.data(), seed.size()));
    const Bytes plain = bvemu::sdcpHandshakeAnswer(16, 100);
    module->withState([&](bvemu::ModuleState &) {
        script->handshakeAnswer = plain;
        script->scramble = true;
        script->seed = seed;
    });
    ASSERT_EQ(COSAPI_OK, COSAPI_SDCP_SetCertProtect(context, nullptr, 1));
    DeviceHandshake device;
    ASSERT_EQ(COSAPI_OK, connectSecure(device));
    // Bytes 1–16 of the plain answer are the 16-byte device random, read back correctly after
    // descrambling.
    EXPECT_EQ(Bytes(plain.begin() + 1, plain.begin() + 17), blobBytes(device.r->deviceRandom));
}

// ---- the facade on other connections -----------------------------------------

TEST_F(SecureModuleTest, RecordTableModuleOffersNoSecureConnection) {
    disconnect();
    // Type 198 is the record-table module: every SDCP call answers COSAPI_NOT_SUPPORTED and sends
    // nothing.
    connect(198);
    clearLog();
    size_t a, b, c;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_SDCP_GetCertSizes(context, nullptr, &a, &b, &c));
    DeviceHandshake device;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, connectSecure(device));
    _COSAPI_SDCP_Reconnect_Device *rd = nullptr;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_SDCP_ReonnectSecure(context, nullptr, nullptr, &rd));
    Blob nonce;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_SDCP_EnrollBegin(context, nullptr, &nonce.b));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_SDCP_EnrollCommit(context, nullptr, nullptr));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_SDCP_EnrollDiscard(context, nullptr));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_SDCP_IdentifyConfirm(context, nullptr, nullptr, nullptr, nullptr));
    size_t count = 0;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_SDCP_GetSecureFPList(context, nullptr, 3, nullptr, &count));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_SDCP_SetCertProtect(context, nullptr, 1));
    EXPECT_TRUE(commandBytes().empty());
    // A null context is refused as a bad argument before any module check.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_SDCP_EnrollDiscard(nullptr, nullptr));
}

TEST_F(SecureModuleTest, EnrollBeginWithoutAContextWritesNothing) {
    // The caller's pointer is the caller's: a refused call neither writes nor
    // releases it.
    Blob held;
    ASSERT_EQ(COSAPI_OK, COSAPI_DataBlob_New(&held.b));
    _COSAPI_DATA_BLOB *const before = held.b;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_SDCP_EnrollBegin(nullptr, nullptr, &held.b));
    // The caller's blob pointer is neither replaced nor released.
    EXPECT_EQ(before, held.b);
    // A null out pointer is refused as well.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_SDCP_EnrollBegin(nullptr, nullptr, nullptr));
}


// ---- reply buffers smaller than the transfer size ----

// A transport that hands the reply back in a receive buffer of its own size
// (the answer's first bytes stored in it) and, when told, leaves a length in
// the reply that the buffer cannot hold.
class OwnBufferTransport : public BaseAPIEx_WBFKey {
public:
    // answer is the reply, of which at most buffer bytes are stored. A non-zero claimed replaces
    // the reply length afterwards, so the length can exceed what the buffer holds.
    Bytes answer;
    size_t buffer = 16;
    size_t claimed = 0;  // 0: the length stored

protected:
    uint32_t transact(void *, void *, const ModuleCall &, const CmdCryptParam *, const CmdSet &,
                      CmdSet &reply) override {
        auto &set = dynamic_cast<CmdSet_SModule &>(reply);
        // The receive buffer is sized to buffer, not to the transport's transfer size.
        if (!set.m_inData.allocate(buffer)) return COSAPI_HOST_MEMORY;
        set.m_inLen = buffer;
        const uint32_t rc = set.storeInData(answer.data(), std::min(answer.size(), buffer));
        if (rc != COSAPI_OK) return rc;
        set.m_status = 0x00;
        // Overriding m_inLen after the store makes the reply claim more bytes than were stored.
        if (claimed != 0) set.m_inLen = claimed;
        return COSAPI_OK;
    }
};

// The module reads a reply only as far as its buffer reaches (past its end
// the sanitizer reports a heap-buffer-overflow): a handshake answer longer
// than its buffer is refused, a finger list is cut at the buffer's end.
TEST(SecureModuleReplyBuffer, RepliesAreReadOnlyAsFarAsTheirBufferReaches) {
    OwnBufferTransport transport;
    FPAPI_WBFMOCSecureFPModule module(&transport);
    const Bytes whole = bvemu::sdcpHandshakeAnswer(32, 400);
    HostHandshake host(Bytes(32, 0x01), Bytes(65, 0x04));

    transport.answer = whole;
    // 757 bytes claimed against a 16-byte buffer must be refused without reading past the buffer.
    transport.claimed = whole.size();
    DeviceHandshake device;
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, module.connect_secure(nullptr, nullptr, host.r, &device.r));
    EXPECT_EQ(nullptr, device.r);
    EXPECT_FALSE(module.isSecureConnected());

    // The same answer in a buffer that holds it, still below the transfer size.
    transport.buffer = whole.size();
    // With claimed at 0, m_inLen stays at buffer, which is the answer's true 757 bytes.
    transport.claimed = 0;
    ASSERT_EQ(COSAPI_OK, module.connect_secure(nullptr, nullptr, host.r, &device.r));
    EXPECT_TRUE(module.isSecureConnected());

    // Slots 0, 2 and 3 hold fingers; the claimed length counts no further slots.
    transport.answer = Bytes{1, 0, 2, 1};
    transport.buffer = 4;
    // The full transfer size is claimed, but only 4 bytes are stored. The count of 3 shows the
    // list stopped at the buffer's end.
    transport.claimed = COSAPI_TRANSPORT_BUFFER_SIZE;
    size_t count = 0;
    ASSERT_EQ(COSAPI_OK, module.get_secure_fp_list(nullptr, nullptr, COSAPI_SDCP_FINGER_BOTH, nullptr, &count));
    EXPECT_EQ(3u, count);
}

}  // namespace
