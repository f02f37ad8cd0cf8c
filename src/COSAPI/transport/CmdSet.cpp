/*
 * Fills command sets and their receive buffers. The compose methods check their arguments and then
 * either keep a reference to the caller's bytes (SModule, RawBytes, the Quorin reference form,
 * Reader, Simplest, RUV) or copy them into m_ownedData (LockModule, the Quorin parameter form,
 * QuorinEx). On the reply side, resetInData prepares the receive buffer and storeInData fills it.
 * QuorinEx gets a deep copy so that its replies can be kept in a list.
 */
#include "COSAPI/transport/CmdSet.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// True when exactly one of the data reference and its length is missing.
bool oneSided(const unsigned char *data, size_t length) { return (data == nullptr) != (length == 0); }

// Replaces owned with a copy of the bytes (emptied when there are none).
uint32_t copyOwned(commutil::SecureBytes &owned, const unsigned char *data, size_t length) {
    // Both conditions are tested because compose_package does not apply oneSided: a call such as
    // (nullptr, 5) or (ptr, 0) ends with an empty copy and reads nothing.
    if (data != nullptr && length != 0) owned.assign(data, length);
    else owned.clear();
    return COSAPI_OK;
}

}  // namespace

// ---- CmdSet --------------------------------------------------------------------------------

CmdSet::~CmdSet() = default;

uint32_t CmdSet::resetInData() {
    // The buffer is allocated only on the first call; later calls reuse it and only restore
    // m_inLen to its full capacity, so one set can serve several exchanges.
    if (!m_inData && !m_inData.allocate(COSAPI_TRANSPORT_BUFFER_SIZE)) return COSAPI_HOST_MEMORY;
    m_inLen = m_inData.capacity();
    return COSAPI_OK;
}

uint32_t CmdSet::storeInData(const unsigned char *data, size_t n) {
    if (m_inData) {
        // inCapacity is the smaller of m_inLen and the buffer size, so a lowered m_inLen limits
        // the reply: with m_inLen 16 and n 20 the result is COSAPI_BUFFER_TOO_SMALL and m_inLen
        // stays 16.
        if (inCapacity() < n) return COSAPI_BUFFER_TOO_SMALL;
        // Skipping the copy for n == 0 lets a framing pass a null pointer for an empty reply.
        if (n != 0) std::memcpy(m_inData.get(), data, n);
    }
    m_inLen = n;
    return COSAPI_OK;
}

uint32_t CmdSet_SModule::compose(unsigned char cmd, const unsigned char *data, size_t dataLen) {
    if (oneSided(data, dataLen)) return COSAPI_ARGUMENTBAD;
    m_cmd = cmd;
    m_data = data;
    m_dataLen = dataLen;
    return COSAPI_OK;
}

uint32_t CmdSet_RawBytes::compose(const unsigned char *data, size_t dataLen) {
    // Unlike oneSided, this accepts a non-null pointer with a zero length.
    if (dataLen != 0 && data == nullptr) return COSAPI_ARGUMENTBAD;
    m_data = data;
    m_dataLen = dataLen;
    return COSAPI_OK;
}

uint32_t CmdSet_LockModule::compose_package(_PackageType type, const unsigned char *address, unsigned char cmd,
                                            const unsigned char *data, size_t dataLen) {
    if (address == nullptr) return COSAPI_ARGUMENTBAD;
    const uint32_t rc = copyOwned(m_ownedData, data, dataLen);
    if (rc != COSAPI_OK) return rc;
    m_packageType = type;
    // Exactly four bytes are read from address, so the caller must supply at least four.
    std::memcpy(m_address, address, sizeof(m_address));
    m_cmd = cmd;
    return COSAPI_OK;
}

uint32_t CmdSet_Quorin::compose(unsigned char cmd, const unsigned char *data, size_t dataLen) {
    if (oneSided(data, dataLen)) return COSAPI_ARGUMENTBAD;
    m_cmd = cmd;
    m_data = data;
    m_dataLen = dataLen;
    return COSAPI_OK;
}

