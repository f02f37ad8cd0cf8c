// The rest of the token command template's reply readers, one operation a
// run: the files, digests, MACs and HMACs, cipher updates and finals, RSA and
// the external key operations, the second forms of the agreement and the
// device and container information. Whatever the token answers, each gives 0
// or a defined COSAPI code, writes no output beyond the length it was given
// and reports no more bytes than it holds.
//
// Input: byte 0 picks the operation, byte 1 the output capacity (bits 0-1:
// 0 none, 1 small, 2 and 3 large); then the replies (TokenReplyFuzz.h).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"
#include "COSAPI/api/skf/SKFDefs.h"
#include "tests/COSAPI/api/skf/TokenReplyFuzz.h"

using namespace cosapi::skf;
using tokenfuzz::check;
using tokenfuzz::FuzzToken;
using tokenfuzz::Out;

namespace {

// Per-run state. `token` answers from the replies installed for this run. `capacity` and `nullOut`
// come from input byte 1. `bytes` is the input of every operation: 300 bytes of 0x5A. The longest
// span read through `in()` is 260 bytes (extRSAPubKeyOperation_v2's key), so every input read
// stays inside it.
struct Run {
    FuzzToken token;
    // One of 0, 8 or 600, set by the entry point before any operation runs.
    size_t capacity = 0;
    bool nullOut = false;
    const std::vector<unsigned char> bytes = std::vector<unsigned char>(300, 0x5A);
    const unsigned char *in() const { return bytes.data(); }

