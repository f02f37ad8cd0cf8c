// The module firmware the driver carries: one entry per firmware name with its
// image and the version label the image carries. The table is built when the
// library is loaded and never changes; a build without firmware images has an
// empty table.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

struct firmware_configure {
    std::vector<unsigned char> image;  // the image as the loader receives it
    std::string version;               // its version label, e.g. "V3.0.69_01|"
    std::string name;                  // the key of "update_fw_name" and "download_fw_name"
};

extern const std::vector<firmware_configure> g_dev_fw_list;

// The entry whose firmware name is exactly `name` (same length, same bytes);
// null when there is none or `name` is null.
const firmware_configure *findFirmwareConfig(const char *name);
