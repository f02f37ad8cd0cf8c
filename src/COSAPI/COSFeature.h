// The module feature decoder: what a fingerprint module's firmware can do,
// read from its firmware identification and serial number. A module's device
// interface owns it; the transports of the modules keep a pointer to it (null
// until the device interface opens the device), never own it and never call it.
#pragma once

class COSFeature;
