// The GM/T 0016 smart-token interface. Its first eight operations (algorithm
// tables and secure messaging) come before the destructor; only the destructor
// has a body, every operation is implemented by the token classes.
//
// The token operations take the DeviceIo handle and the caller's
// _cosDeviceContext (may be null) first. Applications, containers and session
// keys are named by the 16-bit ids the token returned. Outputs given as a buffer
// and an in/out length follow the reply-copy rule: a null buffer asks for the
// length, a short one answers COSAPI_BUFFER_TOO_SMALL and changes nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/skf/SKFAPIType.h"

// Abstract interface with no data members. In the usual C++ ABIs the declaration order fixes the
// order of the virtual slots, so moving or inserting a member changes the layout every
// implementing class must match.
class SKFAPI {
public:
    // Type codes and algorithm identifiers; no device exchange.
    virtual uint32_t checkSignType(unsigned char type) = 0;
    // Takes a one-byte code and no handle or context, like checkSignType, so it needs no device.
    virtual uint32_t checkPinType(unsigned char type) = 0;
    virtual uint32_t checkPaddingType(unsigned char type) = 0;
    // Takes its length by reference rather than by pointer, unlike getAlgBlockLen and
    // getAlgKeyLen, so a null cannot be passed.
    virtual uint32_t checkHashAlg(uint32_t algId, uint64_t &length) = 0;
    // The block length comes back as a 64-bit value, not as size_t.
    virtual uint32_t getAlgBlockLen(uint32_t algId, uint64_t *length) = 0;
    virtual uint32_t getAlgKeyLen(uint32_t algId, uint64_t *length) = 0;
    // Secure messaging.
    virtual uint32_t encryptCmd(void *handle, void *context, uint32_t algId, const unsigned char *key,
                                size_t keyLength, const unsigned char *iv, size_t ivLength, const unsigned char *in,
                                size_t inLength, unsigned char *out, size_t *outLength, bool noPad) = 0;
    // The MAC goes to mac, with macLength giving the buffer size in and the MAC length back.
    virtual uint32_t doCmdMAC(void *handle, void *context, uint32_t algId, const unsigned char *key,
                              size_t keyLength, const unsigned char *command, size_t commandLength,
                              unsigned char *mac, size_t *macLength) = 0;

    // Pure virtual yet defined in SKFAPI.cpp: the class stays abstract while derived destructors
    // can still run it. Being virtual, deleting through an SKFAPI pointer runs the token's own
    // destructor.
    virtual ~SKFAPI() = 0;

