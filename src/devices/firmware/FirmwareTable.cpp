#include "devices/firmware/FirmwareTable.h"

#include <string.h>

#include <new>

#include "devices/firmware/LinkedFirmware.h"

namespace {

struct FirmwareSpec {
    const char *name;
    const char *version;
    size_t size;
};

constexpr FirmwareSpec kFirmwareSpecs[] = {
#define BV_FIRMWARE(name, version, size) {#name, version, size},
#include "devices/firmware/FirmwareList.def"
#undef BV_FIRMWARE
};

const LinkedFirmwareImage *findLinked(const LinkedFirmwareImage *images, size_t count, const char *name) {
    for (size_t i = 0; i < count; ++i) {
        if (images[i].name && strcmp(images[i].name, name) == 0) return &images[i];
    }
    return nullptr;
}

// Every listed firmware whose image is linked with the listed size, in list
// order. The build refuses images of other sizes, so a mismatch here means a
// broken build: such an image is left out rather than sent to a module.
std::vector<firmware_configure> buildFirmwareList() noexcept {
    std::vector<firmware_configure> list;
    try {
        size_t count = 0;
        const LinkedFirmwareImage *images = linkedFirmwareImages(&count);
        if (!images) count = 0;
        for (const FirmwareSpec &spec : kFirmwareSpecs) {
            const LinkedFirmwareImage *image = findLinked(images, count, spec.name);
            if (!image || !image->data || image->size != spec.size) continue;
            firmware_configure entry;
            entry.image = FirmwareImage(image->data, image->size);
            entry.version = spec.version;
            entry.name = spec.name;
            list.push_back(std::move(entry));
        }
    } catch (const std::bad_alloc &) {
        // Without memory for the table the driver carries no images: every
        // lookup then fails the way an empty table does.
        list.clear();
        list.shrink_to_fit();
    }
    return list;
}

}  // namespace

const std::vector<firmware_configure> g_dev_fw_list = buildFirmwareList();

bool operator==(const FirmwareImage &image, const std::vector<unsigned char> &bytes) {
    return image.size() == bytes.size() && (image.empty() || memcmp(image.data(), bytes.data(), image.size()) == 0);
}

const firmware_configure *findFirmwareConfig(const char *name) {
    if (!name) return nullptr;
    const size_t length = strlen(name);
    for (const firmware_configure &entry : g_dev_fw_list) {
        if (entry.name.size() == length && memcmp(entry.name.data(), name, length) == 0) return &entry;
    }
    return nullptr;
}
