// Applications and the files inside them. Files move in chunks: reads of at
// most 4096 bytes per command, writes of 4086 bytes less the file name, so
// that every write command carries at most 4094 data bytes; a file's offsets
// are 16 bits, so an offset and length beyond 65536 are refused.
#include <cstring>

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"
#include "COSAPI/api/skf/SKFCommandSupport.h"

using namespace cosapi::skf;
using commutil::ByteReader;

namespace {

// The openApplication reply must be exactly this many bytes, and its fields are then read from it
// as 4 + 1 + 1 + 2 + 2 bytes.
constexpr size_t kAppOpenInfoLength = sizeof(_COSAPI_SKF_AppOpenInfo);
// The getFileInfo reply must be exactly this many bytes, and it is then read as three 4-byte
// big-endian values.
constexpr size_t kFileInfoLength = sizeof(_COSAPI_SKF_FileInfo);

// The list-copy rule: the reply-copy rule, except that an empty list is the
// one byte 00.
uint32_t copyList(const unsigned char *list, size_t n, unsigned char *out, size_t *outLength) {
    // Static, so the pointer handed to copyOut stays valid after the call. The single 00 byte is
    // what callers receive for a list with no entries.
    static const unsigned char kEmpty = 0x00;
    // An empty reply is copied as the one byte 00 and still goes through the reply-copy rule, so a
    // caller's buffer must hold at least one byte.
    if (n == 0) return copyOut(&kEmpty, 1, out, outLength);
    return copyOut(list, n, out, outLength);
}

// True when `length` bytes from `offset` stay inside a file's 16-bit offsets.
bool insideFileSpace(size_t offset, size_t length) { return offset <= kFileSpace && length <= kFileSpace - offset; }

}  // namespace

uint32_t SKFAPI_CommandTemplate::createApplication(void *handle, void *context,
                                                   const Struct_cosAPPLICATIONINFO *info) {
    // Every public method calls ready() first and returns any non-OK code from it unchanged,
    // before looking at its arguments.
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!info) return COSAPI_ARGUMENTBAD;
    // The description carries both PINs: the data field is wiped with the call.
    CommandData data;
    // Each whole fixed-size array is sent, including any bytes past the end of the name or PIN
    // text. The order is: name and admin PIN, admin retry count, user PIN, user retry count,
    // create rights, two extension bytes, extension word.
    data.bytes(reinterpret_cast<const unsigned char *>(info->appNameAndAdminPin), sizeof(info->appNameAndAdminPin))
        .u32(info->adminPinRetryCount)
        .bytes(reinterpret_cast<const unsigned char *>(info->userPin), sizeof(info->userPin))
        .u32(info->userPinRetryCount)
        .u32(info->createFileRights)
        .u8(info->extByte1)
        .u8(info->extByte2)
        .u16(info->extWord);
    return runCommand(handle, context, Apdu(SKF_INS_CREATE_APPLICATION).with(data));
}

uint32_t SKFAPI_CommandTemplate::enumApplication(void *handle, void *context, unsigned char *out,
                                                 size_t *outLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!outLength) return COSAPI_ARGUMENTBAD;
    TokenExchange exchange(link(), handle, context);
    // Le 0 leaves the reply length to the token, since the list of application names has no fixed
    // size.
    rc = exchange.send(Apdu(SKF_INS_ENUM_APPLICATION).expect(0), true);
    if (rc != COSAPI_OK) return rc;
    return copyList(exchange.replyData(), exchange.replyLength(), out, outLength);
}

uint32_t SKFAPI_CommandTemplate::deleteApplication(void *handle, void *context, const unsigned char *name,
                                                   size_t length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // A null name or a zero length is refused before any command is built.
    if (!name || length == 0) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.bytes(name, length);
    return runCommand(handle, context, Apdu(SKF_INS_DELETE_APPLICATION).with(data));
}