    // An operation with one output buffer.
    template <class Call>
    void output(Call call) {
        // A fresh Out is made for each call. So an operation with two outputs, such as
        // encryptUpdate then encryptFinal, checks each output against its own buffer rather than
        // one left over from the first call.
        Out out(capacity, nullOut);
        // The call's return code goes straight to verify, together with the buffer and the length
        // it wrote.
        out.verify(call(out.data(), &out.length));
    }
};

using Operation = std::function<void(Run &)>;

// The table is a function-local static, so it is built on the first run and reused by every later
// run. The entry point picks one entry by input byte 0 modulo the table's size.
const std::vector<Operation> &operations() {
    static const std::vector<Operation> table = {
        [](Run &r) {
            // Only the return code is checked here, so the info struct is left uninitialised.
            _COSAPI_SKF_DevInfo info;
            check(r.token.getDevInfo(nullptr, nullptr, &info));
        },
        [](Run &r) {
            _COSAPI_SKF_ContainerInfo info;
            // The name is the first 4 input bytes, under application 1.
            check(r.token.getContainerInfo_v2(nullptr, nullptr, 1, r.in(), 4, &info));
        },
        [](Run &r) { r.output([&](unsigned char *o, size_t *l) { return r.token.enumFiles(nullptr, nullptr, 1, o, l); }); },
        [](Run &r) {
            // The init and update steps are checked only for their codes. Only the final, which
            // writes output, goes through `output`.
            check(r.token.digestInit(nullptr, nullptr, SGD_SM3, 0, nullptr, 0, nullptr, 0));
            check(r.token.digestUpdate(nullptr, nullptr, r.in(), 16));
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.digestFinal(nullptr, nullptr, SGD_SM3, r.in(), 8, o, l);
            });
        },
        [](Run &r) {
            // This is the second init form, with SHA-256 and non-empty 64- and 16-byte extra
            // inputs. The final then passes no data of its own.
            check(r.token.digestInit_v2(nullptr, nullptr, SGD_SHA256, 256, r.in(), 64, r.in(), 16));
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.digestFinal(nullptr, nullptr, SGD_SHA256, nullptr, 0, o, l);
            });
        },
        [](Run &r) {
            // A 16-byte input goes to macInit, then a one-shot mac over 32 bytes.
            check(r.token.macInit(nullptr, nullptr, 1, 2, 3, SGD_SM4_MAC, r.in(), 16, 2, 0));
            r.output([&](unsigned char *o, size_t *l) { return r.token.mac(nullptr, nullptr, 1, 2, 3, r.in(), 32, o, l); });
        },
        [](Run &r) {
            // The streamed form: init, update over 32 bytes, then a final that carries 5 more
            // bytes.
            check(r.token.macInit_v2(nullptr, nullptr, 1, 2, 3, SGD_SM4_MAC, r.in(), 16, 2));
            check(r.token.macUpdate(nullptr, nullptr, 1, 2, 3, r.in(), 32));
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.macFinal(nullptr, nullptr, 1, 2, 3, r.in(), 5, o, l);
            });
        },
        [](Run &r) {
            // A one-shot HMAC over 40 input bytes, with no update step.
            check(r.token.hmacInit(nullptr, nullptr, 1, 2, 3, SGD_SHA256));
            r.output([&](unsigned char *o, size_t *l) { return r.token.hmac(nullptr, nullptr, 1, 2, 3, r.in(), 40, o, l); });
        },
        [](Run &r) {
            // The streamed HMAC uses SHA-1, so it exercises a different digest than the one-shot
            // case above.
            check(r.token.hmacInit(nullptr, nullptr, 1, 2, 3, SGD_SHA1));
            check(r.token.hmacUpdate(nullptr, nullptr, 1, 2, 3, r.in(), 40));
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.hmacFinal(nullptr, nullptr, 1, 2, 3, r.in(), 3, o, l);
            });
        },
        [](Run &r) {
            // The external HMAC needs no init; the reply read is the only token exchange.
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.extHMAC(nullptr, nullptr, SGD_SM3, r.in(), 20, r.in(), 30, o, l);
            });
        },
        [](Run &r) {
            // Update and final each write their own output, and both are verified.
            check(r.token.encryptInit(nullptr, nullptr, 1, 2, 3, SGD_SM4_CBC, r.in(), 16, 1, 0, nullptr, 0));
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.encryptUpdate(nullptr, nullptr, 1, 2, 3, r.in(), 32, o, l);
            });
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.encryptFinal(nullptr, nullptr, 1, 2, 3, r.in(), 5, o, l);
            });
        },
        [](Run &r) {
            // ECB is set up with no IV or extra data, and the final is asked with no input.
            check(r.token.encryptInit_v2(nullptr, nullptr, 1, 2, 3, SGD_SM4_ECB, nullptr, 0, 0, nullptr, 0));
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.encryptFinal(nullptr, nullptr, 1, 2, 3, nullptr, 0, o, l);
            });
        },
        [](Run &r) {
            // decryptInit is followed by the one-shot decrypt over 32 bytes.
            check(r.token.decryptInit(nullptr, nullptr, 1, 2, 3, SGD_SM4_CBC, r.in(), 16, 1, 0, nullptr, 0, nullptr,
                                      0));
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.decrypt(nullptr, nullptr, 1, 2, 3, r.in(), 32, o, l);
            });
        },
        [](Run &r) {
            // The second init form is followed by a streamed update over 48 bytes and a final that
            // carries 16.
            check(r.token.decryptInit_v2(nullptr, nullptr, 1, 2, 3, SGD_SM4_ECB, nullptr, 0, 1, nullptr, 0, nullptr,
                                         0));
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.decryptUpdate(nullptr, nullptr, 1, 2, 3, r.in(), 48, o, l);
            });
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.decryptFinal(nullptr, nullptr, 1, 2, 3, r.in(), 16, o, l);
            });
        },
        [](Run &r) {
            // The external symmetric encrypt uses CBC with a 16-byte key and 16-byte IV over 20
            // bytes.
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.extSymmKeyEncrypt(nullptr, nullptr, SGD_SM4_CBC, r.in(), 16, r.in(), 16, 1, r.in(), 20,
                                                 o, l);
            });
        },
        [](Run &r) {
            // The external decrypt uses ECB, with no IV, over 32 bytes.
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.extSymmKeyDecrypt(nullptr, nullptr, SGD_SM4_ECB, r.in(), 16, nullptr, 0, 0, r.in(), 32,
                                                 o, l);
            });
        },
        [](Run &r) {
            r.output([&](unsigned char *o, size_t *l) {
                // The 1024-bit key pair's public part comes back in the output buffer.
                return r.token.genRSAKeyPair(nullptr, nullptr, 1, 2, 1024, o, l);
            });
        },
        [](Run &r) {
            r.output([&](unsigned char *o, size_t *l) {
                // The first sign form uses SHA-1 over 20 bytes. The v2 case below uses SHA-256
                // over 32.
                return r.token.RSASignData(nullptr, nullptr, 1, 2, 0, SGD_SHA1, r.in(), 20, o, l);
            });
        },
        [](Run &r) {
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.RSASignData_v2(nullptr, nullptr, 1, 2, 1, SGD_SHA256, r.in(), 32, o, l);
            });
        },
        [](Run &r) {
            r.output([&](unsigned char *o, size_t *l) {
                // The session key is exported under a 1024-bit key, with a 132-byte input.
                return r.token.RSAExportSessionKeyEx(nullptr, nullptr, 1, 2, 3, 1024, r.in(), 132, o, l);
            });
        },
        [](Run &r) {
            r.output([&](unsigned char *o, size_t *l) {
                // 1024 bits with 132 key bytes and 128 data bytes; v2 uses 2048 bits with 260 key
                // bytes.
                return r.token.extRSAPubKeyOperation(nullptr, nullptr, 1024, r.in(), 132, r.in(), 128, o, l);
            });
        },
        [](Run &r) {
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.extRSAPubKeyOperation_v2(nullptr, nullptr, 2048, r.in(), 260, r.in(), 20, o, l);
            });
        },
        [](Run &r) {
            _COSAPI_SKF_RSAPRIVATEKEYBLOB key;
            // The blob is filled with 0x11 so every field is defined. Then `bitLen` alone is set
            // to 1024 over the filler.
            std::memset(&key, 0x11, sizeof key);
            key.bitLen = 1024;
            r.output([&](unsigned char *o, size_t *l) {
                // Both private-key forms run in one operation on the same blob. Each gets its own
                // output buffer.
                return r.token.extRSAPriKeyOperation(nullptr, nullptr, &key, r.in(), 128, o, l);
            });
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.extRSAPriKeyOperation_v2(nullptr, nullptr, &key, r.in(), 128, o, l);
            });
        },
        [](Run &r) {
            _COSAPI_SKF_RSAPRIVATEKEYBLOB key;
            // Only the code is checked; the 2048-bit blob is left as the reply leaves it.
            check(r.token.genExtRSAKey_v2(nullptr, nullptr, 2048, &key));
        },
        [](Run &r) {
            // `bits` is an extra output beside the buffer. Only the buffer is verified.
            uint32_t bits = 0;
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.eccExportSessionKeyEx(nullptr, nullptr, 1, 2, 3, 0, r.in(), 64, &bits, o, l);
            });
        },
        [](Run &r) {
            // Both external ECC sign forms run with the same 32-byte key and 32-byte data.
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.extECCSign(nullptr, nullptr, 256, r.in(), 32, r.in(), 32, o, l);
            });
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.extECCSign_v2(nullptr, nullptr, 256, r.in(), 32, r.in(), 32, o, l);
            });
        },
        [](Run &r) {
            // The cipher input is 64 + 32 + 4 + 16 = 116 bytes, all 3.
            std::vector<unsigned char> cipher(64 + 32 + 4 + 16, 3);
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.extECCDecrypt_v2(nullptr, nullptr, 256, r.in(), 32, cipher.data(), cipher.size(), o, l);
            });
        },
        [](Run &r) {
            // `bits` and `agreement` are outputs of the call. They are held only so the call has
            // somewhere to write them.
            uint32_t agreement = 0;
            uint32_t bits = 0;
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.generateAgreementDataWithECC(nullptr, nullptr, 1, 2, SGD_SM4_ECB, r.in(), 8, &bits, o,
                                                            l, &agreement);
            });
        },
        [](Run &r) {
            uint32_t bits = 0, bits2 = 0;
            unsigned short session = 0;
            // The second output buffer shares the run's capacity and null flag with the first.
            Out second(r.capacity, r.nullOut);
            r.output([&](unsigned char *o, size_t *l) {
                return r.token.generateAgreementDataAndKeyWithECC_v2(
                    nullptr, nullptr, 1, 2, SGD_SM4_ECB, 256, r.in(), 64, 256, r.in(), 64, r.in(), 8, r.in(), 8, &bits,
                    o, l, &bits2, second.data(), &second.length, &session);
            });
            // The second buffer has no return code of its own, so it is verified with COSAPI_OK.
            second.verify(COSAPI_OK);
        },
        [](Run &r) {
            unsigned short session = 0;
            // This call writes only a session handle, so only its code is checked.
            check(r.token.generateKeyWithECC_v2(nullptr, nullptr, 1, 2, 3, 256, r.in(), 64, 256, r.in(), 64, r.in(),
                                                8, &session));
        },
        [](Run &r) {
            unsigned short session = 0;
            // Both import forms and setSymmKey write into the same `session` variable, one after
            // another.
            check(r.token.importSessionKey_v2(nullptr, nullptr, 1, 2, SGD_SM4_ECB, 1, 256, r.in(), 180, &session));
            check(r.token.importSessionKey(nullptr, nullptr, 1, 2, SGD_SM4_ECB, 1, 256, r.in(), 180, &session));
            check(r.token.setSymmKey(nullptr, nullptr, 1, 2, SGD_SM4_ECB, r.in(), 16, &session));
        },
        [](Run &r) {
            // The SM9 entries: no token offers them, whatever it would answer.
            unsigned short session = 0;
            // Most pointers are null here, so each call is judged only by the code it returns.
            uint32_t agreement = 0;
            check(r.token.importSM9MasterPublicKey(nullptr, nullptr, 1, 0, 0, 0, nullptr, nullptr));
            check(r.token.exportSM9MasterPublicKey(nullptr, nullptr, 1, 0, nullptr, nullptr));
            check(r.token.importSM9UserKey(nullptr, nullptr, 1, 0, 0, nullptr, nullptr, nullptr, nullptr));
            check(r.token.sm9SignData(nullptr, nullptr, 1, 2, r.in(), 8, nullptr));
            check(r.token.sm9Verify(nullptr, nullptr, 1, 0, nullptr, r.in(), 8, nullptr));
            check(r.token.sm9KeyEncapsulate(nullptr, nullptr, 1, 0, 0, nullptr, r.in(), 8, nullptr, &session));
            check(r.token.sm9KeyDecapsulate(nullptr, nullptr, 1, 2, 0, nullptr, &session));
            check(r.token.freeSM9CipherBlob(nullptr));
            check(r.token.sm9Encrypt(nullptr, nullptr, 1, 0, 0, nullptr, r.in(), 8, r.in(), 8, r.in(), 8, nullptr));
            check(r.token.sm9Decrypt(nullptr, nullptr, 1, 2, r.in(), 8, nullptr));
            check(r.token.sm9GenerateAgreementData(nullptr, nullptr, 1, 2, 0, r.in(), 8, nullptr, &agreement));
            check(r.token.sm9GenerateAgreementDataAndKey(nullptr, nullptr, 1, 2, 0, nullptr, r.in(), 8, nullptr,
                                                         &session));
            check(r.token.sm9GenerateKey(nullptr, nullptr, 1, 2, 0, nullptr, &session));
            check(r.token.genSM9EncMasterKeyPair(nullptr, nullptr, 1, nullptr));
            check(r.token.extSM9Sign(nullptr, nullptr, nullptr, r.in(), nullptr, 0));
            check(r.token.extSM9Decrypt(nullptr, nullptr, r.in(), nullptr, 0));
        },
        [](Run &r) {
            // Commands whose reply is a status word or a handle.
            unsigned short id = 0;
            // This 5-byte label serves as the name, PIN and label argument of every command in
            // this group.
            const unsigned char label[] = {'L', 'A', 'B', 'E', 'L'};
            check(r.token.setLabel(nullptr, nullptr, label, sizeof label));
            check(r.token.createContainer(nullptr, nullptr, 1, label, sizeof label, &id));
            check(r.token.deleteContainer(nullptr, nullptr, 1, label, sizeof label));
            check(r.token.closeContainer(nullptr, nullptr, 1, 2));
            check(r.token.deleteFile(nullptr, nullptr, 1, label, sizeof label));
            check(r.token.writeFile(nullptr, nullptr, 1, 0, label, sizeof label, r.in(), 40));
            check(r.token.importCertificate(nullptr, nullptr, 1, 2, 1, r.in(), 100));
            check(r.token.destroySessionKey(nullptr, nullptr, 1, 2, 3));
            check(r.token.clearSecureState(nullptr, nullptr, 1));
            check(r.token.closeApplication(nullptr, nullptr, 1));
            check(r.token.deleteApplication(nullptr, nullptr, label, sizeof label));
            check(r.token.verifyPin_v2(nullptr, nullptr, 1, 1, label, sizeof label));
            check(r.token.unlockPin(nullptr, nullptr, 1, label, sizeof label, label, sizeof label));
        },
        [](Run &r) {
            // The buffer is one byte larger than the capacity, so it is never empty. Capacity 0
            // gives 1 byte; capacity 8 gives 9.
            std::vector<unsigned char> random(r.capacity + 1);
            check(r.token.genRandom(nullptr, nullptr, random.data(), r.capacity + 1));
            // devAuth takes 16 input bytes with ECB and writes no output.
            check(r.token.devAuth(nullptr, nullptr, SGD_SM4_ECB, r.in(), 16));
        },
    };
    return table;
}

}  // namespace

// Inputs shorter than 2 bytes are ignored. Everything after the two selector bytes becomes the
// token's replies.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    tokenfuzz::install(data + 2, size - 2);
    Run run;
    // Only bits 0-1 of byte 1 count. For example, 0x07 gives 3, which falls to the default case
    // and a capacity of 600.
    switch (data[1] & 3) {
        // Case 0 asks for no output at all: a null buffer with zero capacity.
        case 0: run.nullOut = true; run.capacity = 0; break;
        case 1: run.capacity = 8; break;
        default: run.capacity = 600; break;
    }
    const auto &table = operations();
    // The modulo wraps byte 0 onto the table, so any value picks some operation.
    table[data[0] % table.size()](run);
    return 0;
}
