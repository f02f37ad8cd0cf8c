/*
 * Device management of three simple devices. DevAPI_ModuleKey reads the firmware id, serial number
 * and version text with one APDU query each through infoQuery, in that order. It returns the first
 * failure and leaves earlier fields filled. DevAPI_HIDMultiCard answers its firmware id as zeros
 * without any exchange, and DevAPI_MassCommon reports no information. The first two pass
 * initdevice to the HID transport's named lock.
 */
#include "COSAPI/api/devmgmt/DevAPI_ModuleKey.h"

#include <cstring>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/ProtocalParam_HIDKey.h"

using cosapi::devmgmt::checkInfoRequest;
using cosapi::devmgmt::storeMask;

namespace {

constexpr size_t kFirmwareIdLength = 4;
constexpr size_t kSerialTaken = 8;
constexpr size_t kSerialMax = sizeof(_COSAPI_DevInfo::pbSerialNumber);
constexpr size_t kVersionMax = sizeof(_COSAPI_DevInfo::szVersion) - 1;

// CLA INS 00 00 with Le 0 (extended) in the default reports; its data.
uint32_t infoQuery(BaseAPIEx_HIDKey &transport, void *handle, void *context, unsigned char cla, unsigned char ins,
                   std::vector<unsigned char> &data) {
    CmdSet_UKeyEx request;
    uint32_t rc = request.compose(cla, ins, 0x00, 0x00, size_t{0});
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKeyEx reply;
    // A failure resetting the reply's in-data stops before anything is sent.
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    rc = cosapi::devmgmt::apduExchange<ProtocalParam_HIDKey>(transport, handle, context, nullptr, request, reply);
    // A transport or status failure returns here, so data keeps whatever it held before.
    if (rc != COSAPI_OK) return rc;
    // assign replaces what an earlier query left in the vector that getDeviceInfo reuses.
    data.assign(reply.m_inData.get(), reply.m_inData.get() + reply.m_inLen);
    return COSAPI_OK;
}

}  // namespace

// ---- DevAPI_ModuleKey ------------------------------------------------------------------

DevAPI_ModuleKey::DevAPI_ModuleKey(BaseAPIEx_HIDKey *transport)
    : m_baseAPI(transport), m_recvParser(new RecvParser_SKF) {}

DevAPI_ModuleKey::~DevAPI_ModuleKey() = default;

uint32_t DevAPI_ModuleKey::getSupportedDevInfo(unsigned int *mask) { return storeMask(mask, kSupportedDevInfo); }

uint32_t DevAPI_ModuleKey::getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    // checkInfoRequest vets the request before every query, so a refused request sends nothing.
    uint32_t rc = checkInfoRequest(*this, flags, info);
    if (rc != COSAPI_OK) return rc;
    std::vector<unsigned char> data;
    if (flags & COSAPI_DEVINFO_FIRMWAREID) {
        rc = infoQuery(*m_baseAPI, handle, context, 0x80, 0x3A, data);
        if (rc != COSAPI_OK) return rc;
        // The id is the first 4 bytes; a longer reply is accepted and its tail ignored.
        if (data.size() < kFirmwareIdLength) return COSAPI_RECEIVE_DATA_INVALID;
        std::memcpy(info->pbFirmwareID, data.data(), kFirmwareIdLength);
    }
    if (flags & COSAPI_DEVINFO_SERIALNUMBER) {
        rc = infoQuery(*m_baseAPI, handle, context, 0x80, 0x39, data);
        if (rc != COSAPI_OK) return rc;
        // The field takes the first 8 bytes: a shorter reply has none to give.
        if (data.size() < kSerialTaken || data.size() > kSerialMax) return COSAPI_RECEIVE_DATA_INVALID;
        // A 7-byte reply fails the check; a 10-byte reply within the field's size passes, and only
        // its first 8 bytes are written to pbSerialNumber.
        std::memcpy(info->pbSerialNumber, data.data(), kSerialTaken);
    }
    if (flags & COSAPI_DEVINFO_VERSION) {
        rc = infoQuery(*m_baseAPI, handle, context, 0xFE, 0x77, data);
        if (rc != COSAPI_OK) return rc;
        // The text must leave room for the terminator: kVersionMax is sizeof szVersion minus one,
        // and an empty reply gives an empty string.
        if (data.size() > kVersionMax) return COSAPI_RECEIVE_DATA_INVALID;
        if (!data.empty()) std::memcpy(info->szVersion, data.data(), data.size());
        info->szVersion[data.size()] = '\0';
    }
    return COSAPI_OK;
}

uint32_t DevAPI_ModuleKey::initdevice(void *, void *, const unsigned char *name, size_t length) {
    // Checks only the transport; the parser is not needed for the lock.
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    return m_baseAPI->initCommunicateMutex(name, length);
}

// ---- DevAPI_HIDMultiCard ---------------------------------------------------------------

DevAPI_HIDMultiCard::DevAPI_HIDMultiCard(BaseAPIEx_HIDKey *transport)
    : m_baseAPI(transport), m_feature(new COSFeature_USBMultiCard), m_recvParser(new RecvParser_SKF) {}

DevAPI_HIDMultiCard::~DevAPI_HIDMultiCard() = default;

uint32_t DevAPI_HIDMultiCard::getSupportedDevInfo(unsigned int *mask) { return storeMask(mask, kSupportedDevInfo); }

uint32_t DevAPI_HIDMultiCard::getDeviceInfo(void *, void *, unsigned int flags, _COSAPI_DevInfo *info) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    const uint32_t rc = checkInfoRequest(*this, flags, info);
    if (rc != COSAPI_OK) return rc;
    // Zeros are written only when the firmware id is asked for; any other accepted flag leaves its
    // field untouched, and nothing is sent.
    if (flags & COSAPI_DEVINFO_FIRMWAREID) std::memset(info->pbFirmwareID, 0, sizeof info->pbFirmwareID);
    return COSAPI_OK;
}

uint32_t DevAPI_HIDMultiCard::initdevice(void *, void *, const unsigned char *name, size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    return m_baseAPI->initCommunicateMutex(name, length);
}

// ---- DevAPI_MassCommon -----------------------------------------------------------------

DevAPI_MassCommon::DevAPI_MassCommon(BaseAPIEx_TarskModule *transport) : m_baseAPI(transport) {}

DevAPI_MassCommon::~DevAPI_MassCommon() = default;

// Reports an empty mask through the same storeMask the other two classes use.
uint32_t DevAPI_MassCommon::getSupportedDevInfo(unsigned int *mask) { return storeMask(mask, 0); }

// Every request is refused without looking at its arguments.
uint32_t DevAPI_MassCommon::getDeviceInfo(void *, void *, unsigned int, _COSAPI_DevInfo *) {
    return COSAPI_NOT_SUPPORTED;
}
