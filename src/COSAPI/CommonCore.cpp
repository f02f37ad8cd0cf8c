/*
 * Supplies the default behaviour of every Core: the transport is built lazily through the
 * subclass's getUserBaseAPI, cached in m_baseAPI and shared by later calls, and each interface
 * getter answers COSAPI_OK with a null object unless a subclass overrides it.
 */
#include "COSAPI/CommonCore.h"

#include "COSAPI/api/bank/QELMAPI.h"
#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/api/disk/DiskAPI.h"
#include "COSAPI/api/ewallet/EWalletAPI.h"
#include "COSAPI/api/fingerprint/FPAPI.h"
#include "COSAPI/api/kvrn/KVRNAPI.h"
#include "COSAPI/api/pin/AuthAPI.h"
#include "COSAPI/api/printer/PrinterAPI.h"
#include "COSAPI/api/reader/ReaderAPI.h"
#include "COSAPI/api/skf/SKFAPI.h"
#include "COSAPI/api/spi/SPIAPI.h"
#include "COSAPI/api/tax/TaxAPI.h"
#include "COSAPI/api/test/TestAPI.h"
#include "COSAPI/transport/BaseAPIEx.h"

// Leaves m_baseAPI alone, since the transport belongs to the COSInstance that receives it.
CommonCore::~CommonCore() = default;

uint32_t CommonCore::getBaseAPI(BaseAPIEx **out) {
    if (!out) return COSAPI_ARGUMENTBAD;
    // On a failed build m_baseAPI stays null, so the next call tries getUserBaseAPI again.
    if (!m_baseAPI) {
        BaseAPIEx *built = nullptr;
        const uint32_t rc = getUserBaseAPI(&built);
        if (rc != COSAPI_OK) return rc;
        m_baseAPI = built;
    }
    *out = m_baseAPI;
    return COSAPI_OK;
}

// Each of these thirteen getters still rejects a null out with COSAPI_ARGUMENTBAD before writing
// null.
uint32_t CommonCore::getEWalletAPI(EWalletAPI **out) { return getNullAPI(out); }
uint32_t CommonCore::getFPAPI(FPAPI **out) { return getNullAPI(out); }
uint32_t CommonCore::getAuthAPI(AuthAPI **out) { return getNullAPI(out); }
uint32_t CommonCore::getDevAPI(DevAPI **out) { return getNullAPI(out); }
uint32_t CommonCore::getSKFAPI(SKFAPI **out) { return getNullAPI(out); }
uint32_t CommonCore::getDiskAPI(DiskAPI **out) { return getNullAPI(out); }
uint32_t CommonCore::getTestAPI(TestAPI **out) { return getNullAPI(out); }
uint32_t CommonCore::getReaderAPI(ReaderAPI **out) { return getNullAPI(out); }
uint32_t CommonCore::getQELMAPI(QELMAPI **out) { return getNullAPI(out); }
uint32_t CommonCore::getTaxAPI(TaxAPI **out) { return getNullAPI(out); }
uint32_t CommonCore::getPrinterAPI(PrinterAPI **out) { return getNullAPI(out); }
uint32_t CommonCore::getKVRNAPI(KVRNAPI **out) { return getNullAPI(out); }
uint32_t CommonCore::getSPIAPI(SPIAPI **out) { return getNullAPI(out); }
