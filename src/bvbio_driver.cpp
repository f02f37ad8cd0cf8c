// Entry point of the driver plug-in that the biometric framework loads.
#include <biometric_common.h>

extern "C" __attribute__((visibility("default"))) int ops_configure(bio_dev *dev, GKeyFile *conf) {
    (void)dev;
    (void)conf;
    return -1;
}