uint32_t SKFAPI_CommandTemplate::openApplication(void *handle, void *context, const unsigned char *name,
                                                 size_t length, _COSAPI_SKF_AppOpenInfo *info) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Here the name is validated by present(), not by the explicit null and zero-length test used
    // in deleteApplication and the file commands.
    if (!info || !present(name, length)) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.bytes(name, length);
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_OPEN_APPLICATION).with(data).expect(kAppOpenInfoLength), true);
    if (rc != COSAPI_OK) return rc;
    // The record is packed: its fields are read into locals first.
    ByteReader r = exchange.reply();
    uint32_t value = 0;
    uint8_t byte1 = 0, byte2 = 0;
    uint16_t word1 = 0, word2 = 0;
    // The exact length check comes first, so a reply that is too long is refused just like one
    // that is too short. The multi-byte fields are read big-endian, and the first read that fails
    // stops the chain.
    if (r.size() != kAppOpenInfoLength || !r.be32(value) || !r.u8(byte1) || !r.u8(byte2) || !r.be16(word1) ||
        !r.be16(word2)) {
        return COSAPI_RECEIVE_DATA_INVALID;
    }
    // Values go from the locals into the record only after every read has succeeded, so a rejected
    // reply leaves *info unchanged.
    info->value = value;
    info->byte1 = byte1;
    info->byte2 = byte2;
    info->word1 = word1;
    info->word2 = word2;
    return COSAPI_OK;
}

uint32_t SKFAPI_CommandTemplate::closeApplication(void *handle, void *context, unsigned short appId) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    CommandData data;
    // closeApplication carries appId as two bytes in the data field. The file commands carry it in
    // P1 and P2 instead.
    data.u16(appId);
    return runCommand(handle, context, Apdu(SKF_INS_CLOSE_APPLICATION).with(data));
}

// ---- files ----------------------------------------------------------------------------------

uint32_t SKFAPI_CommandTemplate::createFile(void *handle, void *context, unsigned short appId,
                                            const _COSAPI_SKF_FileAttr *attributes) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!attributes) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.bytes(reinterpret_cast<const unsigned char *>(attributes->fileName), sizeof(attributes->fileName))
        .u32(attributes->fileSize)
        .u32(attributes->readRights)
        .u32(attributes->writeRights);
    // appId is split into P1 = high byte and P2 = low byte. For example, 0x0102 gives P1 0x01 and
    // P2 0x02. The same split is used by every file command.
    return runCommand(handle, context, Apdu(SKF_INS_CREATE_FILE, appId >> 8, appId & 0xFF).with(data));
}

uint32_t SKFAPI_CommandTemplate::deleteFile(void *handle, void *context, unsigned short appId,
                                            const unsigned char *name, size_t length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!name || length == 0) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.bytes(name, length);
    return runCommand(handle, context, Apdu(SKF_INS_DELETE_FILE, appId >> 8, appId & 0xFF).with(data));
}

uint32_t SKFAPI_CommandTemplate::enumFiles(void *handle, void *context, unsigned short appId, unsigned char *out,
                                           size_t *outLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!outLength) return COSAPI_ARGUMENTBAD;
    TokenExchange exchange(link(), handle, context);
    // The file list is copied under the same rule as the application list, so an empty reply
    // reaches the caller as one 00 byte.
    rc = exchange.send(Apdu(SKF_INS_ENUM_FILES, appId >> 8, appId & 0xFF).expect(0), true);
    if (rc != COSAPI_OK) return rc;
    return copyList(exchange.replyData(), exchange.replyLength(), out, outLength);
}

uint32_t SKFAPI_CommandTemplate::getFileInfo(void *handle, void *context, unsigned short appId,
                                             const unsigned char *name, size_t length, _COSAPI_SKF_FileInfo *info) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (length == 0 || !name || !info) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.bytes(name, length);
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_GET_FILE_INFO, appId >> 8, appId & 0xFF).with(data).expect(kFileInfoLength),
                       true);
    if (rc != COSAPI_OK) return rc;
    ByteReader r = exchange.reply();
    uint32_t size = 0, readRights = 0, writeRights = 0;
    // The reply must be exactly 12 bytes: file size, read rights and write rights, each
    // big-endian.
    if (r.size() != kFileInfoLength || !r.be32(size) || !r.be32(readRights) || !r.be32(writeRights)) {
        return COSAPI_RECEIVE_DATA_INVALID;
    }
    info->fileSize = size;
    info->readRights = readRights;
    info->writeRights = writeRights;
    return COSAPI_OK;
}

