/*
 * Wraps and unwraps the simple serial framings. CmdProtocal_SerialByteStream passes the bytes of a
 * "CMDSET_BINSTREAM" set through SerialIo unchanged in both directions. CmdProtocal_SerialDPL
 * exchanges 'U' … LF text lines: wrapDplLine builds a request line in a SecureBytes, and
 * SerialIo::deliverFrame hands it to the caller's buffer. unwrapDplLine validates a reply line,
 * converts its hex digits to bytes, takes the last two bytes as the status word and stores the
 * rest in the set. For the DPL sets the name is tested first, then the class through dynamic_cast,
 * so a set that carries a DPL name but has another class gives COSAPI_CMDSET_NOT_SUPPORT.
 */
#include "COSAPI/transport/CmdProtocal_SerialSimple.h"

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommString.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/SerialIo.h"

namespace {

constexpr unsigned char kLineStart = 'U';
constexpr unsigned char kLineEnd = 0x0A;
constexpr size_t kShortestReplyLine = 6;  // U, four digits (the status word), LF

// The status word field of the two DPL sets; null for any other set.
uint16_t *dplStatusWord(CmdSet &set) {
    // Casts are tried in order, and the first class that matches supplies m_sw. unwrapCmd turns a
    // null result into COSAPI_CMDSET_NOT_SUPPORT before it reads any reply byte.
    if (auto *bin = dynamic_cast<CmdSet_DPLBinCmd *>(&set)) return &bin->m_sw;
    if (auto *text = dynamic_cast<CmdSet_DPLTextCmd *>(&set)) return &text->m_sw;
    return nullptr;
}

// Clears line, then builds 'U', payload, LF in it. Example: a binary set with bytes 1A 2B gives
// 'U', "1A2B", LF, which is six bytes. A text set's bytes are copied as they are.
uint32_t wrapDplLine(const CmdSet &set, commutil::SecureBytes &line) {
    const auto *raw = dynamic_cast<const CmdSet_RawBytes *>(&set);
    if (raw == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
    // A text line may be empty ("U" and the line feed); a binary line carries bytes.
    const bool textLine = set.getName() == "CMDSET_DPLTEXTCMD";
    // With zero length only a binary line is refused. With a nonzero length a null data pointer is
    // refused in both forms.
    if (raw->m_dataLen == 0 ? !textLine : raw->m_data == nullptr) return COSAPI_ARGUMENTBAD;

    line.clear();
    line.push_back(kLineStart);
    if (textLine) {
        if (raw->m_dataLen) line.insert(line.end(), raw->m_data, raw->m_data + raw->m_dataLen);
    } else {
        size_t textLen = 0;
        // This first call passes no output buffer and yields in textLen the room the hex text
        // needs.
        uint32_t rc = CommUtil_Hex2String(raw->m_data, raw->m_dataLen, nullptr, &textLen, 1);
        if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
        // The text goes straight into the line; textLen counts the
        // terminating NUL, which stays off the line.
        const size_t at = line.size();
        line.resize(at + textLen);
        rc = CommUtil_Hex2String(raw->m_data, raw->m_dataLen, reinterpret_cast<char *>(line.data() + at), &textLen,
                                 1);
        if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
        // Drops the NUL that textLen counted. For two bytes, textLen is 5 after the call, so the
        // line keeps 'U' and four digits.
        line.resize(at + textLen - 1);
    }
    line.push_back(kLineEnd);
    return COSAPI_OK;
}

uint32_t unwrapDplLine(const unsigned char *in, size_t inLen, CmdSet &set, uint16_t &sw) {
    if (inLen < kShortestReplyLine || in[0] != kLineStart || in[inLen - 1] != kLineEnd) return COSAPI_ARGUMENTBAD;
    const char *digits = reinterpret_cast<const char *>(in + 1);
    // The digits are everything between the leading U and the trailing LF, so there are inLen - 2
    // of them.
    const size_t digitCount = inLen - 2;
    // The conversion reads text up to a NUL: a NUL inside the line would cut it short.
    if (std::memchr(digits, '\0', digitCount) != nullptr) return COSAPI_ARGUMENTBAD;
    // The reply's text, NUL-terminated for the conversion.
    commutil::SecureBytes text(reinterpret_cast<const unsigned char *>(digits), digitCount);
    text.push_back('\0');
    const char *textZ = reinterpret_cast<const char *>(text.data());

    size_t n = 0;
    uint32_t rc = CommUtil_String2Hex(textZ, nullptr, &n);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    commutil::SecureBytes bytes(n);
    rc = CommUtil_String2Hex(textZ, bytes.data(), &n);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    // Fewer than two bytes cannot hold the status word. Example: 'U', "01029000", LF gives bytes
    // 01 02 90 00, so sw is 0x9000 and the stored data are 01 02.
    if (n < 2) return COSAPI_ARGUMENTBAD;

    // The status word is the last two bytes, high byte first. Only the bytes before it go to
    // storeInData.
    sw = static_cast<uint16_t>((bytes[n - 2] << 8) | bytes[n - 1]);
    return set.storeInData(bytes.data(), n - 2);
}

}  // namespace

// The name is tested before any frame is built. SerialIo::wrapByteStream does the framing, and the
// result is passed to deliverFrame with out and outLen.
uint32_t CmdProtocal_SerialByteStream::wrapCmd(const CmdCryptParam *, ProtocalParam *, const CmdSet *set,
                                               unsigned char *out, size_t *outLen) {
    if (set == nullptr || outLen == nullptr) return COSAPI_ARGUMENTBAD;
    if (set->getName() != "CMDSET_BINSTREAM") return COSAPI_CMDSET_NOT_SUPPORT;
    commutil::SecureBytes frame;
    const uint32_t rc = SerialIo::wrapByteStream(*set, frame);
    if (rc != COSAPI_OK) return rc;
    return SerialIo::deliverFrame(frame, out, outLen);
}

uint32_t CmdProtocal_SerialByteStream::unwrapCmd(const CmdCryptParam *, ProtocalParam *, const unsigned char *in,
                                                 size_t inLen, CmdSet *set) {
    if (set == nullptr) return COSAPI_ARGUMENTBAD;
    if (set->getName() != "CMDSET_BINSTREAM") return COSAPI_CMDSET_NOT_SUPPORT;
    if (in == nullptr) return COSAPI_ARGUMENTBAD;
    // The reply is stored as read, whatever its length, including zero.
    return set->storeInData(in, inLen);
}

uint32_t CmdProtocal_SerialDPL::wrapCmd(const CmdCryptParam *, ProtocalParam *, const CmdSet *set,
                                        unsigned char *out, size_t *outLen) {
    if (set == nullptr || outLen == nullptr) return COSAPI_ARGUMENTBAD;
    // Either DPL name is accepted here. wrapDplLine then also requires the set to be a
    // CmdSet_RawBytes.
    if (set->getName() != "CMDSET_DPLTEXTCMD" && set->getName() != "CMDSET_DPLBINCMD")
        return COSAPI_CMDSET_NOT_SUPPORT;
    commutil::SecureBytes line;
    const uint32_t rc = wrapDplLine(*set, line);
    if (rc != COSAPI_OK) return rc;
    return SerialIo::deliverFrame(line, out, outLen);
}

uint32_t CmdProtocal_SerialDPL::unwrapCmd(const CmdCryptParam *, ProtocalParam *, const unsigned char *in,
                                          size_t inLen, CmdSet *set) {
    if (set == nullptr) return COSAPI_ARGUMENTBAD;
    if (set->getName() != "CMDSET_DPLTEXTCMD" && set->getName() != "CMDSET_DPLBINCMD")
        return COSAPI_CMDSET_NOT_SUPPORT;
    // The status word field is looked up before in is checked. A set with a DPL name but neither
    // DPL class is refused at this point.
    uint16_t *sw = dplStatusWord(*set);
    if (sw == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
    if (in == nullptr) return COSAPI_ARGUMENTBAD;
    return unwrapDplLine(in, inLen, *set, *sw);
}
