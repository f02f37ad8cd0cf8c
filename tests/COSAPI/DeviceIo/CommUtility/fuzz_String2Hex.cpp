// Hex text from configuration files and device names: parse and print back.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/CommString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();  // up to the first NUL, as a C caller would pass it
    size_t length = 0;
    if (CommUtil_String2Hex(text.c_str(), nullptr, &length) != COMMUTIL_OK) return 0;
    std::vector<unsigned char> bytes(length);
    if (CommUtil_String2Hex(text.c_str(), bytes.data(), &length) != COMMUTIL_OK) return 0;
    size_t textLength = 0;
    if (CommUtil_Hex2String(bytes.data(), bytes.size(), nullptr, &textLength, 0) != COMMUTIL_OK) return 0;
    std::vector<char> back(textLength);
    if (CommUtil_Hex2String(bytes.data(), bytes.size(), back.data(), &textLength, 0) != COMMUTIL_OK) __builtin_trap();
    if (strcasecmp(back.data(), text.c_str()) != 0) __builtin_trap();
    return 0;
}