    // Device, authentication and PIN.
    virtual uint32_t setLabel(void *handle, void *context, const unsigned char *label, size_t length) = 0;
    // Fills a caller-owned _COSAPI_SKF_DevInfo; no length is passed, so the struct's size is fixed
    // by SKFAPIType.h.
    virtual uint32_t getDevInfo(void *handle, void *context, _COSAPI_SKF_DevInfo *info) = 0;
    virtual uint32_t devAuth(void *handle, void *context, uint32_t algId, const unsigned char *data, size_t length) = 0;
    // Takes the current key as well as the new one, each with its own length.
    // changeDevAuthKey_Plain takes only a new key, and changeDevAuthKey_V2 takes an enciphered new
    // key with a MAC.
    virtual uint32_t changeDevAuthKey(void *handle, void *context, uint32_t algId, const unsigned char *currentKey,
        size_t currentLength, const unsigned char *newKey, size_t newLength) = 0;
    virtual uint32_t changeDevAuthKey_Plain(void *handle, void *context, const unsigned char *newKey, size_t length) =
        0;
    // length is the exact count wanted, passed by value, so this output has no in/out length.
    virtual uint32_t genRandom(void *handle, void *context, unsigned char *out, size_t length) = 0;
    // The PIN type is one byte and the application is its 16-bit id; verifyPin_v2 has the same
    // parameters.
    virtual uint32_t verifyPin(void *handle, void *context, unsigned char pinType, unsigned short appId, const unsigned
        char *pin, size_t length) = 0;
    virtual uint32_t changePin(void *handle, void *context, unsigned char pinType, unsigned short appId, const unsigned
        char *oldPin, size_t oldLength, const unsigned char *newPin, size_t newLength) = 0;
    // Takes no PIN type, unlike verifyPin and changePin; unlockPin_v2 has the same parameters.
    virtual uint32_t unlockPin(void *handle, void *context, unsigned short appId, const unsigned char *adminPin, size_t
        adminLength, const unsigned char *newUserPin, size_t newLength) = 0;
    // Results land in a caller-owned _COSAPI_SKF_PinInfo.
    virtual uint32_t getPinInfo(void *handle, void *context, unsigned char pinType, unsigned short appId,
        _COSAPI_SKF_PinInfo *info) = 0;
    // Takes only the application id.
    virtual uint32_t clearSecureState(void *handle, void *context, unsigned short appId) = 0;
    // Applications.
    virtual uint32_t createApplication(void *handle, void *context, const Struct_cosAPPLICATIONINFO *info) = 0;
    // Takes no name or id; the list comes back through out and outLength.
    virtual uint32_t enumApplication(void *handle, void *context, unsigned char *out, size_t *outLength) = 0;
    // Names the application by its bytes and length; openApplication takes the same name and
    // returns its details through _COSAPI_SKF_AppOpenInfo.
    virtual uint32_t deleteApplication(void *handle, void *context, const unsigned char *name, size_t length) = 0;
    virtual uint32_t openApplication(void *handle, void *context, const unsigned char *name, size_t length,
        _COSAPI_SKF_AppOpenInfo *info) = 0;
    // Takes the 16-bit id rather than the name used by open and delete.
    virtual uint32_t closeApplication(void *handle, void *context, unsigned short appId) = 0;
    // Files.
    virtual uint32_t createFile(void *handle, void *context, unsigned short appId, const _COSAPI_SKF_FileAttr
        *attributes) = 0;
    // A file is named by bytes and length inside the application given by appId.
    virtual uint32_t deleteFile(void *handle, void *context, unsigned short appId, const unsigned char *name, size_t
        length) = 0;
    virtual uint32_t enumFiles(void *handle, void *context, unsigned short appId, unsigned char *out, size_t *outLength)
        = 0;
    // Results land in a caller-owned _COSAPI_SKF_FileInfo.
    virtual uint32_t getFileInfo(void *handle, void *context, unsigned short appId, const unsigned char *name, size_t
        length, _COSAPI_SKF_FileInfo *info) = 0;
    // offset and size are passed by value to select the range; the bytes read come back through
    // out and outLength.
    virtual uint32_t readFile(void *handle, void *context, unsigned short appId, size_t offset, size_t size, const
        unsigned char *name, size_t nameLength, unsigned char *out, size_t *outLength) = 0;
    // Takes an offset but no separate size: the data length sets how much is written.
    virtual uint32_t writeFile(void *handle, void *context, unsigned short appId, size_t offset, const unsigned char
        *name, size_t nameLength, const unsigned char *data, size_t length) = 0;
    // Containers and certificates.
    virtual uint32_t createContainer(void *handle, void *context, unsigned short appId, const unsigned char *name,
        size_t length, unsigned short *containerId) = 0;
    // Same parameters as createContainer; both return the 16-bit container id through containerId.
    virtual uint32_t openContainer(void *handle, void *context, unsigned short appId, const unsigned char *name, size_t
        length, unsigned short *containerId) = 0;
    // Needs both the application id and the container id.
    virtual uint32_t closeContainer(void *handle, void *context, unsigned short appId, unsigned short containerId) = 0;
    virtual uint32_t enumContainer(void *handle, void *context, unsigned short appId, unsigned char *out, size_t
        *outLength) = 0;
    virtual uint32_t deleteContainer(void *handle, void *context, unsigned short appId, const unsigned char *name,
        size_t length) = 0;
    // Names the container by bytes rather than by id; getContainerInfo_v2 has the same parameters.
    virtual uint32_t getContainerInfo(void *handle, void *context, unsigned short appId, const unsigned char *name,
        size_t length, _COSAPI_SKF_ContainerInfo *info) = 0;
    // certType is a one-byte selector that exportCertificate takes in the same place.
    virtual uint32_t importCertificate(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned char certType, const unsigned char *certificate, size_t length) = 0;
    virtual uint32_t exportCertificate(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned char certType, unsigned char *out, size_t *outLength) = 0;
    // Elliptic-curve keys.
    virtual uint32_t genECCKeyPair(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t bits, unsigned char *out, size_t *outLength) = 0;
    // Takes three byte blocks, each with its own length. importECCKeyPair_v2 takes the same kinds
    // of values in a different order, so the calls are not interchangeable.
    virtual uint32_t importECCKeyPair(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t version, uint32_t symmAlgId, uint32_t bits, const unsigned char *eccCipher, size_t eccCipherLength,
        uint32_t pubKeyBits, const unsigned char *pubKey, size_t pubKeyLength, const unsigned char *encPriKey, size_t
        encPriKeyLength) = 0;
    // bits is an out-parameter beside the signature buffer; signerId and data each carry their own
    // length.
    virtual uint32_t eccSignData(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        char signType, const unsigned char *signerId, size_t signerIdLength, const unsigned char *data, size_t
        dataLength, uint32_t *bits, unsigned char *out, size_t *outLength) = 0;
    // Takes no application or container id; the public key comes from the caller.
    virtual uint32_t eccVerify(void *handle, void *context, uint32_t bits, const unsigned char *pubKey, size_t
        pubKeyLength, const unsigned char *data, size_t dataLength, const unsigned char *signature, size_t
        signatureLength) = 0;
    // Returns both the wrapped key bytes and a new session key id through sessionKey.
    virtual uint32_t eccExportSessionKey(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t algId, const unsigned char *pubKey, size_t pubKeyLength, uint32_t extra, uint32_t *bits, unsigned char
        *out, size_t *outLength, unsigned short *sessionKey) = 0;
    // Works on a session key id the caller passes in rather than returning a new one.
    virtual uint32_t eccExportSessionKeyEx(void *handle, void *context, unsigned short appId, unsigned short
        containerId, unsigned short sessionKey, uint32_t value, const unsigned char *pubKey, size_t pubKeyLength,
        uint32_t *bits, unsigned char *out, size_t *outLength) = 0;
    // Like the other ext operations, takes its key from the caller and no application or container
    // id.
    virtual uint32_t extECCEncrypt(void *handle, void *context, uint32_t bits, const unsigned char *pubKey, size_t
        pubKeyLength, const unsigned char *plain, size_t plainLength, uint32_t *outBits, unsigned char *out, size_t
        *outLength) = 0;
    virtual uint32_t extECCDecrypt(void *handle, void *context, uint32_t bits, const unsigned char *priKey, size_t
        priKeyLength, const unsigned char *cipher, size_t cipherLength, unsigned char *out, size_t *outLength) = 0;
    virtual uint32_t extECCSign(void *handle, void *context, uint32_t bits, const unsigned char *priKey, size_t
        priKeyLength, const unsigned char *hash, size_t hashLength, unsigned char *out, size_t *outLength) = 0;
    // Hands back agreementHandle as a 32-bit value, which generateKeyWithECC takes as input.
    virtual uint32_t generateAgreementDataWithECC(void *handle, void *context, unsigned short appId, unsigned short
        containerId, uint32_t algId, const unsigned char *id, size_t idLength, uint32_t *bits, unsigned char *out,
        size_t *outLength, uint32_t *agreementHandle) = 0;
    // Returns its own agreement data and a session key id in one call, with no agreement handle.
    virtual uint32_t generateAgreementDataAndKeyWithECC(void *handle, void *context, unsigned short appId, unsigned
        short containerId, uint32_t algId, uint32_t pubKeyBits, const unsigned char *pubKey, size_t pubKeyLength,
        uint32_t tmpPubKeyBits, const unsigned char *tmpPubKey, size_t tmpPubKeyLength, const unsigned char *id, size_t
        idLength, const unsigned char *sponsorId, size_t sponsorIdLength, uint32_t *bits, unsigned char *out, size_t
        *outLength, unsigned short *sessionKey) = 0;
    // Takes the agreementHandle produced by generateAgreementDataWithECC and returns a session key
    // id.
    virtual uint32_t generateKeyWithECC(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t agreementHandle, uint32_t pubKeyBits, const unsigned char *pubKey, size_t pubKeyLength, uint32_t
        tmpPubKeyBits, const unsigned char *tmpPubKey, size_t tmpPubKeyLength, const unsigned char *id, size_t idLength,
        unsigned short *sessionKey) = 0;
    // kind is a one-byte out-parameter here, whereas exportPublicKey_v2 returns a uint32_t
    // keyType.
    virtual uint32_t exportPublicKey(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned char keySelector, unsigned char *kind, uint32_t *bits, unsigned char *out, size_t *outLength) = 0;
    // Session and symmetric keys.
    virtual uint32_t importSessionKey(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t algId, unsigned char wrapFlag, uint32_t keyBits, const unsigned char *wrappedKey, size_t length,
        unsigned short *sessionKey) = 0;
    // Same parameters as setSymmKey; both return a session key id.
    virtual uint32_t importSymmKey(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t algId, const unsigned char *key, size_t length, unsigned short *sessionKey) = 0;
    virtual uint32_t setSymmKey(void *handle, void *context, unsigned short appId, unsigned short containerId, uint32_t
        algId, const unsigned char *key, size_t length, unsigned short *sessionKey) = 0;
    // Ciphers.
    virtual uint32_t encryptInit(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, uint32_t algId, const unsigned char *iv, size_t ivLength, uint32_t paddingType, uint32_t
        feedbackBits, const unsigned char *extra, size_t extraLength) = 0;
    // encrypt, encryptUpdate and encryptFinal share one parameter list, each with an input block
    // and a buffer output.
    virtual uint32_t encrypt(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) = 0;
    virtual uint32_t encryptUpdate(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned short sessionKey, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) = 0;
    virtual uint32_t encryptFinal(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned short sessionKey, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) = 0;
    // Takes a second extra block that encryptInit lacks.
    virtual uint32_t decryptInit(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, uint32_t algId, const unsigned char *iv, size_t ivLength, uint32_t paddingType, uint32_t
        feedbackBits, const unsigned char *extra, size_t extraLength, const unsigned char *extra2, size_t extra2Length)
        = 0;
    virtual uint32_t decrypt(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) = 0;
    virtual uint32_t decryptUpdate(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned short sessionKey, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) = 0;
    virtual uint32_t decryptFinal(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned short sessionKey, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) = 0;
    // Digests and MACs.
    virtual uint32_t digestInit(void *handle, void *context, uint32_t hashAlgId, uint32_t pubKeyBits, const unsigned
        char *pubKey, size_t pubKeyLength, const unsigned char *userId, size_t userIdLength) = 0;
    // Takes the algorithm id but no application, container or session key.
    virtual uint32_t digest(void *handle, void *context, uint32_t hashAlgId, const unsigned char *data, size_t length,
        unsigned char *out, size_t *outLength) = 0;
    // Takes neither an algorithm id nor an output; only digestFinal and digest return a digest.
    virtual uint32_t digestUpdate(void *handle, void *context, const unsigned char *data, size_t length) = 0;
    virtual uint32_t digestFinal(void *handle, void *context, uint32_t hashAlgId, const unsigned char *data, size_t
        length, unsigned char *out, size_t *outLength) = 0;
    // Unlike encryptInit, takes no extra block.
    virtual uint32_t macInit(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, uint32_t algId, const unsigned char *iv, size_t ivLength, uint32_t paddingType, uint32_t
        feedbackBits) = 0;
    virtual uint32_t mac(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned short
        sessionKey, const unsigned char *data, size_t length, unsigned char *out, size_t *outLength) = 0;
    // Takes input only; the MAC comes from macFinal or mac.
    virtual uint32_t macUpdate(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, const unsigned char *data, size_t length) = 0;
    virtual uint32_t macFinal(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, const unsigned char *data, size_t length, unsigned char *out, size_t *outLength) = 0;
    // Needs all three ids: application, container and session key.
    virtual uint32_t destroySessionKey(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned short sessionKey) = 0;
    // RSA.
    virtual uint32_t genExtRSAKey(void *handle, void *context, unsigned short bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB *key)
        = 0;
    // bits is an unsigned short here, as in genExtRSAKey.
    virtual uint32_t genRSAKeyPair(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned short bits, unsigned char *out, size_t *outLength) = 0;
    // Lengths are uint32_t here rather than size_t.
    virtual uint32_t importRSAKeyPair(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t symmAlgId, const unsigned char *wrappedKey, uint32_t wrappedLength, uint32_t keyBits, const unsigned
        char *encKeyPair, uint32_t encKeyPairLength) = 0;
    // mode is a one-byte code; RSASignData_v2 has the same parameters.
    virtual uint32_t RSASignData(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        char mode, uint32_t hashAlgId, const unsigned char *data, size_t length, unsigned char *out, size_t *outLength)
        = 0;
    virtual uint32_t RSAVerify(void *handle, void *context, unsigned char mode, uint32_t hashAlgId, uint32_t bits, const
        unsigned char *pubKey, size_t pubKeyLength, const unsigned char *data, size_t dataLength, const unsigned char
        *signature, size_t signatureLength) = 0;
    virtual uint32_t RSAExportSessionKey(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t algId, uint32_t pubKeyBits, const unsigned char *pubKey, size_t pubKeyLength, unsigned char *out,
        size_t *outLength, unsigned short *sessionKey) = 0;
    virtual uint32_t RSAExportSessionKeyEx(void *handle, void *context, unsigned short appId, unsigned short
        containerId, unsigned short sessionKey, uint32_t pubKeyBits, const unsigned char *pubKey, size_t pubKeyLength,
        unsigned char *out, size_t *outLength) = 0;
    virtual uint32_t extRSAPubKeyOperation(void *handle, void *context, uint32_t bits, const unsigned char *pubKey,
        size_t pubKeyLength, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) = 0;
    // Takes the private key as a caller-owned blob rather than bytes and a length.
    virtual uint32_t extRSAPriKeyOperation(void *handle, void *context, const _COSAPI_SKF_RSAPRIVATEKEYBLOB *key, const
        unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) = 0;
    // Raw command, HMAC and external keys.
    virtual uint32_t sendCommand(void *handle, void *context, const unsigned char *command, size_t length, unsigned char
        *out, size_t *outLength) = 0;
    // Takes a hash algorithm id, with no IV or padding type.
    virtual uint32_t hmacInit(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, uint32_t hashAlgId) = 0;
    virtual uint32_t hmac(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned short
        sessionKey, const unsigned char *data, size_t length, unsigned char *out, size_t *outLength) = 0;
    virtual uint32_t hmacUpdate(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, const unsigned char *data, size_t length) = 0;
    virtual uint32_t hmacFinal(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, const unsigned char *data, size_t length, unsigned char *out, size_t *outLength) = 0;
    virtual uint32_t extSymmKeyEncrypt(void *handle, void *context, uint32_t algId, const unsigned char *key, size_t
        keyLength, const unsigned char *iv, size_t ivLength, uint32_t paddingType, const unsigned char *in, size_t
        inLength, unsigned char *out, size_t *outLength) = 0;
    virtual uint32_t extSymmKeyDecrypt(void *handle, void *context, uint32_t algId, const unsigned char *key, size_t
        keyLength, const unsigned char *iv, size_t ivLength, uint32_t paddingType, const unsigned char *in, size_t
        inLength, unsigned char *out, size_t *outLength) = 0;
    virtual uint32_t extHMAC(void *handle, void *context, uint32_t hashAlgId, const unsigned char *key, size_t
        keyLength, const unsigned char *data, size_t dataLength, unsigned char *out, size_t *outLength) = 0;
    // Fills two caller-owned blobs, one public and one private.
    virtual uint32_t genExtECCKey(void *handle, void *context, unsigned short bits, _COSAPI_SKF_ECCPUBLICKEYBLOB
        *publicKey, _COSAPI_SKF_ECCPRIVATEKEYBLOB *privateKey) = 0;
    // SM9 (no token supports it).
    virtual uint32_t importSM9MasterPublicKey(void *handle, void *context, unsigned short appId, uint32_t value1,
        uint32_t value2, unsigned char kind, const _COSAPI_SKF_SM9KEYBLOB2 *signKey, const _COSAPI_SKF_SM9KEYBLOB1
        *encKey) = 0;
    // Fills two caller-owned blobs chosen by kind.
    virtual uint32_t exportSM9MasterPublicKey(void *handle, void *context, unsigned short appId, unsigned char kind,
        _COSAPI_SKF_SM9KEYBLOB2 *signKey, _COSAPI_SKF_SM9KEYBLOB1 *encKey) = 0;
    virtual uint32_t importSM9UserKey(void *handle, void *context, unsigned short appId, unsigned char kind1, unsigned
        char kind2, const _COSAPI_SKF_SM9SIGNENCAPSULATEDKEYBLOB *signEncapsulated, const
        _COSAPI_SKF_SM9SIGNENVELOPEDKEYBLOB *signEnveloped, const _COSAPI_SKF_SM9ENCENCAPSULATEDKEYBLOB
        *encEncapsulated, const _COSAPI_SKF_SM9ENCENVELOPEDKEYBLOB *encEnveloped) = 0;
    virtual uint32_t sm9SignData(void *handle, void *context, unsigned short appId, unsigned short containerId, const
        unsigned char *data, size_t length, _COSAPI_SKF_SM9SIGNATUREBLOB *signature) = 0;
    virtual uint32_t sm9Verify(void *handle, void *context, unsigned short appId, unsigned char kind, const
        _COSAPI_SKF_SM9KEYBLOB2 *key, const unsigned char *data, size_t length, const _COSAPI_SKF_SM9SIGNATUREBLOB
        *signature) = 0;
    virtual uint32_t sm9KeyEncapsulate(void *handle, void *context, unsigned short appId, uint32_t value, unsigned char
        kind, const _COSAPI_SKF_SM9KEYBLOB1 *key, const unsigned char *data, size_t length,
        _COSAPI_SKF_SM9KEYPACKAGEBLOB *package, unsigned short *sessionKey) = 0;
    virtual uint32_t sm9KeyDecapsulate(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t value, const _COSAPI_SKF_SM9KEYPACKAGEBLOB *package, unsigned short *sessionKey) = 0;
    // Takes the blob pointer by address, the form that lets an implementation release the blob and
    // reset the caller's pointer; sm9Encrypt hands the blob out through the same double pointer.
    virtual uint32_t freeSM9CipherBlob(_COSAPI_SKF_SM9CIPHERBLOB **cipher) = 0;
    // Takes three byte blocks, each with its own length.
    virtual uint32_t sm9Encrypt(void *handle, void *context, unsigned short appId, uint32_t value, unsigned char kind,
        const _COSAPI_SKF_SM9KEYBLOB1 *key, const unsigned char *data1, size_t length1, const unsigned char *data2,
        size_t length2, const unsigned char *data3, size_t length3, _COSAPI_SKF_SM9CIPHERBLOB **cipher) = 0;
    virtual uint32_t sm9Decrypt(void *handle, void *context, unsigned short appId, unsigned short containerId, const
        unsigned char *data, size_t length, const _COSAPI_SKF_SM9CIPHERBLOB *cipher) = 0;
    virtual uint32_t sm9GenerateAgreementData(void *handle, void *context, unsigned short appId, unsigned short
        containerId, uint32_t value, const unsigned char *data, size_t length, _COSAPI_SKF_SM9KEYBLOB1 *key, uint32_t
        *agreementHandle) = 0;
    virtual uint32_t sm9GenerateAgreementDataAndKey(void *handle, void *context, unsigned short appId, unsigned short
        containerId, uint32_t value, const _COSAPI_SKF_SM9KEYBLOB1 *key, const unsigned char *data, size_t length,
        _COSAPI_SKF_SM9KEYBLOB1 *outKey, unsigned short *sessionKey) = 0;
    virtual uint32_t sm9GenerateKey(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t value, const _COSAPI_SKF_SM9KEYBLOB1 *key, unsigned short *sessionKey) = 0;
    virtual uint32_t genSM9EncMasterKeyPair(void *handle, void *context, unsigned short appId, _COSAPI_SKF_SM9KEYBLOB1
        *key) = 0;
    // length is passed by value, so the signature has no in/out length.
    virtual uint32_t extSM9Sign(void *handle, void *context, const _COSAPI_SKF_SM9KEYBLOB2 *key, const unsigned char
        *data, unsigned char *signature, size_t length) = 0;
    // A single length serves both in and out.
    virtual uint32_t extSM9Decrypt(void *handle, void *context, const unsigned char *in, unsigned char *out, size_t
        length) = 0;
    // Second versions.
    virtual uint32_t changeDevAuthKey_V2(void *handle, void *context, uint32_t algId, const unsigned char *encNewKey,
        size_t encNewKeyLength, const unsigned char *mac, size_t macLength) = 0;
    // Drops the feedbackBits parameter of encryptInit.
    virtual uint32_t encryptInit_v2(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned short sessionKey, uint32_t algId, const unsigned char *iv, size_t ivLength, uint32_t paddingType, const
        unsigned char *extra, size_t extraLength) = 0;
    // Drops the feedbackBits parameter of decryptInit but keeps both extra blocks.
    virtual uint32_t decryptInit_v2(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned short sessionKey, uint32_t algId, const unsigned char *iv, size_t ivLength, uint32_t paddingType, const
        unsigned char *extra, size_t extraLength, const unsigned char *extra2, size_t extra2Length) = 0;
    // Drops the feedbackBits parameter of macInit.
    virtual uint32_t macInit_v2(void *handle, void *context, unsigned short appId, unsigned short containerId, unsigned
        short sessionKey, uint32_t algId, const unsigned char *iv, size_t ivLength, uint32_t paddingType) = 0;
    // Same parameters as digestInit.
    virtual uint32_t digestInit_v2(void *handle, void *context, uint32_t hashAlgId, uint32_t pubKeyBits, const unsigned
        char *pubKey, size_t pubKeyLength, const unsigned char *userId, size_t userIdLength) = 0;
    virtual uint32_t genExtRSAKey_v2(void *handle, void *context, unsigned short bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB
        *key) = 0;
    virtual uint32_t extRSAPubKeyOperation_v2(void *handle, void *context, uint32_t bits, const unsigned char *pubKey,
        size_t pubKeyLength, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) = 0;
    virtual uint32_t extRSAPriKeyOperation_v2(void *handle, void *context, const _COSAPI_SKF_RSAPRIVATEKEYBLOB *key,
        const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) = 0;
    virtual uint32_t extECCDecrypt_v2(void *handle, void *context, uint32_t bits, const unsigned char *priKey, size_t
        priKeyLength, const unsigned char *cipher, size_t cipherLength, unsigned char *out, size_t *outLength) = 0;
    virtual uint32_t extECCSign_v2(void *handle, void *context, uint32_t bits, const unsigned char *priKey, size_t
        priKeyLength, const unsigned char *hash, size_t hashLength, unsigned char *out, size_t *outLength) = 0;
    virtual uint32_t verifyPin_v2(void *handle, void *context, unsigned char pinType, unsigned short appId, const
        unsigned char *pin, size_t length) = 0;
    virtual uint32_t changePin_v2(void *handle, void *context, unsigned char pinType, unsigned short appId, const
        unsigned char *oldPin, size_t oldLength, const unsigned char *newPin, size_t newLength) = 0;
    virtual uint32_t unlockPin_v2(void *handle, void *context, unsigned short appId, const unsigned char *adminPin,
        size_t adminLength, const unsigned char *newUserPin, size_t newLength) = 0;
    virtual uint32_t getContainerInfo_v2(void *handle, void *context, unsigned short appId, const unsigned char *name,
        size_t length, _COSAPI_SKF_ContainerInfo *info) = 0;
    virtual uint32_t exportPublicKey_v2(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned char keySelector, uint32_t *keyType, uint32_t *bits, unsigned char *out, size_t *outLength) = 0;
    // wrapType is a uint32_t here, where importSessionKey takes a one-byte wrapFlag.
    virtual uint32_t importSessionKey_v2(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t algId, uint32_t wrapType, uint32_t keyBits, const unsigned char *wrappedKey, size_t length, unsigned
        short *sessionKey) = 0;
    virtual uint32_t RSASignData_v2(void *handle, void *context, unsigned short appId, unsigned short containerId,
        unsigned char mode, uint32_t hashAlgId, const unsigned char *data, size_t length, unsigned char *out, size_t
        *outLength) = 0;
    virtual uint32_t RSAVerify_v2(void *handle, void *context, unsigned char mode, uint32_t hashAlgId, uint32_t bits,
        const unsigned char *pubKey, size_t pubKeyLength, const unsigned char *data, size_t dataLength, const unsigned
        char *signature, size_t signatureLength) = 0;
    // Adds a second set of bits, buffer and in/out length to the first version's outputs.
    virtual uint32_t generateAgreementDataWithECC_v2(void *handle, void *context, unsigned short appId, unsigned short
        containerId, uint32_t algId, const unsigned char *id, size_t idLength, uint32_t *bits, unsigned char *out,
        size_t *outLength, uint32_t *bits2, unsigned char *out2, size_t *out2Length, uint32_t *agreementHandle) = 0;
    // Adds a second set of bits, buffer and in/out length before the session key id.
    virtual uint32_t generateAgreementDataAndKeyWithECC_v2(void *handle, void *context, unsigned short appId, unsigned
        short containerId, uint32_t algId, uint32_t pubKeyBits, const unsigned char *pubKey, size_t pubKeyLength,
        uint32_t tmpPubKeyBits, const unsigned char *tmpPubKey, size_t tmpPubKeyLength, const unsigned char *id, size_t
        idLength, const unsigned char *sponsorId, size_t sponsorIdLength, uint32_t *bits, unsigned char *out, size_t
        *outLength, uint32_t *bits2, unsigned char *out2, size_t *out2Length, unsigned short *sessionKey) = 0;
    virtual uint32_t generateKeyWithECC_v2(void *handle, void *context, unsigned short appId, unsigned short
        containerId, uint32_t agreementHandle, uint32_t pubKeyBits, const unsigned char *pubKey, size_t pubKeyLength,
        uint32_t tmpPubKeyBits, const unsigned char *tmpPubKey, size_t tmpPubKeyLength, const unsigned char *id, size_t
        idLength, unsigned short *sessionKey) = 0;
    // Same parameters as getDevInfo.
    virtual uint32_t getDevInfo_v2(void *handle, void *context, _COSAPI_SKF_DevInfo *info) = 0;
    virtual uint32_t importECCKeyPair_v2(void *handle, void *context, unsigned short appId, unsigned short containerId,
        uint32_t version, uint32_t symmAlgId, uint32_t bits, const unsigned char *encPriKey, size_t encPriKeyLength,
        const unsigned char *pubKey, size_t pubKeyLength, uint32_t pubKeyBits, const unsigned char *eccCipher, size_t
        eccCipherLength) = 0;

protected:
    // Protected, so only a derived token class can construct one.
    SKFAPI() = default;
    // Copying is deleted, so a token object cannot be duplicated through the interface.
    SKFAPI(const SKFAPI &) = delete;
    SKFAPI &operator=(const SKFAPI &) = delete;
};
