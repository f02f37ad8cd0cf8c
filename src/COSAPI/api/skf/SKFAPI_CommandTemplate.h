// The GM/T 0016 token operations, once for every token class: each
// operation checks its object (transport: COSAPI_BASEAPI_INVALID, parser:
// COSAPI_RECVPARSER_INVALID) and then its arguments (COSAPI_ARGUMENTBAD
// unless said otherwise) before anything is sent, lays out its command data,
// exchanges its APDUs over the class's TokenLink, maps the status word with
// RecvParser_SKF and checks every length the reply declares against the
// bytes received (COSAPI_RECEIVE_DATA_INVALID) before it copies anything.
//
// A token class (SKFAPI_SKFKey and its twins on the other transports) derives
// from this template and gives only its binding: the link (SKFTokenLink.h)
// and the profile below. No class derives from a token class.
//
// The operations are defined by group:
//   SKFAPI_CommandTemplate.cpp          object, tables (type codes, algorithm
//                                       lengths), raw commands, SM9
//   SKFAPI_CommandTemplate_Secure.cpp   secure messaging: encryptCmd, doCmdMAC
//   SKFAPI_CommandTemplate_Device.cpp   label, device information, device
//                                       authentication, random numbers, PINs
//   SKFAPI_CommandTemplate_Files.cpp    applications and files
//   SKFAPI_CommandTemplate_Containers.cpp  containers and certificates
//   SKFAPI_CommandTemplate_Ecc.cpp      ECC keys, signatures, agreement
//   SKFAPI_CommandTemplate_Symmetric.cpp  session keys and symmetric ciphers
//   SKFAPI_CommandTemplate_Digest.cpp   digests, MACs, HMACs
//   SKFAPI_CommandTemplate_Rsa.cpp      RSA and external key pairs
//
// Beyond the command bytes, the template holds these rules for every binding:
// - Lengths: a PIN of more than 16 bytes, a host cipher key or IV of fewer
//   than 16 bytes, an ECC bit length above 512 or an RSA one above 4096, an
//   ECC ciphertext shorter than its point and hash, a length given without
//   its buffer, and a MAC command whose Lc is not its length less 7 are
//   refused (COSAPI_ARGUMENTBAD); a file offset and length beyond 65536
//   (COSAPI_FILE_OFFSET_OVERFLOW); command data that an APDU's Lc or a length
//   field cannot hold, and a file name of 4086 bytes or more
//   (COSAPI_DATA_LEN_ERROR); all before anything is sent.
// - Sizes the arguments fix (generated key, signature, digest, MAC, HMAC,
//   RSA block) are answered on the host: a size query (null buffer) or a
//   short buffer never sends the command, so it never generates a key pair
//   or consumes data.
// - Secrets (PINs, PIN keys, keys in clear, key pairs) are wiped from every
//   buffer the template made once the call returns; nothing of a command or
//   a reply is logged.
// - m_hmacLen changes only when an hmacInit is accepted by the token.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/skf/SKFAPI.h"

// Named only here. The unique_ptr member needs the complete type wherever the parser is created or
// destroyed, which is why the constructor and destructor are defined in the .cpp.
class RecvParser_SKF;

namespace cosapi {
namespace skf {
// Named only here. A binding builds its link and hands ownership to the protected constructor, and
// m_link then holds it.
class TokenLink;
// Named only here. sendProtected takes one by non-const reference, so the caller's CommandData is
// changed by that call.
class CommandData;
// Named only here. sendCommand builds one on the stack for each raw command, bound to the link,
// handle and context.
class TokenExchange;
// Named only here; runCommand takes one by const reference.
struct Apdu;

// What differs between the token classes beyond their transport.
struct TokenProfile {
    // The wide SM4 identifiers (0x420, 0x440, 0x480 and the five high-bit
    // forms) have a block length; a binding that cannot carry them clears it.
    bool wideSm4BlockIds = true;
    // eccSignData with a digest (sign type 2) takes exactly 32 bytes.
    bool signedDigestIs32Bytes = true;
};
}  // namespace skf
}  // namespace cosapi

