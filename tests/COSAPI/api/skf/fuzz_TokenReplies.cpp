// Replies of a GM/T 0016 token read by the token command template: whatever
// their lengths, status words and inner length fields, every operation that
// reads a reply gives 0 or a defined COSAPI code, writes no output beyond the
// length it was given and reports no more bytes than it holds.
//
// Input: the replies (tests/COSAPI/api/skf/TokenReplyFuzz.h).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"
#include "tests/COSAPI/api/skf/TokenReplyFuzz.h"

using tokenfuzz::check;
using tokenfuzz::FuzzToken;
using tokenfuzz::Out;

// All of the input becomes replies. Every call below is made in a fixed order, reading the replies
// that remain.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tokenfuzz::install(data, size);
    FuzzToken token;
    const unsigned char name[] = {'N', 'A', 'M', 'E'};
    // Only the first byte is 1; the other 63 are zero. The buffer serves as the key, point and
    // data input, at lengths from 8 to 64.
    unsigned char key[64] = {1};
    // A 104-byte cipher input, 64 + 32 + 8 bytes, all 3.
    const std::vector<unsigned char> cipher(64 + 32 + 8, 3);
    // These outputs are shared by every call and every round. They are never checked, only
    // written.
    uint32_t bits = 0, bits2 = 0, agreement = 0, type = 0;
    unsigned short handle = 0;
    unsigned char kind = 0;

    // Keep asking while replies are left.
    for (int round = 0; round < 4 && tokenfuzz::replies().left(); ++round) {
        // Each round repeats the whole sequence. The loop stops after four rounds, or earlier once
        // no replies are left.
        _COSAPI_SKF_DevInfo devInfo;
        check(token.getDevInfo_v2(nullptr, nullptr, &devInfo));
        _COSAPI_SKF_PinInfo pinInfo;
        check(token.getPinInfo(nullptr, nullptr, 1, 1, &pinInfo));
        check(token.verifyPin(nullptr, nullptr, 1, 1, name, sizeof(name)));
        check(token.changePin(nullptr, nullptr, 1, 1, name, sizeof(name), name, sizeof(name)));
        _COSAPI_SKF_AppOpenInfo open;
        check(token.openApplication(nullptr, nullptr, name, sizeof(name), &open));
        _COSAPI_SKF_FileInfo fileInfo;
        check(token.getFileInfo(nullptr, nullptr, 1, name, sizeof(name), &fileInfo));
        _COSAPI_SKF_ContainerInfo containerInfo;
        check(token.getContainerInfo(nullptr, nullptr, 1, name, sizeof(name), &containerInfo));
        check(token.openContainer(nullptr, nullptr, 1, name, sizeof(name), &handle));
        {
            Out out(32);
            out.verify(token.enumApplication(nullptr, nullptr, out.data(), &out.length));
        }
        {
            // The length is set to 5000 explicitly, so readFile is asked for 5000 bytes and may
            // fill the whole buffer.
            Out out(5000);
            out.length = 5000;
            out.verify(token.readFile(nullptr, nullptr, 1, 0, 5000, name, sizeof(name), out.data(), &out.length));
        }
        {
            Out out(40);
            out.verify(token.enumContainer(nullptr, nullptr, 1, out.data(), &out.length));
        }
        {
            Out out(100);
            out.verify(token.exportCertificate(nullptr, nullptr, 1, 2, 1, out.data(), &out.length));
        }
        {
            Out out(64);
            out.verify(token.genECCKeyPair(nullptr, nullptr, 1, 2, 256, out.data(), &out.length));
        }
        {
            Out out(64);
            out.verify(token.eccSignData(nullptr, nullptr, 1, 2, 2, nullptr, 0, key, 32, &bits, out.data(),
                                         &out.length));
        }
        {
            Out out(120);
            out.verify(token.eccExportSessionKey(nullptr, nullptr, 1, 2, 0x401, key, 64, 0, &bits, out.data(),
                                                 &out.length, &handle));
        }
        {
            Out out(120);
            out.verify(token.extECCEncrypt(nullptr, nullptr, 256, key, 64, key, 8, &bits, out.data(), &out.length));
        }
        {
            Out out(16);
            out.verify(token.extECCDecrypt(nullptr, nullptr, 256, key, 32, cipher.data(), cipher.size(), out.data(),
                                           &out.length));
        }
        {
            // Two output buffers of 64 bytes each. The call's code is checked with the first.
            Out first(64), second(64);
            first.verify(token.generateAgreementDataWithECC_v2(nullptr, nullptr, 1, 2, 0x401, name, sizeof(name),
                                                               &bits, first.data(), &first.length, &bits2,
                                                               second.data(), &second.length, &agreement));
            // The second buffer has no code of its own, so COSAPI_OK stands in when verifying it.
            second.verify(COSAPI_OK);
        }
        {
            Out out(64);
            out.verify(token.generateAgreementDataAndKeyWithECC(nullptr, nullptr, 1, 2, 0x401, 256, key, 64, 256,
                                                                key, 64, name, 4, name, 4, &bits, out.data(),
                                                                &out.length, &handle));
        }
        check(token.generateKeyWithECC(nullptr, nullptr, 1, 2, 3, 256, key, 64, 256, key, 64, name, 4, &handle));
        {
            Out out(200);
            out.verify(token.exportPublicKey_v2(nullptr, nullptr, 1, 2, 1, &type, &bits, out.data(), &out.length));
            // The older form reports the key type in an unsigned char, the v2 form in a uint32_t.
            // Each gets its own buffer.
            Out again(200);
            again.verify(token.exportPublicKey(nullptr, nullptr, 1, 2, 1, &kind, &bits, again.data(), &again.length));
        }
        // This call writes a handle only, so it is checked by code alone.
        check(token.importSymmKey(nullptr, nullptr, 1, 2, 0x401, key, 16, &handle));
        {
            Out out(48);
            out.verify(token.encrypt(nullptr, nullptr, 1, 2, 3, key, 16, out.data(), &out.length));
        }
        {
            Out out(32);
            out.verify(token.digest(nullptr, nullptr, 1, key, 8, out.data(), &out.length));
        }
        // Like the ECC blobs below, this blob is left uninitialised, and only the call's code is
        // checked.
        _COSAPI_SKF_RSAPRIVATEKEYBLOB rsa;
        check(token.genExtRSAKey(nullptr, nullptr, 1024, &rsa));
        {
            Out out(128);
            out.verify(token.RSAExportSessionKey(nullptr, nullptr, 1, 2, 0x401, 1024, key, 64, out.data(),
                                                 &out.length, &handle));
        }
        _COSAPI_SKF_ECCPUBLICKEYBLOB eccPublic;
        _COSAPI_SKF_ECCPRIVATEKEYBLOB eccPrivate;
        check(token.genExtECCKey(nullptr, nullptr, 256, &eccPublic, &eccPrivate));
        {
            Out out(64);
            // The raw command is the 4 name bytes. Its reply goes back into a 64-byte buffer.
            out.verify(token.sendCommand(nullptr, nullptr, name, sizeof(name), out.data(), &out.length));
        }
    }
    return 0;
}
