/*
 * Sends printer settings to the Bluetooth printer as one module command and maps the status byte
 * of the reply. setPrinterConfig composes the request with CmdSet_SModule and exchanges it under
 * the transport's active channel key. It then re-parses the raw answer with
 * CmdProtocal_WBFKey::parseModulePacket under that same key, and RecvParser_SModule maps the first
 * payload byte.
 */
#include "COSAPI/api/printer/PrinterAPI_BluetoothPrinter.h"

#include <cstring>

#include "COSAPI/transport/BaseAPIEx_Bluetooth.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/CmdSet.h"

PrinterAPI_BluetoothPrinter::PrinterAPI_BluetoothPrinter(BaseAPIEx_Bluetooth *transport)
    : m_baseAPI(transport), m_recvParser(new RecvParser_SModule) {}

PrinterAPI_BluetoothPrinter::~PrinterAPI_BluetoothPrinter() = default;

uint32_t PrinterAPI_BluetoothPrinter::setPrinterConfig(void *handle, void *context, const char *settings) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    // The text is tested before the parser, so a null text answers COSAPI_ARGUMENTBAD even when
    // the parser is missing.
    if (!settings) return COSAPI_ARGUMENTBAD;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    CmdSet_SModule request;
    // strlen leaves the terminating zero out of the command data.
    uint32_t rc = request.compose(kSetConfig, reinterpret_cast<const unsigned char *>(settings), std::strlen(settings));
    if (rc != COSAPI_OK) return rc;

    // The Bluetooth framing hands the answer back as it came; it is read here
    // as a module packet.
    CmdSet_BinStream answer;
    rc = answer.resetInData();
    if (rc != COSAPI_OK) return rc;
    // Read once so that the send and the answer parsing use the same key.
    const CmdCryptParam *key = m_baseAPI->activeCryptParam();
    ProtocalParam_Bluetooth param;
    rc = m_baseAPI->sendCommand(handle, context, key, nullptr, &param, &request, &answer);
    if (rc != COSAPI_OK) return rc;
    ModulePayload payload;
    rc = CmdProtocal_WBFKey::parseModulePacket(key, answer.m_inData.get(), answer.m_inLen, payload);
    if (rc != COSAPI_OK) return rc;
    // An empty payload has no status byte to map.
    if (payload.length == 0) return COSAPI_RECEIVE_DATA_INVALID;
    return m_recvParser->receiveData2COSRet(payload.data[0]);
}
