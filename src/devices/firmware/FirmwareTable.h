// The module firmware the driver carries: one entry per firmware name with its
// image and the version label the image carries. The table is built when the
// library is loaded and never changes; a build without firmware images has an
// empty table. The images stay where the build linked them (read-only data of
// the binary): an entry refers to its bytes and never copies them, so a loaded
// driver's memory grows by an image only while a transfer reads it.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

// The bytes of one linked image: a read-only view with the reading side of a
// byte vector (a copy is made only when one is asked for).
class FirmwareImage {
public:
    using value_type = unsigned char;
    using size_type = size_t;
    using const_iterator = const unsigned char *;
    using iterator = const_iterator;

    FirmwareImage() = default;
    FirmwareImage(const unsigned char *data, size_t size) : m_data(data), m_size(data ? size : 0) {}

    const unsigned char *data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const_iterator begin() const { return m_data; }
    const_iterator end() const { return m_data + m_size; }

    // A copy of the bytes.
    operator std::vector<unsigned char>() const { return std::vector<unsigned char>(begin(), end()); }

private:
    const unsigned char *m_data = nullptr;
    size_t m_size = 0;
};

// Same bytes.
bool operator==(const FirmwareImage &image, const std::vector<unsigned char> &bytes);
inline bool operator==(const std::vector<unsigned char> &bytes, const FirmwareImage &image) { return image == bytes; }
inline bool operator!=(const FirmwareImage &image, const std::vector<unsigned char> &bytes) { return !(image == bytes); }
inline bool operator!=(const std::vector<unsigned char> &bytes, const FirmwareImage &image) { return !(image == bytes); }

struct firmware_configure {
    FirmwareImage image;  // the image as the loader receives it
    std::string version;  // its version label, e.g. "V3.0.69_01|"
    std::string name;     // the key of "update_fw_name" and "download_fw_name"
};

extern const std::vector<firmware_configure> g_dev_fw_list;

// The entry whose firmware name is exactly `name` (same length, same bytes);
// null when there is none or `name` is null.
const firmware_configure *findFirmwareConfig(const char *name);
