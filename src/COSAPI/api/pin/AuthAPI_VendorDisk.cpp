/*
 * Builds the vendor-disk PIN commands and runs each one as a single Quorin exchange through the
 * link held by VendorDiskParts. Most public operations call checks() first and return its code
 * unless it is COSAPI_OK. They then test their pointers and assemble the command data in a
 * CommandData, which wipes its bytes when it is destroyed. send passes that data, together with
 * key(), to the link. getRetryCount and getPINInitState share pinInfo's 0x52 answer, and
 * getPINVerifyState goes through readVerifyState. m_typeByte decides whether the PIN kind leads
 * the data of verify, change and get-info.
 */
#include "COSAPI/api/pin/AuthAPI_VendorDisk.h"

#include <openssl/crypto.h>

using cosapi::disk::Bytes;

namespace {

// Stands between the old PIN and the new one in the change command's data.
constexpr unsigned char kSeparator = 0xFF;

// A PIN pointer may be null only with a zero length; that pair stands for an empty PIN and adds no
// bytes.
bool agrees(const unsigned char *pin, size_t length) { return pin != nullptr || length == 0; }

}  // namespace

// Owns the bytes of one command. Copying is deleted, so only one object holds the buffer and only
// that object wipes it.
class AuthAPI_VendorDisk::CommandData {
public:
    CommandData() = default;
    CommandData(const CommandData &) = delete;
    CommandData &operator=(const CommandData &) = delete;
    // The destructor body runs before the vector member is destroyed, so OPENSSL_cleanse
    // overwrites the PIN bytes while they are still allocated.
    ~CommandData() {
        if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    }

    CommandData &add(const unsigned char *bytes, size_t length) {
        // A zero length skips the insert, so a null pointer paired with length 0 is never read.
        if (length != 0) m_bytes.insert(m_bytes.end(), bytes, bytes + length);
        return *this;
    }
    // Appends one byte, such as the PIN kind or the FF separator, through the pointer form.
    CommandData &add(unsigned char byte) { return add(&byte, 1); }

    // Empty data hands on a null pointer with size 0 rather than the vector's own data().
    const unsigned char *data() const { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }

private:
    Bytes m_bytes;
};

AuthAPI_VendorDisk::AuthAPI_VendorDisk(cosapi::disk::VendorDiskLink link, bool keyed, bool typeByte)
    : VendorDiskParts(link, keyed), m_typeByte(typeByte) {}

AuthAPI_VendorDisk::~AuthAPI_VendorDisk() = default;

uint32_t AuthAPI_VendorDisk::send(void *handle, void *context, unsigned char command, const CommandData &data,
                                  Bytes *answer) {
    // answer may be null when the command returns nothing the caller wants; the data stays owned
    // and wiped by the caller's CommandData.
    return m_link.quorin(handle, context, key(), command, data.data(), data.size(), answer);
}

uint32_t AuthAPI_VendorDisk::verifyPIN(void *handle, void *context, unsigned char kind, const unsigned char *pin,
                                       size_t length) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!agrees(pin, length)) return COSAPI_ARGUMENTBAD;
    CommandData data;
    // Example: a 4-byte PIN gives 4 data bytes, or 5 when the kind byte goes first.
    if (m_typeByte) data.add(kind);
    data.add(pin, length);
    return send(handle, context, cosapi::disk::QUORIN_CMD_VERIFY_PIN, data, nullptr);
}

uint32_t AuthAPI_VendorDisk::changePIN(void *handle, void *context, unsigned char kind, const unsigned char *oldPin,
                                       size_t oldLength, const unsigned char *newPin, size_t newLength) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!agrees(oldPin, oldLength) || !agrees(newPin, newLength)) return COSAPI_ARGUMENTBAD;
    CommandData data;
    if (m_typeByte) data.add(kind);
    // Example without the type byte: old "1234" and new "5678" give 31 32 33 34 FF 35 36 37 38,
    // nine bytes.
    data.add(oldPin, oldLength).add(kSeparator).add(newPin, newLength);
    return send(handle, context, cosapi::disk::QUORIN_CMD_CHANGE_PIN, data, nullptr);
}

uint32_t AuthAPI_VendorDisk::reloadWith(void *handle, void *context, const unsigned char *first, size_t firstLength,
                                        unsigned char newKind, const unsigned char *newPin, size_t newLength) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // first is checked for agreement but never sent; newKind always leads the data, whatever
    // m_typeByte says.
    if (!agrees(first, firstLength) || !agrees(newPin, newLength)) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.add(newKind).add(newPin, newLength);
    return send(handle, context, cosapi::disk::QUORIN_CMD_RELOAD_PIN, data, nullptr);
}

// Runs no checks() of its own because both callers have already run them; without the type byte,
// 0x52 goes with empty data.
uint32_t AuthAPI_VendorDisk::pinInfo(void *handle, void *context, unsigned char kind, Bytes &answer) {
    CommandData data;
    if (m_typeByte) data.add(kind);
    return send(handle, context, cosapi::disk::QUORIN_CMD_GET_PIN_INFO, data, &answer);
}

uint32_t AuthAPI_VendorDisk::getRetryCount(void *handle, void *context, unsigned char kind, size_t *count) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    Bytes answer;
    rc = pinInfo(handle, context, kind, answer);
    if (rc != COSAPI_OK) return rc;
    // Byte 1 holds the retries left, so at least two bytes are needed; *count is written only
    // after this test.
    if (answer.size() < 2) return COSAPI_DATA_LEN_ERROR;
    *count = answer[1];
    return COSAPI_OK;
}

uint32_t AuthAPI_VendorDisk::getPINInitState(void *handle, void *context, unsigned char kind, unsigned char *state) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!state) return COSAPI_ARGUMENTBAD;
    Bytes answer;
    rc = pinInfo(handle, context, kind, answer);
    if (rc != COSAPI_OK) return rc;
    if (answer.empty()) return COSAPI_DATA_LEN_ERROR;
    *state = answer[0] == 0 ? 1 : 0;
    return COSAPI_OK;
}

uint32_t AuthAPI_VendorDisk::getPINVerifyState(void *handle, void *context, unsigned char kind,
                                               unsigned char *state) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // No pointer test here; state, kind and the key are all handed to readVerifyState.
    return cosapi::disk::readVerifyState(m_link, handle, context, key(), cosapi::disk::VerifySubject::Pin, kind,
                                         state);
}