uint32_t SKFAPI_CommandTemplate::readFile(void *handle, void *context, unsigned short appId, size_t offset,
                                          size_t size, const unsigned char *name, size_t nameLength,
                                          unsigned char *out, size_t *outLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!name || nameLength == 0 || !outLength) return COSAPI_ARGUMENTBAD;
    // The range check runs before the size and buffer checks. With offset 65000, a size of 536
    // fits (536 <= 65536 - 65000), but 537 returns COSAPI_FILE_OFFSET_OVERFLOW.
    if (!insideFileSpace(offset, size)) return COSAPI_FILE_OFFSET_OVERFLOW;
    // This runs even when out is null: the requested size must not exceed *outLength.
    if (size > *outLength) return COSAPI_BUFFER_TOO_SMALL;
    // A null out turns the call into a length query. *outLength is set to the requested size and
    // no command is sent.
    if (!out) {
        *outLength = size;
        return COSAPI_OK;
    }
    // One operation: the chunks share what the binding keeps per operation.
    TokenExchange exchange(link(), handle, context);
    // A size of 0 sends no command and returns COSAPI_OK. A read of 10000 bytes with 4096-byte
    // chunks goes out as 4096, 4096 and 1808 bytes, at offsets offset, offset+4096 and
    // offset+8192.
    for (size_t done = 0; done < size;) {
        const size_t chunk = size - done < kReadChunk ? size - done : kReadChunk;
        CommandData field;
        // Read field layout, each value as 2 bytes: appId, current offset, chunk length, name
        // length, then the name. It also holds the name length, unlike the other file commands.
        field.u16(appId).u16(offset + done).u16(chunk).u16(nameLength).bytes(name, nameLength);
        // Le is the whole read, on every chunk.
        rc = exchange.send(Apdu(SKF_INS_READ_FILE).with(field).expect(size), true);
        if (rc != COSAPI_OK) return rc;
        // A token that answers more or less than the chunk is not believed.
        if (exchange.replyLength() != chunk) return COSAPI_RECEIVE_DATA_INVALID;
        // Each chunk is stored at its own position in out. A failure on a later chunk returns with
        // the earlier chunks already copied.
        std::memcpy(out + done, exchange.replyData(), chunk);
        done += chunk;
    }
    return COSAPI_OK;
}

uint32_t SKFAPI_CommandTemplate::writeFile(void *handle, void *context, unsigned short appId, size_t offset,
                                           const unsigned char *name, size_t nameLength, const unsigned char *data,
                                           size_t length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (length == 0 || !name || !data || nameLength == 0) return COSAPI_ARGUMENTBAD;
    // The name must leave at least one data byte in the write field; otherwise chunkLength below
    // would be zero or wrap around.
    if (nameLength >= kWriteField) return COSAPI_DATA_LEN_ERROR;
    if (!insideFileSpace(offset, length)) return COSAPI_FILE_OFFSET_OVERFLOW;
    // Every chunk gets the room the name leaves. With a 4086-byte field and a 6-byte name, each
    // chunk is 4080 bytes, so 10000 bytes go as 4080, 4080 and 1840.
    const size_t chunkLength = kWriteField - nameLength;
    TokenExchange exchange(link(), handle, context);
    for (size_t done = 0; done < length;) {
        const size_t chunk = length - done < chunkLength ? length - done : chunkLength;
        CommandData field;
        // Write field layout: appId, offset and name length as 2 bytes each, then the name, the
        // chunk length as 2 bytes, and the chunk data. Unlike a read, the name comes before the
        // length.
        field.u16(appId).u16(offset + done).u16(nameLength).bytes(name, nameLength).u16(chunk).bytes(data + done,
                                                                                                       chunk);
        // No Le is set, and no reply data is read. The first failing chunk ends the loop, and the
        // chunks before it have already been sent.
        rc = exchange.send(Apdu(SKF_INS_WRITE_FILE).with(field));
        if (rc != COSAPI_OK) return rc;
        done += chunk;
    }
    return COSAPI_OK;
}