uint32_t CmdSet_Quorin::compose(unsigned char cmd, unsigned char p1, unsigned char p2, const unsigned char *data,
                                size_t dataLen) {
    if (oneSided(data, dataLen)) return COSAPI_ARGUMENTBAD;
    const uint32_t rc = copyOwned(m_ownedData, data, dataLen);
    if (rc != COSAPI_OK) return rc;
    m_cmd = cmd;
    m_p1 = p1;
    m_p2 = p2;
    return COSAPI_OK;
}

CmdSet_QuorinEx::CmdSet_QuorinEx(const CmdSet_QuorinEx &other) : CmdSet("CMDSET_QUORIN_EX") { *this = other; }

CmdSet_QuorinEx &CmdSet_QuorinEx::operator=(const CmdSet_QuorinEx &other) {
    if (this == &other) return *this;
    // The owned bytes are copied before any member changes and moved in last, so a bad_alloc
    // thrown below leaves m_ownedData as it was.
    commutil::SecureBytes owned(other.m_ownedData.data(), other.m_ownedData.size());
    if (!other.m_inData) {
        m_inData.release();
    } else {
        if (!m_inData.allocate(other.m_inData.capacity())) throw std::bad_alloc();
        const size_t held = other.inCapacity();
        // Only inCapacity() bytes of the other buffer are copied: with capacity 102400 and m_inLen
        // 12 that is 12 bytes.
        if (held != 0) std::memcpy(m_inData.get(), other.m_inData.get(), held);
    }
    m_inLen = other.m_inLen;
    m_cmd = other.m_cmd;
    m_p1 = other.m_p1;
    m_p2 = other.m_p2;
    m_ownedData = std::move(owned);
    m_replyCmd = other.m_replyCmd;
    m_status = other.m_status;
    return *this;
}

uint32_t CmdSet_QuorinEx::compose(unsigned char cmd, unsigned char p1, unsigned char p2, const unsigned char *data,
                                  size_t dataLen) {
    if (oneSided(data, dataLen)) return COSAPI_ARGUMENTBAD;
    const uint32_t rc = copyOwned(m_ownedData, data, dataLen);
    if (rc != COSAPI_OK) return rc;
    m_cmd = cmd;
    m_p1 = p1;
    m_p2 = p2;
    return COSAPI_OK;
}

uint32_t CmdSet_Reader::compose(unsigned char ins, unsigned char p1, unsigned char p2, const unsigned char *data,
                                size_t dataLen) {
    if (oneSided(data, dataLen)) return COSAPI_ARGUMENTBAD;
    m_ins = ins;
    m_p1 = p1;
    m_p2 = p2;
    m_data = data;
    m_dataLen = dataLen;
    return COSAPI_OK;
}

uint32_t CmdSet_Simplest::compose(unsigned char cmd, const unsigned char *data, size_t dataLen) {
    if (oneSided(data, dataLen)) return COSAPI_ARGUMENTBAD;
    m_cmd = cmd;
    m_data = data;
    m_dataLen = dataLen;
    m_form = SIMPLEST_FORM_DATA;
    return COSAPI_OK;
}

uint32_t CmdSet_Simplest::compose(unsigned char cmd, size_t value) {
    m_cmd = cmd;
    // SIMPLEST_FORM_VALUE tells the framing that m_dataLen holds a number, not the length of
    // m_data.
    m_dataLen = value;
    m_form = SIMPLEST_FORM_VALUE;
    return COSAPI_OK;
}

uint32_t CmdSet_Simplest::compose(unsigned char cmd) {
    m_cmd = cmd;
    // m_data and m_dataLen are left as they are, and m_form tells the framing to ignore them.
    m_form = SIMPLEST_FORM_COMMAND;
    return COSAPI_OK;
}

uint32_t CmdSet_RUV::compose(unsigned char cmd, const unsigned char *block, size_t blockLen,
                             const unsigned char *payload, size_t payloadLen) {
    // Only the payload is checked; the block pointer and its length are stored unchecked.
    if (payloadLen != 0 && payload == nullptr) return COSAPI_ARGUMENTBAD;
    m_cmd = cmd;
    m_data = block;
    m_dataLen = blockLen;
    m_payload = payload;
    m_payloadLen = payloadLen;
    return COSAPI_OK;
}
