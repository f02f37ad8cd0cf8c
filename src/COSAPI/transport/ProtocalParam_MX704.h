// Reports of the HID lock fingerprint module and its loader: no trailing report.
#pragma once

#include "COSAPI/transport/ProtocalParam_HIDKey.h"

class ProtocalParam_MX704 : public ProtocalParam_HIDKey {
public:
    ProtocalParam_MX704();
};
