// Containers inside an application and the certificates they hold.
#include <cstring>

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"
#include "COSAPI/api/skf/SKFCommandSupport.h"

using namespace cosapi::skf;
using commutil::ByteReader;

namespace {

// Size of the container-info record, passed as the expected reply length of the get-container-info
// command.
constexpr size_t kContainerInfoLength = sizeof(_COSAPI_SKF_ContainerInfo);

// A name is accepted only when it is non-null and 1 to kMaxContainerNameLength bytes long, so a
// zero-length name is rejected before any command is built.
bool containerName(const unsigned char *name, size_t length) {
    return name && length >= 1 && length <= kMaxContainerNameLength;
}

}  // namespace

// Create and open differ only in the instruction byte, so both come here. The data field is the
// 2-byte application id followed by the raw name bytes, with no length prefix or terminator. The
// reply is expected to be 2 bytes holding the container id.
uint32_t SKFAPI_CommandTemplate::containerByName(void *handle, void *context, unsigned char ins,
                                                 unsigned short appId, const unsigned char *name, size_t length,
                                                 unsigned short *containerId) {
    // Readiness is checked before the arguments, so a template that is not ready reports its own
    // code even when the arguments are also bad.
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!containerName(name, length) || !containerId) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u16(appId).bytes(name, length);
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(ins).with(data).expect(2), true);
    if (rc != COSAPI_OK) return rc;
    uint16_t id = 0;
    // The id is read big-endian from the first two reply bytes, and a reply too short to supply
    // them is rejected. *containerId is written only on success.
    if (!exchange.reply().be16At(0, id)) return COSAPI_RECEIVE_DATA_INVALID;
    *containerId = id;
    return COSAPI_OK;
}

uint32_t SKFAPI_CommandTemplate::createContainer(void *handle, void *context, unsigned short appId,
                                                 const unsigned char *name, size_t length,
                                                 unsigned short *containerId) {
    return containerByName(handle, context, SKF_INS_CREATE_CONTAINER, appId, name, length, containerId);
}

uint32_t SKFAPI_CommandTemplate::openContainer(void *handle, void *context, unsigned short appId,
                                               const unsigned char *name, size_t length,
                                               unsigned short *containerId) {
    return containerByName(handle, context, SKF_INS_OPEN_CONTAINER, appId, name, length, containerId);
}

// The container is addressed by id here, not by name, and no reply data is read.
uint32_t SKFAPI_CommandTemplate::closeContainer(void *handle, void *context, unsigned short appId,
                                                unsigned short containerId) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    CommandData data;
    data.u16(appId).u16(containerId);
    return runCommand(handle, context, Apdu(SKF_INS_CLOSE_CONTAINER).with(data));
}

// The container list is passed through as the token sent it, with no parsing.
uint32_t SKFAPI_CommandTemplate::enumContainer(void *handle, void *context, unsigned short appId,
                                               unsigned char *out, size_t *outLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Only outLength is checked here, and the handling of out is left to copyOut.
    if (!outLength) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u16(appId);
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_ENUM_CONTAINER).with(data), true);
    if (rc != COSAPI_OK) return rc;
    // Unlike the application and file lists, an empty container list is no answer.
    if (exchange.replyLength() == 0) return COSAPI_RECEIVE_DATA_INVALID;
    return copyOut(exchange.replyData(), exchange.replyLength(), out, outLength);
}

// The data field has the same layout as in containerByName: the application id, then the name.
uint32_t SKFAPI_CommandTemplate::deleteContainer(void *handle, void *context, unsigned short appId,
                                                 const unsigned char *name, size_t length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!containerName(name, length)) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u16(appId).bytes(name, length);
    return runCommand(handle, context, Apdu(SKF_INS_DELETE_CONTAINER).with(data));
}

// The reply is read in order as one byte, two big-endian 32-bit values and two more bytes, 11
// bytes in all. They are stored in byte1, value1, value2, byte2 and byte3, with the integers
// converted to host order.
uint32_t SKFAPI_CommandTemplate::getContainerInfo(void *handle, void *context, unsigned short appId,
                                                  const unsigned char *name, size_t length,
                                                  _COSAPI_SKF_ContainerInfo *info) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!containerName(name, length) || !info) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u16(appId).bytes(name, length);
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_GET_CONTAINER_INFO).with(data).expect(kContainerInfoLength), true);
    if (rc != COSAPI_OK) return rc;
    // The record is packed: its fields are read into locals first.
    ByteReader r = exchange.reply();
    uint8_t type = 0, first = 0, second = 0;
    uint32_t value1 = 0, value2 = 0;
    // Each read fails once the reply runs out. A short reply therefore returns an error, and *info
    // is left untouched because nothing is stored until all five reads succeed.
    if (!r.u8(type) || !r.be32(value1) || !r.be32(value2) || !r.u8(first) || !r.u8(second)) {
        return COSAPI_RECEIVE_DATA_INVALID;
    }
    info->byte1 = type;
    info->value1 = value1;
    info->value2 = value2;
    info->byte2 = first;
    info->byte3 = second;
    return COSAPI_OK;
}

uint32_t SKFAPI_CommandTemplate::getContainerInfo_v2(void *handle, void *context, unsigned short appId,
                                                     const unsigned char *name, size_t length,
                                                     _COSAPI_SKF_ContainerInfo *info) {
    // The v2 entry point behaves exactly like getContainerInfo.
    return getContainerInfo(handle, context, appId, name, length, info);
}

// The data layout is application id (2 bytes), container id (2), certificate type (1), certificate
// length (4), then the certificate bytes.
uint32_t SKFAPI_CommandTemplate::importCertificate(void *handle, void *context, unsigned short appId,
                                                   unsigned short containerId, unsigned char certType,
                                                   const unsigned char *certificate, size_t length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!certificate || length == 0) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u16(appId).u16(containerId).u8(certType).u32(length).bytes(certificate, length);
    return runCommand(handle, context, Apdu(SKF_INS_IMPORT_CERTIFICATE).with(data));
}

uint32_t SKFAPI_CommandTemplate::exportCertificate(void *handle, void *context, unsigned short appId,
                                                   unsigned short containerId, unsigned char certType,
                                                   unsigned char *out, size_t *outLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!outLength) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u16(appId).u16(containerId);
    TokenExchange exchange(link(), handle, context);
    // The certificate type travels in P1 rather than in the data field, and expect(0) leaves the
    // reply length open.
    rc = exchange.send(Apdu(SKF_INS_EXPORT_CERTIFICATE, certType).with(data).expect(0), true);
    if (rc != COSAPI_OK) return rc;
    // The length field must not reach past the reply.
    ByteReader r = exchange.reply();
    uint32_t length = 0;
    const unsigned char *certificate = nullptr;
    // The reply is a 4-byte big-endian length followed by that many bytes. For example, 00 00 01
    // 00 followed by 256 bytes yields 256, and any bytes after the certificate are ignored.
    if (!r.be32(length) || !r.span(length, certificate)) return COSAPI_RECEIVE_DATA_INVALID;
    return copyOut(certificate, length, out, outLength);
}