// Implements SKFAPI for every binding. There is no public constructor, so only a subclass can
// create one. m_profile is const and m_link is private with no setter. The fields a call or a
// caller can change are m_hmacLen and the public m_recvParser.
class SKFAPI_CommandTemplate : public SKFAPI {
public:
    // Type codes and algorithm identifiers; no device exchange.
    uint32_t checkSignType(unsigned char type) override;
    // Only 0 and 1 pass; anything from 2 up is COSAPI_ARGUMENTBAD, with no device exchange.
    uint32_t checkPinType(unsigned char type) override;
    // Delegates to checkPinType, so 0 and 1 are the only padding types; a different padding range
    // needs its own check.
    uint32_t checkPaddingType(unsigned char type) override;
    // Only hash identifiers pass: SM3 and SHA-256 set length to 32, and SHA-1 to 20. length stays
    // untouched when the call is refused.
    uint32_t checkHashAlg(uint32_t algId, uint64_t &length) override;
    // Hashes give their digest length and symmetric identifiers give 16. A wide SM4 identifier
    // passes only while profile().wideSm4BlockIds is set. A null length is refused before the
    // lookup.
    uint32_t getAlgBlockLen(uint32_t algId, uint64_t *length) override;
    // Symmetric identifiers only: 16 for the SM1, SSF33 and SM4 lists (including every wide SM4
    // form, whatever the profile), 32 for the 32-byte list; hash identifiers are refused. Example:
    // 0x2001 gives a 32-byte key but a 16-byte block.
    uint32_t getAlgKeyLen(uint32_t algId, uint64_t *length) override;
    // Secure messaging.
    uint32_t encryptCmd(void *handle, void *context, uint32_t algId, const unsigned char *key,
                                size_t keyLength, const unsigned char *iv, size_t ivLength, const unsigned char *in,
                                size_t inLength, unsigned char *out, size_t *outLength, bool noPad) override;
    // Example of the Lc rule: a 20-byte command passes only if its Lc is 13, and any other Lc is
    // refused before the challenge is fetched.
    uint32_t doCmdMAC(void *handle, void *context, uint32_t algId, const unsigned char *key,
                              size_t keyLength, const unsigned char *command, size_t commandLength,
                              unsigned char *mac, size_t *macLength) override;

    // Defined defaulted in the .cpp so that the unique_ptr members are destroyed where their types
    // are complete.
    ~SKFAPI_CommandTemplate() override;

