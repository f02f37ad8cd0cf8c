/*
 * Sends one wrapped APDU to a CCID reader through DeviceIo and hands the reply back through the
 * CCIDKey framing, repairing T=0 status words on the way. sendCommand wraps the request and calls
 * exchange for a single write-then-read. It then looks at the last two bytes: 6C xx resends the
 * same command with xx as Le, and 61 xx hands over to collectResponse, which loops GET RESPONSE
 * and leaves the joined bytes in the same answer buffer. Every buffer is
 * COSAPI_TRANSPORT_BUFFER_SIZE bytes, and nothing survives between calls.
 */
#include "COSAPI/transport/BaseAPIEx_CCIDKey.h"

#include <algorithm>
#include <cstddef>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/COSCommon.h"

namespace {

// These are status byte 1 values, checked against answer[got - 2]; kStatusWord is the two-byte SW1
// SW2 tail that every reply must have.
constexpr unsigned char kWrongLength = 0x6C;
constexpr unsigned char kBytesWaiting = 0x61;
constexpr size_t kStatusWord = 2;

// One write-then-read; the reply's length lands in *got.
uint32_t exchange(void *handle, _deviceContext &context, const commutil::SecureBytes &command, size_t length,
                  commutil::SecureBytes &reply, size_t *got) {
    // n goes in as the buffer's capacity and comes back as the byte count. A count above the
    // capacity is refused, so callers can index reply[0..n) without further checks.
    size_t n = reply.size();
    const uint32_t rc = DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle *>(handle), &context, command.data(), length,
                                            reply.data(), &n);
    if (rc != DEVIO_OK) return COSCommon_DeviceIoRetConvert(rc);
    if (n > reply.size()) return COSAPI_RECEIVE_DATA_INVALID;
    *got = n;
    return COSAPI_OK;
}

// Collects the bytes a card holds after 61 xx; the joined response replaces reply.
uint32_t collectResponse(void *handle, _deviceContext &context, unsigned char waiting,
                         commutil::SecureBytes &reply, size_t *got) {
    commutil::SecureBytes joined;
    const unsigned char command[] = {0x00, 0xC0, 0x00, 0x00, waiting};
    commutil::SecureBytes getResponse(command, sizeof command);
    for (int round = 1;; ++round) {
        if (round > BaseAPIEx_CCIDKey::kMaxGetResponseRounds) return COSAPI_RECEIVE_DATA_INVALID;
        size_t n = 0;
        const uint32_t rc = exchange(handle, context, getResponse, getResponse.size(), reply, &n);
        if (rc != COSAPI_OK) return rc;
        if (n < kStatusWord) return COSAPI_RECEIVE_DATA_INVALID;
        const size_t data = n - kStatusWord;
        // Keeps joined plus this data plus the final status word within
        // COSAPI_TRANSPORT_BUFFER_SIZE, so the copy back into reply fits. The subtraction cannot
        // wrap, because at the top of each round joined.size() is at most the limit minus 2.
        if (data > COSAPI_TRANSPORT_BUFFER_SIZE - kStatusWord - joined.size()) return COSAPI_RECEIVE_DATA_INVALID;
        joined.insert(joined.end(), reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(data));
        if (reply[data] != kBytesWaiting) {
            joined.push_back(reply[data]);
            joined.push_back(reply[data + 1]);
            break;
        }
        // The next GET RESPONSE asks for the count the card just named. For example, 16 data bytes
        // with 61 08 join 16 bytes and ask for 8; then 8 bytes with 90 00 end with 24 bytes plus
        // 90 00, so *got is 26.
        getResponse[4] = reply[data + 1];
    }
    std::copy(joined.begin(), joined.end(), reply.begin());
    *got = joined.size();
    return COSAPI_OK;
}

}  // namespace

BaseAPIEx_CCIDKey::BaseAPIEx_CCIDKey() { m_protocal.reset(new CmdProtocal_CCIDKey); }

uint32_t BaseAPIEx_CCIDKey::resetReader(void *handle, void *context, unsigned char *atr, size_t *atrLen) {
    const uint32_t rc = DeviceIo_Reset_Ex(static_cast<DeviceIoHandle *>(handle), context, atr, atrLen);
    return rc == DEVIO_OK ? COSAPI_OK : COSCommon_DeviceIoRetConvert(rc);
}

uint32_t BaseAPIEx_CCIDKey::sendCommand(void *handle, void *context, const CmdCryptParam *crypt,
                                        const CmdControlParam *, ProtocalParam_CCIDKey *param,
                                        const CmdSet *request, CmdSet *reply) {
    if (!m_protocal) return COSAPI_ARGUMENTBAD;
    _deviceContext devctx;
    uint32_t rc = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext *>(context), &devctx);
    if (rc != COSAPI_OK) return rc;

    commutil::SecureBytes command(COSAPI_TRANSPORT_BUFFER_SIZE);
    size_t length = command.size();
    rc = m_protocal->wrapCmd(crypt, param, request, command.data(), &length);
    if (rc != COSAPI_OK) return rc;

    commutil::SecureBytes answer(COSAPI_TRANSPORT_BUFFER_SIZE);
    size_t got = 0;
    rc = exchange(handle, devctx, command, length, answer, &got);
    if (rc != COSAPI_OK) return rc;
    if (got < kStatusWord) return COSAPI_RECEIVE_DATA_INVALID;

    const unsigned char sw1 = answer[got - 2];
    const unsigned char sw2 = answer[got - 1];
    // length != 0 guards command[length - 1]. The reply to this resend is not checked for 61 xx
    // again.
    if (sw1 == kWrongLength && length != 0) {
        // The card names the length it has: ask again with it as Le.
        command[length - 1] = sw2;
        rc = exchange(handle, devctx, command, length, answer, &got);
    } else if (sw1 == kBytesWaiting) {
        rc = collectResponse(handle, devctx, sw2, answer, &got);
    }
    if (rc != COSAPI_OK) return rc;
    return m_protocal->unwrapCmd(crypt, param, answer.data(), got, reply);
}

uint32_t BaseAPIEx_CCIDKey::sendOutput(void *, void *, const CmdCryptParam *, const CmdControlParam *,
                                       ProtocalParam_CCIDKey *, const CmdSet *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_CCIDKey::sendInput(void *, void *, const CmdCryptParam *, const CmdControlParam *,
                                      ProtocalParam_CCIDKey *, CmdSet *) {
    return COSAPI_NOT_SUPPORTED;
}
