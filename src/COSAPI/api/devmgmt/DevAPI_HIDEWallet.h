// Device API of the HID e-wallets (COS types 0 and 1), over BaseAPIEx_HIDEWallet.
//
// Its work is the encrypted channel. setCommCryptKey with a key:
//   80 4A          the device's key-transport modulus M (RSA, exponent 65537)
//   80 4E          the device's signature over M, which must verify (PKCS#1 v1.5,
//                  SHA-256) under the e-wallet signing modulus setting
//                  (DevMgmtSettings.h) before anything else happens
//   80 7A          the key block 00 | key length | key | BB... (M bytes) under
//                  raw RSA with M; the first answer byte minus 0x40 is the
//                  channel byte of the encrypted channel
// after which the transport's channel record holds the key (AES-256-CBC, the
// first 32 bytes of the key buffer, so a shorter key is taken with zero bytes
// after it; IV 16 zero bytes) and every frame travels enciphered.
// setCommCryptKey without a key (null or length 0) and uninitdevice send
// 80 7B and drop the key. The four commands always travel plain.
//
// Limits, refused before anything is sent: a key over 128 bytes
// (COSAPI_ARGUMENTBAD). Refused right after 80 4A (COSAPI_ARGUMENTBAD): a key
// that leaves the block no room (over M - 2 bytes), and a modulus over 255
// bytes: 80 7A is a short APDU whose one-byte Lc cannot count a longer block,
// and the e-wallet takes no extended APDUs, so of the moduli it may hold only
// the 1024-bit one (128 bytes) can carry a key. An 80 4A or 80 4E answer over
// 512 bytes gives COSAPI_RECEIVE_DATA_INVALID with nothing further sent.
// A modulus that is no multiple of 128 bytes, or an empty modulus or signature,
// gives COSAPI_ARGUMENTBAD; a signature that does not verify COSAPI_CRYPTO_FAIL,
// the channel unchanged.
//
// A dropped key is wiped from the channel record; the record wipes itself when
// the transport is released. Keys are never logged.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/transport/BaseAPIEx_HIDEWallet.h"
#include "COSAPI/transport/ProtocalParam_HIDEWallet.h"
#include "COSAPI/transport/RecvParser.h"

class DevAPI_HIDEWallet : public DevAPI_PassThrough<BaseAPIEx_HIDEWallet, ProtocalParam_HIDEWallet> {
public:
    static constexpr size_t kMaxKeyLength = CmdCryptParam::BUFFER_SIZE;
    static constexpr size_t kMaxReplyLength = 512;
    // The most data a short APDU's Lc counts: the longest key block, and so
    // the longest device modulus, 80 7A can carry.
    static constexpr size_t kMaxKeyBlockLength = 255;

    explicit DevAPI_HIDEWallet(BaseAPIEx_HIDEWallet *transport);
    ~DevAPI_HIDEWallet() override;

    // Sends 80 7B when a key is active and closes the DeviceIo handle in any
    // case; the first failure is returned.
    uint32_t uninitdevice(void *handle, void *context) override;
    uint32_t setCommCryptKey(void *handle, void *context, const unsigned char *key, size_t length) override;

protected:
    // Raw commands travel under the agreed key once there is one.
    const CmdCryptParam *rawCrypt() const override;

private:
    uint32_t agreeKey(void *handle, void *context, const unsigned char *key, size_t length);
    // 80 7B, then the key is wiped and the channel plain again.
    uint32_t dropKey(void *handle, void *context);

    std::unique_ptr<RecvParser_SKF> m_recvParser;
};