    // Device, authentication and PIN.
    uint32_t setLabel(void *handle, void *context, const unsigned char *label, size_t length) override;
    uint32_t getDevInfo(void *handle, void *context, _COSAPI_SKF_DevInfo *info) override;
    uint32_t devAuth(void *handle, void *context, uint32_t algId, const unsigned char *data, size_t length) override;
    uint32_t changeDevAuthKey(void *handle, void *context, uint32_t algId, const unsigned char *currentKey,
        size_t currentLength, const unsigned char *newKey, size_t newLength) override;
    uint32_t changeDevAuthKey_Plain(void *handle, void *context, const unsigned char *newKey, size_t length) override;
    // There is no outLength, so out must already hold length bytes; no size query exists for this
    // call.
    uint32_t genRandom(void *handle, void *context, unsigned char *out, size_t length) override;
    // Example: a 17-byte PIN is refused before anything is sent, while 16 bytes pass the length
    // rule. verifyPin and verifyPin_v2 take identical arguments; the private verifyPinWith adds
    // the sm3 choice that pinKey uses.
    uint32_t verifyPin(void *handle, void *context, unsigned char pinType, unsigned short appId, const unsigned
        char *pin, size_t length) override;
    // Both PINs are held to the 16-byte limit. A change whose old PIN passes but whose new PIN is
    // 17 bytes is still refused before any exchange.
    uint32_t changePin(void *handle, void *context, unsigned char pinType, unsigned short appId, const unsigned
        char *oldPin, size_t oldLength, const unsigned char *newPin, size_t newLength) override;
    // The administrator PIN and the new user PIN are each held to 16 bytes, and both are wiped
    // from the template's buffers after the call.
    uint32_t unlockPin(void *handle, void *context, unsigned short appId, const unsigned char *adminPin, size_t
        adminLength, const unsigned char *newUserPin, size_t newLength) override;
    uint32_t getPinInfo(void *handle, void *context, unsigned char pinType, unsigned short appId,
        _COSAPI_SKF_PinInfo *info) override;
    uint32_t clearSecureState(void *handle, void *context, unsigned short appId) override;
    // Applications.
    uint32_t createApplication(void *handle, void *context, const Struct_cosAPPLICATIONINFO *info) override;
    uint32_t enumApplication(void *handle, void *context, unsigned char *out, size_t *outLength) override;
    // A length given without its buffer is refused. Example: name null with length 5 gives
    // COSAPI_ARGUMENTBAD.
    uint32_t deleteApplication(void *handle, void *context, const unsigned char *name, size_t length) override;
    uint32_t openApplication(void *handle, void *context, const unsigned char *name, size_t length,
        _COSAPI_SKF_AppOpenInfo *info) override;
    uint32_t closeApplication(void *handle, void *context, unsigned short appId) override;
    // Files.
    uint32_t createFile(void *handle, void *context, unsigned short appId, const _COSAPI_SKF_FileAttr
        *attributes) override;
    // Example of the name rule: a 4086-byte name gives COSAPI_DATA_LEN_ERROR before sending, while
    // 4085 bytes pass that check.
    uint32_t deleteFile(void *handle, void *context, unsigned short appId, const unsigned char *name, size_t
        length) override;
    uint32_t enumFiles(void *handle, void *context, unsigned short appId, unsigned char *out, size_t *outLength)
        override;
    uint32_t getFileInfo(void *handle, void *context, unsigned short appId, const unsigned char *name, size_t
        length, _COSAPI_SKF_FileInfo *info) override;
    // Example: an offset of 70000 already lies beyond 65536, so the call answers
    // COSAPI_FILE_OFFSET_OVERFLOW without sending, whatever size is given. nameLength follows the
    // same 4086-byte limit as the other file calls.
    uint32_t readFile(void *handle, void *context, unsigned short appId, size_t offset, size_t size, const
        unsigned char *name, size_t nameLength, unsigned char *out, size_t *outLength) override;
    // offset and length are held to the same 65536 limit as readFile, and an empty data pointer
    // with a nonzero length is refused as a length without its buffer.
    uint32_t writeFile(void *handle, void *context, unsigned short appId, size_t offset, const unsigned char
        *name, size_t nameLength, const unsigned char *data, size_t length) override;
    // Containers and certificates.
    uint32_t createContainer(void *handle, void *context, unsigned short appId, const unsigned char *name,
        size_t length, unsigned short *containerId) override;
    // openContainer and createContainer share one shape, name in and container id out, which is
    // the shape of the private containerByName.
    uint32_t openContainer(void *handle, void *context, unsigned short appId, const unsigned char *name, size_t
        length, unsigned short *containerId) override;
    uint32_t closeContainer(void *handle, void *context, unsigned short appId, unsigned short containerId) override;
    uint32_t enumContainer(void *handle, void *context, unsigned short appId, unsigned char *out, size_t
        *outLength) override;
    uint32_t deleteContainer(void *handle, void *context, unsigned short appId, const unsigned char *name,
        size_t length) override;
    uint32_t getContainerInfo(void *handle, void *context, unsigned short appId, const unsigned char *name,
        size_t length, _COSAPI_SKF_ContainerInfo *info) override;
    uint32_t importCertificate(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned char certType, const unsigned char *certificate, size_t length) override;
    uint32_t exportCertificate(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned char certType, unsigned char *out, size_t *outLength) override;
    // Elliptic-curve keys.
    uint32_t genECCKeyPair(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t bits, unsigned char *out, size_t *outLength) override;
    // Example: bits 1024 is refused before sending, while 512 passes the bit-length rule. The _v2
    // form below takes the same values in a different order.
    uint32_t importECCKeyPair(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t version, uint32_t symmAlgId, uint32_t bits, const unsigned char *eccCipher, size_t eccCipherLength,
        uint32_t pubKeyBits, const unsigned char *pubKey, size_t pubKeyLength, const unsigned char *encPriKey, size_t
        encPriKeyLength) override;
    // signType must be one of the two that checkSignType accepts. When the profile's
    // signedDigestIs32Bytes is set, a digest of 20 bytes is refused before sending. bits and out
    // receive the signature's bit length and bytes.
    uint32_t eccSignData(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        char signType, const unsigned char *signerId, size_t signerIdLength, const unsigned char *data, size_t
        dataLength, uint32_t *bits, unsigned char *out, size_t *outLength) override;
    // A verification with a key given in clear; bits above 512 are refused before anything is
    // sent.
    uint32_t eccVerify(void *handle, void *context, uint32_t bits, const unsigned char *pubKey, size_t
        pubKeyLength, const unsigned char *data, size_t dataLength, const unsigned char *signature, size_t
        signatureLength) override;
    // This form creates a session key and returns its id through sessionKey. The Ex form below
    // takes an existing id as input instead.
    uint32_t eccExportSessionKey(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t algId, const unsigned char *pubKey, size_t pubKeyLength, uint32_t extra, uint32_t *bits, unsigned char
        *out, size_t *outLength, unsigned short *sessionKey) override;
    // Exports the session key already held under the given id; no new id comes back.
    uint32_t eccExportSessionKeyEx(void *handle, void *context, unsigned short appId, unsigned short
        containerId, unsigned short sessionKey, uint32_t value, const unsigned char *pubKey, size_t pubKeyLength,
        uint32_t *bits, unsigned char *out, size_t *outLength) override;
    uint32_t extECCEncrypt(void *handle, void *context, uint32_t bits, const unsigned char *pubKey, size_t
        pubKeyLength, const unsigned char *plain, size_t plainLength, uint32_t *outBits, unsigned char *out, size_t
        *outLength) override;
    // A ciphertext shorter than its point plus its hash is refused before sending, as is bits
    // above 512.
    uint32_t extECCDecrypt(void *handle, void *context, uint32_t bits, const unsigned char *priKey, size_t
        priKeyLength, const unsigned char *cipher, size_t cipherLength, unsigned char *out, size_t *outLength) override;
    uint32_t extECCSign(void *handle, void *context, uint32_t bits, const unsigned char *priKey, size_t
        priKeyLength, const unsigned char *hash, size_t hashLength, unsigned char *out, size_t *outLength) override;
    // Returns agreementHandle, which generateKeyWithECC takes back as input. This call must
    // therefore come first, on the same handle and context.
    uint32_t generateAgreementDataWithECC(void *handle, void *context, unsigned short appId, unsigned short
        containerId, uint32_t algId, const unsigned char *id, size_t idLength, uint32_t *bits, unsigned char *out,
        size_t *outLength, uint32_t *agreementHandle) override;
    // Produces this side's agreement data and a session key id in a single call, without any
    // agreement handle.
    uint32_t generateAgreementDataAndKeyWithECC(void *handle, void *context, unsigned short appId, unsigned
        short containerId, uint32_t algId, uint32_t pubKeyBits, const unsigned char *pubKey, size_t pubKeyLength,
        uint32_t tmpPubKeyBits, const unsigned char *tmpPubKey, size_t tmpPubKeyLength, const unsigned char *id, size_t
        idLength, const unsigned char *sponsorId, size_t sponsorIdLength, uint32_t *bits, unsigned char *out, size_t
        *outLength, unsigned short *sessionKey) override;
    // Consumes the agreementHandle that generateAgreementDataWithECC returned and gives back a
    // session key id.
    uint32_t generateKeyWithECC(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t agreementHandle, uint32_t pubKeyBits, const unsigned char *pubKey, size_t pubKeyLength, uint32_t
        tmpPubKeyBits, const unsigned char *tmpPubKey, size_t tmpPubKeyLength, const unsigned char *id, size_t idLength,
        unsigned short *sessionKey) override;
    // kind is returned as one byte here; exportPublicKey_v2 returns a uint32_t keyType in its
    // place.
    uint32_t exportPublicKey(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned char keySelector, unsigned char *kind, uint32_t *bits, unsigned char *out, size_t *outLength) override;
    // Session and symmetric keys.
    uint32_t importSessionKey(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t algId, unsigned char wrapFlag, uint32_t keyBits, const unsigned char *wrappedKey, size_t length,
        unsigned short *sessionKey) override;
    // importSymmKey and setSymmKey take identical arguments. Each returns a session key id that
    // the cipher, MAC and HMAC calls then take.
    uint32_t importSymmKey(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t algId, const unsigned char *key, size_t length, unsigned short *sessionKey) override;
    uint32_t setSymmKey(void *handle, void *context, unsigned short appId, unsigned short containerId, uint32_t
        algId, const unsigned char *key, size_t length, unsigned short *sessionKey) override;
    // Ciphers.
    uint32_t encryptInit(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, uint32_t algId, const unsigned char *iv, size_t ivLength, uint32_t paddingType, uint32_t
        feedbackBits, const unsigned char *extra, size_t extraLength) override;
    // After encryptInit, the later calls carry only the session key id. The algorithm, IV and
    // padding given at init stay with that id on the token side.
    uint32_t encrypt(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) override;
    uint32_t encryptUpdate(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned short sessionKey, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) override;
    uint32_t encryptFinal(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned short sessionKey, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) override;
    // Compared with encryptInit, this takes a second extra buffer, extra2, with its own length.
    uint32_t decryptInit(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, uint32_t algId, const unsigned char *iv, size_t ivLength, uint32_t paddingType, uint32_t
        feedbackBits, const unsigned char *extra, size_t extraLength, const unsigned char *extra2, size_t extra2Length)
        override;
    uint32_t decrypt(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) override;
    uint32_t decryptUpdate(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned short sessionKey, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) override;
    uint32_t decryptFinal(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned short sessionKey, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) override;
    // Digests and MACs.
    uint32_t digestInit(void *handle, void *context, uint32_t hashAlgId, uint32_t pubKeyBits, const unsigned
        char *pubKey, size_t pubKeyLength, const unsigned char *userId, size_t userIdLength) override;
    // The output size is fixed by hashAlgId (32 for SM3 and SHA-256, 20 for SHA-1, as checkHashAlg
    // gives). A null out is answered on the host without sending.
    uint32_t digest(void *handle, void *context, uint32_t hashAlgId, const unsigned char *data, size_t length,
        unsigned char *out, size_t *outLength) override;
    // Takes no algorithm identifier; it relies on the state that digestInit set up. digestFinal
    // below takes hashAlgId again for its output size.
    uint32_t digestUpdate(void *handle, void *context, const unsigned char *data, size_t length) override;
    uint32_t digestFinal(void *handle, void *context, uint32_t hashAlgId, const unsigned char *data, size_t
        length, unsigned char *out, size_t *outLength) override;
    uint32_t macInit(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, uint32_t algId, const unsigned char *iv, size_t ivLength, uint32_t paddingType, uint32_t
        feedbackBits) override;
    // A one-shot MAC over the session key id from macInit. The MAC size comes from the arguments,
    // so a size query never consumes data.
    uint32_t mac(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned short
        sessionKey, const unsigned char *data, size_t length, unsigned char *out, size_t *outLength) override;
    uint32_t macUpdate(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, const unsigned char *data, size_t length) override;
    uint32_t macFinal(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, const unsigned char *data, size_t length, unsigned char *out, size_t *outLength) override;
    // Ends the use of a session key id. A later call with the same id depends on what the token
    // then holds.
    uint32_t destroySessionKey(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned short sessionKey) override;
    // RSA.
    uint32_t genExtRSAKey(void *handle, void *context, unsigned short bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB *key)
        override;
    // Example: bits 8192 is refused before sending, while 2048 passes the bit-length rule. A size
    // query returns without generating a key pair.
    uint32_t genRSAKeyPair(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned short bits, unsigned char *out, size_t *outLength) override;
    // Unlike most calls, the buffer lengths here are uint32_t rather than size_t.
    uint32_t importRSAKeyPair(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t symmAlgId, const unsigned char *wrappedKey, uint32_t wrappedLength, uint32_t keyBits, const unsigned
        char *encKeyPair, uint32_t encKeyPairLength) override;
    uint32_t RSASignData(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        char mode, uint32_t hashAlgId, const unsigned char *data, size_t length, unsigned char *out, size_t *outLength)
        override;
    uint32_t RSAVerify(void *handle, void *context, unsigned char mode, uint32_t hashAlgId, uint32_t bits, const
        unsigned char *pubKey, size_t pubKeyLength, const unsigned char *data, size_t dataLength, const unsigned char
        *signature, size_t signatureLength) override;
    // Creates a session key and returns its id. The Ex form below exports an existing id under the
    // given RSA public key.
    uint32_t RSAExportSessionKey(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t algId, uint32_t pubKeyBits, const unsigned char *pubKey, size_t pubKeyLength, unsigned char *out,
        size_t *outLength, unsigned short *sessionKey) override;
    uint32_t RSAExportSessionKeyEx(void *handle, void *context, unsigned short appId, unsigned short
        containerId, unsigned short sessionKey, uint32_t pubKeyBits, const unsigned char *pubKey, size_t pubKeyLength,
        unsigned char *out, size_t *outLength) override;
    uint32_t extRSAPubKeyOperation(void *handle, void *context, uint32_t bits, const unsigned char *pubKey,
        size_t pubKeyLength, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) override;
    // The private key comes in as a _COSAPI_SKF_RSAPRIVATEKEYBLOB rather than a buffer and length;
    // the RSA block size follows from its bits. Example: 2048 bits gives 256 bytes.
    uint32_t extRSAPriKeyOperation(void *handle, void *context, const _COSAPI_SKF_RSAPRIVATEKEYBLOB *key, const
        unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) override;
    // Raw command, HMAC and external keys.
    uint32_t sendCommand(void *handle, void *context, const unsigned char *command, size_t length, unsigned char
        *out, size_t *outLength) override;
    // Only an accepted hmacInit moves m_hmacLen. The object holds a single value, so after a
    // second accepted hmacInit, hmac and hmacFinal use the newer length for every session key.
    uint32_t hmacInit(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, uint32_t hashAlgId) override;
    // Uses m_hmacLen as Le. Before any accepted hmacInit that value is 0.
    uint32_t hmac(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned short
        sessionKey, const unsigned char *data, size_t length, unsigned char *out, size_t *outLength) override;
    uint32_t hmacUpdate(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, const unsigned char *data, size_t length) override;
    // Like hmac, this reads m_hmacLen for its Le, so it must follow an hmacInit the token accepted
    // on this object.
    uint32_t hmacFinal(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, const unsigned char *data, size_t length, unsigned char *out, size_t *outLength) override;
    // Example: keyLength 8 or ivLength 8 is refused before sending, while 16-byte key and IV pass
    // the length rule.
    uint32_t extSymmKeyEncrypt(void *handle, void *context, uint32_t algId, const unsigned char *key, size_t
        keyLength, const unsigned char *iv, size_t ivLength, uint32_t paddingType, const unsigned char *in, size_t
        inLength, unsigned char *out, size_t *outLength) override;
    // Held to the same key and IV limits as extSymmKeyEncrypt; the key in clear is wiped from the
    // template's buffers after the call.
    uint32_t extSymmKeyDecrypt(void *handle, void *context, uint32_t algId, const unsigned char *key, size_t
        keyLength, const unsigned char *iv, size_t ivLength, uint32_t paddingType, const unsigned char *in, size_t
        inLength, unsigned char *out, size_t *outLength) override;
    uint32_t extHMAC(void *handle, void *context, uint32_t hashAlgId, const unsigned char *key, size_t
        keyLength, const unsigned char *data, size_t dataLength, unsigned char *out, size_t *outLength) override;
    // Fills both blobs from one call; bits is unsigned short, as in genExtRSAKey.
    uint32_t genExtECCKey(void *handle, void *context, unsigned short bits, _COSAPI_SKF_ECCPUBLICKEYBLOB
        *publicKey, _COSAPI_SKF_ECCPRIVATEKEYBLOB *privateKey) override;
    // SM9 (no token supports it).
    uint32_t importSM9MasterPublicKey(void *handle, void *context, unsigned short appId, uint32_t value1,
        uint32_t value2, unsigned char kind, const _COSAPI_SKF_SM9KEYBLOB2 *signKey, const _COSAPI_SKF_SM9KEYBLOB1
        *encKey) override;
    // Like every SM9 operation, this answers COSAPI_NOT_SUPPORTED without checking the object or
    // any argument, and writes neither blob.
    uint32_t exportSM9MasterPublicKey(void *handle, void *context, unsigned short appId, unsigned char kind,
        _COSAPI_SKF_SM9KEYBLOB2 *signKey, _COSAPI_SKF_SM9KEYBLOB1 *encKey) override;
    uint32_t importSM9UserKey(void *handle, void *context, unsigned short appId, unsigned char kind1, unsigned
        char kind2, const _COSAPI_SKF_SM9SIGNENCAPSULATEDKEYBLOB *signEncapsulated, const
        _COSAPI_SKF_SM9SIGNENVELOPEDKEYBLOB *signEnveloped, const _COSAPI_SKF_SM9ENCENCAPSULATEDKEYBLOB
        *encEncapsulated, const _COSAPI_SKF_SM9ENCENVELOPEDKEYBLOB *encEnveloped) override;
    uint32_t sm9SignData(void *handle, void *context, unsigned short appId, unsigned short containerId, const
        unsigned char *data, size_t length, _COSAPI_SKF_SM9SIGNATUREBLOB *signature) override;
    uint32_t sm9Verify(void *handle, void *context, unsigned short appId, unsigned char kind, const
        _COSAPI_SKF_SM9KEYBLOB2 *key, const unsigned char *data, size_t length, const _COSAPI_SKF_SM9SIGNATUREBLOB
        *signature) override;
    uint32_t sm9KeyEncapsulate(void *handle, void *context, unsigned short appId, uint32_t value, unsigned char
        kind, const _COSAPI_SKF_SM9KEYBLOB1 *key, const unsigned char *data, size_t length,
        _COSAPI_SKF_SM9KEYPACKAGEBLOB *package, unsigned short *sessionKey) override;
    uint32_t sm9KeyDecapsulate(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t value, const _COSAPI_SKF_SM9KEYPACKAGEBLOB *package, unsigned short *sessionKey) override;
    // Leaves *cipher and the blob untouched and answers COSAPI_NOT_SUPPORTED.
    uint32_t freeSM9CipherBlob(_COSAPI_SKF_SM9CIPHERBLOB **cipher) override;
    // *cipher is never written, so the caller's pointer keeps the value it had before the call.
    uint32_t sm9Encrypt(void *handle, void *context, unsigned short appId, uint32_t value, unsigned char kind,
        const _COSAPI_SKF_SM9KEYBLOB1 *key, const unsigned char *data1, size_t length1, const unsigned char *data2,
        size_t length2, const unsigned char *data3, size_t length3, _COSAPI_SKF_SM9CIPHERBLOB **cipher) override;
    uint32_t sm9Decrypt(void *handle, void *context, unsigned short appId, unsigned short containerId, const
        unsigned char *data, size_t length, const _COSAPI_SKF_SM9CIPHERBLOB *cipher) override;
    uint32_t sm9GenerateAgreementData(void *handle, void *context, unsigned short appId, unsigned short
        containerId, uint32_t value, const unsigned char *data, size_t length, _COSAPI_SKF_SM9KEYBLOB1 *key, uint32_t
        *agreementHandle) override;
    uint32_t sm9GenerateAgreementDataAndKey(void *handle, void *context, unsigned short appId, unsigned short
        containerId, uint32_t value, const _COSAPI_SKF_SM9KEYBLOB1 *key, const unsigned char *data, size_t length,
        _COSAPI_SKF_SM9KEYBLOB1 *outKey, unsigned short *sessionKey) override;
    uint32_t sm9GenerateKey(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t value, const _COSAPI_SKF_SM9KEYBLOB1 *key, unsigned short *sessionKey) override;
    uint32_t genSM9EncMasterKeyPair(void *handle, void *context, unsigned short appId, _COSAPI_SKF_SM9KEYBLOB1
        *key) override;
    uint32_t extSM9Sign(void *handle, void *context, const _COSAPI_SKF_SM9KEYBLOB2 *key, const unsigned char
        *data, unsigned char *signature, size_t length) override;
    uint32_t extSM9Decrypt(void *handle, void *context, const unsigned char *in, unsigned char *out, size_t
        length) override;
    // Second versions.
    uint32_t changeDevAuthKey_V2(void *handle, void *context, uint32_t algId, const unsigned char *encNewKey,
        size_t encNewKeyLength, const unsigned char *mac, size_t macLength) override;
    // Same as encryptInit but without feedbackBits.
    uint32_t encryptInit_v2(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned short sessionKey, uint32_t algId, const unsigned char *iv, size_t ivLength, uint32_t paddingType, const
        unsigned char *extra, size_t extraLength) override;
    // Same as decryptInit but without feedbackBits; extra and extra2 are kept.
    uint32_t decryptInit_v2(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned short sessionKey, uint32_t algId, const unsigned char *iv, size_t ivLength, uint32_t paddingType, const
        unsigned char *extra, size_t extraLength, const unsigned char *extra2, size_t extra2Length) override;
    // Same as macInit but without feedbackBits.
    uint32_t macInit_v2(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, uint32_t algId, const unsigned char *iv, size_t ivLength, uint32_t paddingType) override;
    // Takes the same arguments as digestInit.
    uint32_t digestInit_v2(void *handle, void *context, uint32_t hashAlgId, uint32_t pubKeyBits, const unsigned
        char *pubKey, size_t pubKeyLength, const unsigned char *userId, size_t userIdLength) override;
    uint32_t genExtRSAKey_v2(void *handle, void *context, unsigned short bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB
        *key) override;
    uint32_t extRSAPubKeyOperation_v2(void *handle, void *context, uint32_t bits, const unsigned char *pubKey,
        size_t pubKeyLength, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) override;
    uint32_t extRSAPriKeyOperation_v2(void *handle, void *context, const _COSAPI_SKF_RSAPRIVATEKEYBLOB *key,
        const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) override;
    uint32_t extECCDecrypt_v2(void *handle, void *context, uint32_t bits, const unsigned char *priKey, size_t
        priKeyLength, const unsigned char *cipher, size_t cipherLength, unsigned char *out, size_t *outLength) override;
    uint32_t extECCSign_v2(void *handle, void *context, uint32_t bits, const unsigned char *priKey, size_t
        priKeyLength, const unsigned char *hash, size_t hashLength, unsigned char *out, size_t *outLength) override;
    // Same arguments as verifyPin; the 16-byte PIN limit holds here too.
    uint32_t verifyPin_v2(void *handle, void *context, unsigned char pinType, unsigned short appId, const
        unsigned char *pin, size_t length) override;
    uint32_t changePin_v2(void *handle, void *context, unsigned char pinType, unsigned short appId, const
        unsigned char *oldPin, size_t oldLength, const unsigned char *newPin, size_t newLength) override;
    uint32_t unlockPin_v2(void *handle, void *context, unsigned short appId, const unsigned char *adminPin,
        size_t adminLength, const unsigned char *newUserPin, size_t newLength) override;
    uint32_t getContainerInfo_v2(void *handle, void *context, unsigned short appId, const unsigned char *name,
        size_t length, _COSAPI_SKF_ContainerInfo *info) override;
    // Returns the key type as a uint32_t where exportPublicKey gives an unsigned char.
    uint32_t exportPublicKey_v2(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned char keySelector, uint32_t *keyType, uint32_t *bits, unsigned char *out, size_t *outLength) override;
    // wrapType is a uint32_t where importSessionKey takes an unsigned char wrapFlag.
    uint32_t importSessionKey_v2(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t algId, uint32_t wrapType, uint32_t keyBits, const unsigned char *wrappedKey, size_t length, unsigned
        short *sessionKey) override;
    uint32_t RSASignData_v2(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned char mode, uint32_t hashAlgId, const unsigned char *data, size_t length, unsigned char *out, size_t
        *outLength) override;
    uint32_t RSAVerify_v2(void *handle, void *context, unsigned char mode, uint32_t hashAlgId, uint32_t bits,
        const unsigned char *pubKey, size_t pubKeyLength, const unsigned char *data, size_t dataLength, const unsigned
        char *signature, size_t signatureLength) override;
    // Adds a second bits, buffer and length triple (bits2, out2, out2Length) to what
    // generateAgreementDataWithECC returns. The agreementHandle still goes on to a
    // generateKeyWithECC call.
    uint32_t generateAgreementDataWithECC_v2(void *handle, void *context, unsigned short appId, unsigned short
        containerId, uint32_t algId, const unsigned char *id, size_t idLength, uint32_t *bits, unsigned char *out,
        size_t *outLength, uint32_t *bits2, unsigned char *out2, size_t *out2Length, uint32_t *agreementHandle) override;
    // Like generateAgreementDataAndKeyWithECC, with a second bits, buffer and length triple among
    // its outputs.
    uint32_t generateAgreementDataAndKeyWithECC_v2(void *handle, void *context, unsigned short appId, unsigned
        short containerId, uint32_t algId, uint32_t pubKeyBits, const unsigned char *pubKey, size_t pubKeyLength,
        uint32_t tmpPubKeyBits, const unsigned char *tmpPubKey, size_t tmpPubKeyLength, const unsigned char *id, size_t
        idLength, const unsigned char *sponsorId, size_t sponsorIdLength, uint32_t *bits, unsigned char *out, size_t
        *outLength, uint32_t *bits2, unsigned char *out2, size_t *out2Length, unsigned short *sessionKey) override;
    uint32_t generateKeyWithECC_v2(void *handle, void *context, unsigned short appId, unsigned short
        containerId, uint32_t agreementHandle, uint32_t pubKeyBits, const unsigned char *pubKey, size_t pubKeyLength,
        uint32_t tmpPubKeyBits, const unsigned char *tmpPubKey, size_t tmpPubKeyLength, const unsigned char *id, size_t
        idLength, unsigned short *sessionKey) override;
    uint32_t getDevInfo_v2(void *handle, void *context, _COSAPI_SKF_DevInfo *info) override;
    // Carries the values of importECCKeyPair in reverse order: encPriKey, pubKey, pubKeyBits,
    // eccCipher. A caller moving between the two must reorder its arguments, since the pointer and
    // length types let a wrong order compile.
    uint32_t importECCKeyPair_v2(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t version, uint32_t symmAlgId, uint32_t bits, const unsigned char *encPriKey, size_t encPriKeyLength,
        const unsigned char *pubKey, size_t pubKeyLength, uint32_t pubKeyBits, const unsigned char *eccCipher, size_t
        eccCipherLength) override;

    // The parser object (status words are mapped by its static functions);
    // null only when a test takes it away.
    std::unique_ptr<RecvParser_SKF> m_recvParser;
    // Le of hmac and hmacFinal: 32 or 20 once an hmacInit was accepted, 0 before.
    uint64_t m_hmacLen = 0;

protected:
    // Protected, so only a binding builds the object. It passes its link, which becomes owned
    // here, and a profile that is copied. SKFAPI_CommMassExSKF, for example, passes a
    // per-operation MassStorageLink and a default TokenProfile.
    SKFAPI_CommandTemplate(std::unique_ptr<cosapi::skf::TokenLink> link, const cosapi::skf::TokenProfile &profile);

    // Dereferences m_link without a check, so it may be called only after ready() has succeeded.
    cosapi::skf::TokenLink &link() const { return *m_link; }
    // The profile copied at construction; it never changes for the object's lifetime.
    const cosapi::skf::TokenProfile &profile() const { return m_profile; }

private:
    // The object checks of every operation: transport, then parser.
    uint32_t ready() const;
    // One operation of a single APDU; the status word mapped.
    uint32_t runCommand(void *handle, void *context, const cosapi::skf::Apdu &apdu);
    // The PIN key: the first 16 bytes of SHA-1 (sm3 false) or SM3 of the PIN
    // zero-filled to 16 bytes.
    uint32_t pinKey(const unsigned char *pin, size_t length, bool sm3, unsigned char key[16]);
    // A command whose data ends with a command MAC over a fresh challenge:
    // data gets the 4 MAC bytes appended and is sent with CLA 84.
    uint32_t sendProtected(void *handle, void *context, unsigned char ins, unsigned char p2,
                           cosapi::skf::CommandData &data, uint32_t macAlgId, const unsigned char *macKey,
                           size_t macKeyLength);
    // The sm3 flag carries the same choice that pinKey takes. verifyPin and verifyPin_v2 differ by
    // it alone, since their arguments match.
    uint32_t verifyPinWith(void *handle, void *context, unsigned char pinType, unsigned short appId,
                           const unsigned char *pin, size_t length, bool sm3);
    // Both PINs go through the same sm3 choice as verifyPinWith. The new PIN then reaches the
    // token through unlockOrChange.
    uint32_t changePinWith(void *handle, void *context, unsigned char pinType, unsigned short appId,
                           const unsigned char *oldPin, size_t oldLength, const unsigned char *newPin,
                           size_t newLength, bool sm3);
    // The administrator PIN, hashed with the sm3 choice, gives the key under which unlockOrChange
    // carries the new user PIN.
    uint32_t unlockPinWith(void *handle, void *context, unsigned short appId, const unsigned char *adminPin,
                           size_t adminLength, const unsigned char *newUserPin, size_t newLength, bool sm3);
    // changePin and unlockPin: the new PIN's block under the PIN key, in a protected command.
    uint32_t unlockOrChange(void *handle, void *context, unsigned char ins, unsigned char p2, unsigned short appId,
                            const unsigned char *key, const unsigned char *newPin, size_t newLength);
    // Takes the arguments of getDevInfo and getDevInfo_v2 plus hostOrder, the one extra choice.
    uint32_t readDevInfo(void *handle, void *context, _COSAPI_SKF_DevInfo *info, bool hostOrder);
    // ins picks the command, so a single helper serves every operation that sends a container name
    // under appId and gets back a container id.
    uint32_t containerByName(void *handle, void *context, unsigned char ins, unsigned short appId,
                             const unsigned char *name, size_t length, unsigned short *containerId);

    // Owned. A null link, or one whose hasTransport() is false, makes ready() answer
    // COSAPI_BASEAPI_INVALID.
    std::unique_ptr<cosapi::skf::TokenLink> m_link;
    // Read by getAlgBlockLen for wideSm4BlockIds. The object is const, so the choice is fixed for
    // its lifetime.
    const cosapi::skf::TokenProfile m_profile;
};
