/*
 * Maps each COS type number to one row of the kCOSTypes table and builds device cores from that
 * row. A row gives a device type, a Core class name, a maker function, constructor values, and
 * whether enumeration lists the row. getCOSInstance asks getCommonCore for a core made by the
 * row's maker. It then has assembleCOSInstance take the transport and every API object from that
 * core and hand them to a new COSInstance, which releaseCOSInstance deletes; the core itself is
 * deleted when getCOSInstance returns. cosTypesFromDevType and devTypeFromCOSType read the same
 * table in both directions, and kOwnOrders replaces the ascending order for some device types.
 */
#include "COSAPI/COSFactory.h"

#include <memory>
#include <utility>

#include "COSAPI/AuxDeviceCores.h"
#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/CommonCore.h"
#include "COSAPI/DiskCores.h"
#include "COSAPI/EWalletCores.h"
#include "COSAPI/SerialModuleCores.h"
#include "COSAPI/TokenCores.h"
#include "COSAPI/WBFModuleCores.h"
#include "COSAPI/transport/COSReturnCode.h"

using cosapi::CoreArgs;
using cosapi::COSTypeRow;

namespace {

// Null name, zero count and no values, for rows that give no constructor values. In the rows that
// do give values, the count equals the number listed: 1 for {0}, 4 for {10, 0, 0, 0}, 11 or 12 for
// the rows that also carry a name. Rows 2, 28, 49 and 228 have device type 0 and are not
// enumerated.
constexpr CoreArgs kNoArgs{nullptr, 0, {}};

// One row per COS type: {device type, Core class, maker, constructor values,
// enumerated}. Device type 0 marks a COS type the library does not know.
// clang-format off
const COSTypeRow kCOSTypes[COSAPI_COSTYPE_COUNT] = {
    /*   0 */ {5, "HIDEWalletCore", &createAuxCore<HIDEWalletCore>, kNoArgs, true},
    /*   1 */ {6, "HIDEWalletCore", &createAuxCore<HIDEWalletCore>, kNoArgs, true},
    /*   2 */ {0, nullptr, nullptr, kNoArgs, false},
    /*   3 */ {7, nullptr, nullptr, kNoArgs, true},
    /*   4 */ {8, nullptr, nullptr, kNoArgs, true},
    /*   5 */ {9, nullptr, nullptr, kNoArgs, true},
    /*   6 */ {10, nullptr, nullptr, kNoArgs, true},
    /*   7 */ {11, "TKHomeCore", nullptr, kNoArgs, true},
    /*   8 */ {12, nullptr, nullptr, kNoArgs, true},
    /*   9 */ {21, "SKFCore", &SKFCore::create, CoreArgs{nullptr, 1, {0}}, true},
    /*  10 */ {14, nullptr, nullptr, kNoArgs, true},
    /*  11 */ {15, nullptr, nullptr, kNoArgs, true},
    /*  12 */ {16, nullptr, nullptr, kNoArgs, true},
    /*  13 */ {17, "VeskDiskCore", &VeskDiskCore::create, kNoArgs, true},
    /*  14 */ {18, "VeskDiskCore", &VeskDiskCore::create, kNoArgs, true},
    /*  15 */ {19, "VeskDiskCore", &VeskDiskCore::create, kNoArgs, true},
    /*  16 */ {22, "FPModuleCore", nullptr, kNoArgs, true},
    /*  17 */ {23, "FPDiskQMTRCore", &FPDiskQMTRCore::create, kNoArgs, true},
    /*  18 */ {20, nullptr, nullptr, kNoArgs, true},
    /*  19 */ {24, "SafeDiskCore", &SafeDiskCore::create, kNoArgs, true},
    /*  20 */ {20, "SerialMOCFPModuleCore", &createAuxCore<SerialMOCFPModuleCore>, kNoArgs, true},
    /*  21 */ {26, "HIDMultiCardCore", nullptr, kNoArgs, true},
    /*  22 */ {27, "FPDiskType1Core", &FPDiskType1Core::create, CoreArgs{nullptr, 1, {1}}, true},
    /*  23 */ {28, "FPDiskLoaderCore", &FPDiskLoaderCore::create, kNoArgs, true},
    /*  24 */ {29, "HIDMOCFPModuleCore", nullptr, kNoArgs, true},
    /*  25 */ {30, "WBFMOHFPModuleCore", &WBFMOHFPModuleCore::create, CoreArgs{nullptr, 1, {0}}, true},
    /*  26 */ {31, "FPDiskTestCOSCore", &FPDiskTestCOSCore::create, kNoArgs, true},
    /*  27 */ {13, "CCIDCommonCore", &createAuxCore<CCIDCommonCore>, kNoArgs, true},
    /*  28 */ {0, nullptr, nullptr, kNoArgs, false},
    /*  29 */ {32, "FPDiskType2Core", &FPDiskType2Core::create, CoreArgs{nullptr, 1, {1}}, true},
    /*  30 */ {33, "FPDiskType3Core", &FPDiskType3Core::create, CoreArgs{nullptr, 1, {1}}, true},
    /*  31 */ {6, "EWalletLoaderCore", &createAuxCore<EWalletLoaderCore>, kNoArgs, true},
    /*  32 */ {20, "SerialFPLoaderCore", &createAuxCore<SerialFPLoaderCore>, kNoArgs, true},
    /*  33 */ {34, "MassTarskQ118Core", nullptr, kNoArgs, true},
    /*  34 */ {20, "SerialQ418LoaderCore", &createAuxCore<SerialQ418LoaderCore>, kNoArgs, true},
    /*  35 */ {36, "EWalletLoaderCore", &createAuxCore<EWalletLoaderCore>, kNoArgs, true},
    /*  36 */ {35, "HIDMOCFPModuleCore", nullptr, kNoArgs, true},
    /*  37 */ {35, "WBFMOHFPModuleCore", &WBFMOHFPModuleCore::create, CoreArgs{nullptr, 1, {1}}, true},
    /*  38 */ {37, "EWalletLoaderCore", &createAuxCore<EWalletLoaderCore>, kNoArgs, true},
    /*  39 */ {38, "CCoreTFCore", &createAuxCore<CCoreTFCore>, kNoArgs, true},
    /*  40 */ {11, "TKHomeUKeyCore", nullptr, kNoArgs, true},
    /*  41 */ {11, "HIDKeyboardCore", nullptr, kNoArgs, true},
    /*  42 */ {39, "BluetoothKeyboardCore", &createAuxCore<BluetoothKeyboardCore>, kNoArgs, true},
    /*  43 */ {40, "CCoreTFCore", &createAuxCore<CCoreTFCore>, kNoArgs, true},
    /*  44 */ {41, "CCoreBlockDiskCore", &createAuxCore<CCoreBlockDiskCore>, kNoArgs, true},
    /*  45 */ {35, "HIDFPModulePureCore", nullptr, kNoArgs, true},
    /*  46 */ {34, "MassTarskQ118PureCore", nullptr, kNoArgs, true},
    /*  47 */ {20, "SerialFPModulePureCore", &createAuxCore<SerialFPModulePureCore>, kNoArgs, true},
    /*  48 */ {42, "HIDMOCFPModuleCore", nullptr, kNoArgs, true},
    /*  49 */ {0, nullptr, nullptr, kNoArgs, false},
    /*  50 */ {43, "SafeDiskCore", &SafeDiskCore::create, kNoArgs, true},
    /*  51 */ {44, "HIDMOCFPModuleCore", nullptr, kNoArgs, true},
    /*  52 */ {20, "SerialMOHFPModuleCore", &SerialMOHFPModuleCore::create, CoreArgs{nullptr, 1, {0}}, true},
    /*  53 */ {46, "HIDMOCFPModuleCore", nullptr, kNoArgs, true},
    /*  54 */ {47, "WBFMOHFPModuleCore", &WBFMOHFPModuleCore::create, CoreArgs{nullptr, 1, {1}}, true},
    /*  55 */ {48, "WBFMOHFPModuleCore", &WBFMOHFPModuleCore::create, CoreArgs{nullptr, 1, {1}}, true},
    /*  56 */ {48, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /*  57 */ {49, nullptr, nullptr, kNoArgs, true},
    /*  58 */ {49, "HIDMOCFPModuleCore", nullptr, kNoArgs, true},
    /*  59 */ {50, "TaxDiskCore", &TaxDiskCore::create, kNoArgs, true},
    /*  60 */ {52, "CCIDFPLoaderCore", &createAuxCore<CCIDFPLoaderCore>, kNoArgs, true},
    /*  61 */ {53, "HIDMOCFPModuleCore", nullptr, kNoArgs, true},
    /*  62 */ {54, "WBFMOSFPModulePureCore", &WBFMOSFPModulePureCore::create, kNoArgs, true},
    /*  63 */ {54, "WBFMOSFPModuleCore", &WBFMOSFPModuleCore::create, kNoArgs, true},
    /*  64 */ {55, "WBFMOHFPModuleCore", &WBFMOHFPModuleCore::create, CoreArgs{nullptr, 1, {1}}, true},
    /*  65 */ {56, "EWalletLoaderCore", &createAuxCore<EWalletLoaderCore>, kNoArgs, true},
    /*  66 */ {57, "HIDMOCFPModuleCore", nullptr, kNoArgs, true},
    /*  67 */ {58, "WBFMOHFPModuleCore", &WBFMOHFPModuleCore::create, CoreArgs{nullptr, 1, {1}}, true},
    /*  68 */ {59, "EWalletLoaderCore", &createAuxCore<EWalletLoaderCore>, kNoArgs, true},
    /*  69 */ {60, "BluetoothPrinterCore", &createAuxCore<BluetoothPrinterCore>, kNoArgs, true},
    /*  70 */ {45, "HIDLegacyKeyCore", nullptr, kNoArgs, true},
    /*  71 */ {61, "HIDMOCFPModuleCore", nullptr, kNoArgs, true},
    /*  72 */ {62, "EWalletLoaderCore", &createAuxCore<EWalletLoaderCore>, kNoArgs, true},
    /*  73 */ {63, nullptr, nullptr, kNoArgs, true},
    /*  74 */ {64, "WBFMOSFPModuleCore", &WBFMOSFPModuleCore::create, kNoArgs, true},
    /*  75 */ {65, "WBFMOSFPModuleCore", &WBFMOSFPModuleCore::create, kNoArgs, true},
    /*  76 */ {65, "WBFMOSFPModulePureCore", &WBFMOSFPModulePureCore::create, kNoArgs, false},
    /*  77 */ {66, "WBFMOSFPModuleCore", &WBFMOSFPModuleCore::create, kNoArgs, true},
    /*  78 */ {66, "WBFMOSFPModulePureCore", &WBFMOSFPModulePureCore::create, kNoArgs, false},
    /*  79 */ {67, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /*  80 */ {68, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /*  81 */ {68, "WBFMOH160FPModuleCore", &WBFMOH160FPModuleCore::create, kNoArgs, true},
    /*  82 */ {69, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /*  83 */ {69, "WBFMOHFPModuleCore", &WBFMOHFPModuleCore::create, CoreArgs{nullptr, 1, {1}}, true},
    /*  84 */ {66, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /*  85 */ {70, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /*  86 */ {70, "WBFMOH160FPModuleCore", &WBFMOH160FPModuleCore::create, kNoArgs, true},
    /*  87 */ {71, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /*  88 */ {71, "WBFMOH160FPModuleCore", &WBFMOH160FPModuleCore::create, kNoArgs, true},
    /*  89 */ {72, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /*  90 */ {72, "WBFMOHFPModuleCore", &WBFMOHFPModuleCore::create, CoreArgs{nullptr, 1, {1}}, true},
    /*  91 */ {20, "SerialMOSFPModuleCore", &createAuxCore<SerialMOSFPModuleCore>, kNoArgs, true},
    /*  92 */ {73, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /*  93 */ {73, "WBFMOH160FPModuleCore", &WBFMOH160FPModuleCore::create, kNoArgs, true},
    /*  94 */ {73, "WBFMOH160FPModulePureCore", &WBFMOH160FPModulePureCore::create, kNoArgs, true},
    /*  95 */ {67, "WBFMOH160FPModuleCore", &WBFMOH160FPModuleCore::create, kNoArgs, true},
    /*  96 */ {67, "WBFMOH160FPModulePureCore", &WBFMOH160FPModulePureCore::create, kNoArgs, true},
    /*  97 */ {71, "WBFMOSFPModuleCore", &WBFMOSFPModuleCore::create, kNoArgs, true},
    /*  98 */ {74, "WBFMOSFPModulePureCore", &WBFMOSFPModulePureCore::create, kNoArgs, true},
    /*  99 */ {74, "WBFMOSFPModuleCore", &WBFMOSFPModuleCore::create, kNoArgs, true},
    /* 100 */ {75, "WBFMOSFPModulePureCore", &WBFMOSFPModulePureCore::create, kNoArgs, true},
    /* 101 */ {75, "WBFMOSFPModuleCore", &WBFMOSFPModuleCore::create, kNoArgs, true},
    /* 102 */ {20, "SerialBIOSFPModuleCore", &createAuxCore<SerialBIOSFPModuleCore>, kNoArgs, true},
    /* 103 */ {76, "WBFFPLoaderCore", &WBFFPLoaderCore::create, kNoArgs, true},
    /* 104 */ {77, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /* 105 */ {77, "WBFMOHFPModuleCore", &WBFMOHFPModuleCore::create, CoreArgs{nullptr, 1, {1}}, true},
    /* 106 */ {78, "WBFMOH96FPModuleCore", &WBFMOH96FPModuleCore::create, CoreArgs{nullptr, 1, {0}}, true},
    /* 107 */ {70, "WBFMOH160FPModulePureCore", &WBFMOH160FPModulePureCore::create, kNoArgs, true},
    /* 108 */ {77, "WBFMOHFPModulePureCore", &WBFMOHFPModulePureCore::create, kNoArgs, true},
    /* 109 */ {79, "WBFMOH96FPModuleCore", &WBFMOH96FPModuleCore::create, CoreArgs{nullptr, 1, {0}}, true},
    /* 110 */ {79, "WBFMOH96FPModulePureCore", &WBFMOH96FPModulePureCore::create, CoreArgs{nullptr, 1, {0}}, true},
    /* 111 */ {80, "HIDMOCFPModuleCore", nullptr, kNoArgs, true},
    /* 112 */ {81, "HIDMOCFPModuleCore", nullptr, kNoArgs, true},
    /* 113 */ {82, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /* 114 */ {82, "WBFMOH96FPModuleCore", &WBFMOH96FPModuleCore::create, CoreArgs{nullptr, 1, {0}}, true},
    /* 115 */ {82, "WBFMOH96FPModulePureCore", &WBFMOH96FPModulePureCore::create, CoreArgs{nullptr, 1, {0}}, true},
    /* 116 */ {83, "EWalletLoaderCore", &createAuxCore<EWalletLoaderCore>, kNoArgs, true},
    /* 117 */ {84, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /* 118 */ {84, "WBFMOH160FPModuleCore", &WBFMOH160FPModuleCore::create, kNoArgs, true},
    /* 119 */ {84, "WBFMOH160FPModulePureCore", &WBFMOH160FPModulePureCore::create, kNoArgs, true},
    /* 120 */ {85, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /* 121 */ {85, "WBFMOH160FPModuleCore", &WBFMOH160FPModuleCore::create, kNoArgs, true},
    /* 122 */ {85, "WBFMOH160FPModulePureCore", &WBFMOH160FPModulePureCore::create, kNoArgs, true},
    /* 123 */ {64, "WBFMOH160FPModuleCore", &WBFMOH160FPModuleCore::create, kNoArgs, true},
    /* 124 */ {86, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /* 125 */ {86, "WBFMOH160FPModuleCore", &WBFMOH160FPModuleCore::create, kNoArgs, true},
    /* 126 */ {86, "WBFMOH160FPModulePureCore", &WBFMOH160FPModulePureCore::create, kNoArgs, true},
    /* 127 */ {87, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /* 128 */ {87, "WBFMOCFPModulePureCore", &WBFMOCFPModulePureCore::create, kNoArgs, true},
    /* 129 */ {88, "WBFMOHFPModuleCore", &WBFMOHFPModuleCore::create, CoreArgs{nullptr, 1, {1}}, true},
    /* 130 */ {88, "WBFMOHFPModulePureCore", &WBFMOHFPModulePureCore::create, kNoArgs, true},
    /* 131 */ {81, "HIDFPModulePureCore", nullptr, kNoArgs, true},
    /* 132 */ {89, "WBFKVRNMOCFPModuleCore", &WBFKVRNMOCFPModuleCore::create, kNoArgs, true},
    /* 133 */ {89, "WBFKVRNMOH160FPModuleCore", &WBFKVRNMOH160FPModuleCore::create, kNoArgs, true},
    /* 134 */ {89, "WBFKVRNMOH160FPModulePureCore", &WBFKVRNMOH160FPModulePureCore::create, kNoArgs, true},
    /* 135 */ {90, "EWalletLoaderCore", &createAuxCore<EWalletLoaderCore>, kNoArgs, true},
    /* 136 */ {91, "HIDKVRNMOCFPModuleCore", nullptr, kNoArgs, true},
    /* 137 */ {64, "WBFMOH160FPModulePureCore", &WBFMOH160FPModulePureCore::create, kNoArgs, true},
    /* 138 */ {92, "WBFMOHFPModuleCore", &WBFMOHFPModuleCore::create, CoreArgs{nullptr, 1, {1}}, true},
    /* 139 */ {92, "WBFMOHFPModulePureCore", &WBFMOHFPModulePureCore::create, kNoArgs, true},
    /* 140 */ {21, "SKFMOSKeyCore", &SKFMOSKeyCore::create, kNoArgs, true},
    /* 141 */ {93, "USBMockSPICore", &USBMockSPICore::create, kNoArgs, true},
    /* 142 */ {20, "SerialSimpleFPModuleCore", &createAuxCore<SerialSimpleFPModuleCore>, kNoArgs, true},
    /* 143 */ {94, "WBFMOHG3FPModulePureCore", &WBFMOHG3FPModulePureCore::create, CoreArgs{"ET528", 12, {29, 20, 120, 25, 0, 0, 120, 25, 0, 0, 0, 0}}, true},
    /* 144 */ {20, "SerialMOH80FPModuleCore", &SerialMOH80FPModuleCore::create, CoreArgs{nullptr, 1, {0}}, true},
    /* 145 */ {96, "EWalletLoaderCore", &createAuxCore<EWalletLoaderCore>, kNoArgs, true},
    /* 146 */ {97, "WBFMOHG3FPModuleCore", &WBFMOHG3FPModuleCore::create, CoreArgs{"ET520", 12, {19, 16, 64, 80, 0, 0, 57, 46, 1, 1, 0, 0}}, true},
    /* 147 */ {97, "WBFMOHG3FPModulePureCore", &WBFMOHG3FPModulePureCore::create, CoreArgs{"ET520", 12, {19, 16, 64, 80, 0, 0, 57, 46, 1, 1, 0, 0}}, true},
    /* 148 */ {98, "WBFMOCFPModulePureCore", &WBFMOCFPModulePureCore::create, kNoArgs, true},
    /* 149 */ {98, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /* 150 */ {99, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /* 151 */ {99, "WBFMOCFPModulePureCore", &WBFMOCFPModulePureCore::create, kNoArgs, true},
    /* 152 */ {100, "WBFMOHG3FPModuleCore", &WBFMOHG3FPModuleCore::create, CoreArgs{"ET520", 12, {19, 16, 64, 80, 0, 0, 57, 46, 1, 1, 0, 0}}, true},
    /* 153 */ {100, "WBFMOHG3FPModulePureCore", &WBFMOHG3FPModulePureCore::create, CoreArgs{"ET520", 12, {19, 16, 64, 80, 0, 0, 57, 46, 1, 1, 0, 0}}, true},
    /* 154 */ {101, "WBFMOHG3FPModuleCore", &WBFMOHG3FPModuleCore::create, CoreArgs{"ET520", 12, {19, 16, 64, 80, 0, 0, 57, 46, 1, 1, 0, 0}}, true},
    /* 155 */ {101, "WBFMOHG3FPModulePureCore", &WBFMOHG3FPModulePureCore::create, CoreArgs{"ET520", 12, {19, 16, 64, 80, 0, 0, 57, 46, 1, 1, 0, 0}}, true},
    /* 156 */ {20, "SerialMOHG3FPModulePureCore", &SerialMOHG3FPModulePureCore::create, CoreArgs{"ET528", 11, {29, 20, 120, 25, 0, 0, 120, 25, 0, 0, 0}}, true},
    /* 157 */ {20, "SerialMOHG3FPModuleCore", &SerialMOHG3FPModuleCore::create, CoreArgs{"ET528", 11, {29, 20, 120, 25, 0, 0, 120, 25, 0, 0, 0}}, true},
    /* 158 */ {94, "WBFMOHG3FPModuleCore", &WBFMOHG3FPModuleCore::create, CoreArgs{"ET528", 12, {29, 20, 120, 25, 0, 0, 120, 25, 0, 0, 0, 0}}, true},
    /* 159 */ {20, "SerialLockFPModuleCore", &createAuxCore<SerialLockFPModuleCore>, kNoArgs, true},
    /* 160 */ {95, "USBEgisBootLoaderCore", &USBEgisBootLoaderCore::create, kNoArgs, true},
    /* 161 */ {66, "WBFMOH160FPModuleCore", &WBFMOH160FPModuleCore::create, kNoArgs, true},
    /* 162 */ {87, "WBFMOSFPModuleCore", &WBFMOSFPModuleCore::create, kNoArgs, true},
    /* 163 */ {103, "EWalletLoaderCore", &createAuxCore<EWalletLoaderCore>, kNoArgs, true},
    /* 164 */ {104, "WBFMOHFPModulePureCore", &WBFMOHFPModulePureCore::create, kNoArgs, true},
    /* 165 */ {104, "WBFKVRNMOCFPModuleCore", &WBFKVRNMOCFPModuleCore::create, kNoArgs, true},
    /* 166 */ {104, "WBFMOHFPModuleCore", &WBFMOHFPModuleCore::create, CoreArgs{nullptr, 1, {1}}, true},
    /* 167 */ {101, "WBFMOHG3FPModuleCore", &WBFMOHG3FPModuleCore::create, CoreArgs{"ET520", 12, {19, 6, 64, 80, 0, 0, 57, 46, 1, 1, 0, 0}}, true},
    /* 168 */ {101, "WBFMOHG3FPModulePureCore", &WBFMOHG3FPModulePureCore::create, CoreArgs{"ET520", 12, {19, 6, 64, 80, 0, 0, 57, 46, 1, 1, 0, 0}}, true},
    /* 169 */ {105, "SKFUKeyCore", &SKFUKeyCore::create, kNoArgs, true},
    /* 170 */ {105, "WBFMOH160FPModulePureCore", &WBFMOH160FPModulePureCore::create, kNoArgs, true},
    /* 171 */ {105, "WBFMOH160FPModuleCore", &WBFMOH160FPModuleCore::create, kNoArgs, true},
    /* 172 */ {106, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, CoreArgs{nullptr, 2, {10, 0}}, true},
    /* 173 */ {106, "WBFMOHG3FPModuleCore", &WBFMOHG3FPModuleCore::create, CoreArgs{"ET520", 12, {19, 12, 64, 80, 0, 0, 57, 46, 1, 1, 0, 15}}, true},
    /* 174 */ {106, "WBFMOHG3FPModulePureCore", &WBFMOHG3FPModulePureCore::create, CoreArgs{"ET520", 12, {19, 12, 64, 80, 0, 0, 57, 46, 1, 1, 0, 15}}, true},
    /* 175 */ {107, "Safe2DiskCore", &Safe2DiskCore::create, kNoArgs, true},
    /* 176 */ {105, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /* 177 */ {108, "FPDiskAlcorCore", &FPDiskAlcorCore::create, CoreArgs{nullptr, 1, {0}}, true},
    /* 178 */ {109, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, CoreArgs{nullptr, 2, {0, 1}}, true},
    /* 179 */ {109, "WBFMOHG3FPModuleCore", &WBFMOHG3FPModuleCore::create, CoreArgs{"ET520", 12, {19, 16, 64, 80, 0, 0, 57, 46, 1, 1, 0, 0}}, true},
    /* 180 */ {109, "WBFMOHG3FPModulePureCore", &WBFMOHG3FPModulePureCore::create, CoreArgs{"ET520", 12, {19, 16, 64, 80, 0, 0, 57, 46, 1, 1, 0, 0}}, true},
    /* 181 */ {110, "WBFMOHG3FPModuleCore", &WBFMOHG3FPModuleCore::create, CoreArgs{"ET520", 12, {19, 12, 96, 112, 86, 107, 57, 46, 1, 1, 1, 0}}, true},
    /* 182 */ {110, "WBFMOH96FPModulePureCore", &WBFMOH96FPModulePureCore::create, CoreArgs{nullptr, 1, {0}}, true},
    /* 183 */ {111, "HIDLockFPModuleCore", nullptr, kNoArgs, true},
    /* 184 */ {112, "HIDLockFPLoaderCore", nullptr, kNoArgs, true},
    /* 185 */ {106, "WBFFPLoader2Core", &WBFFPLoader2Core::create, CoreArgs{nullptr, 1, {1}}, true},
    /* 186 */ {113, "WBFMOH96FPModuleCore", &WBFMOH96FPModuleCore::create, CoreArgs{nullptr, 1, {32}}, true},
    /* 187 */ {113, "WBFMOH96FPModulePureCore", &WBFMOH96FPModulePureCore::create, CoreArgs{nullptr, 1, {32}}, true},
    /* 188 */ {114, "Corvane6802Core", &Corvane6802Core::create, kNoArgs, true},
    /* 189 */ {113, "WBFFPLoader2Core", &WBFFPLoader2Core::create, CoreArgs{nullptr, 1, {1}}, true},
    /* 190 */ {115, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /* 191 */ {115, "WBFMOH160FPModuleCore", &WBFMOH160FPModuleCore::create, kNoArgs, true},
    /* 192 */ {115, "WBFMOH160FPModulePureCore", &WBFMOH160FPModulePureCore::create, kNoArgs, true},
    /* 193 */ {115, "SKFUartUKeyCore", &SKFUartUKeyCore::create, kNoArgs, true},
    /* 194 */ {106, "WBFMOCDataFPModuleCore", &WBFMOCDataFPModuleCore::create, CoreArgs{nullptr, 4, {10, 0, 0, 0}}, true},
    /* 195 */ {20, "SKFSerialCore", &SKFSerialCore::create, kNoArgs, true},
    /* 196 */ {113, "SKFUKeyCore", &SKFUKeyCore::create, kNoArgs, true},
    /* 197 */ {116, "WBFMOH96FPModuleCore", &WBFMOH96FPModuleCore::create, CoreArgs{nullptr, 1, {10}}, true},
    /* 198 */ {116, "WBFMOCDataFPModuleCore", &WBFMOCDataFPModuleCore::create, CoreArgs{nullptr, 4, {10, 0, 0, 0}}, true},
    /* 199 */ {116, "WBFMOH96FPModulePureCore", &WBFMOH96FPModulePureCore::create, CoreArgs{nullptr, 1, {10}}, true},
    /* 200 */ {116, "WBFFPLoader2Core", &WBFFPLoader2Core::create, CoreArgs{nullptr, 1, {1}}, true},
    /* 201 */ {117, "WBFMOH160FPModuleCore", &WBFMOH160FPModuleCore::create, kNoArgs, true},
    /* 202 */ {117, "WBFMOCDataFPModuleCore", &WBFMOCDataFPModuleCore::create, CoreArgs{nullptr, 4, {10, 0, 0, 0}}, true},
    /* 203 */ {117, "WBFMOH160FPModulePureCore", &WBFMOH160FPModulePureCore::create, kNoArgs, true},
    /* 204 */ {117, "WBFFPLoader2Core", &WBFFPLoader2Core::create, CoreArgs{nullptr, 1, {1}}, true},
    /* 205 */ {116, "WBFMOCSecureFPModuleCore", &WBFMOCSecureFPModuleCore::create, CoreArgs{nullptr, 2, {10, 0}}, true},
    /* 206 */ {117, "WBFMOCSecureFPModuleCore", &WBFMOCSecureFPModuleCore::create, CoreArgs{nullptr, 2, {10, 0}}, true},
    /* 207 */ {118, "USBDownloadToolCore", &USBDownloadToolCore::create, kNoArgs, true},
    /* 208 */ {54, "WBFMOH160FPModuleCore", &WBFMOH160FPModuleCore::create, kNoArgs, true},
    /* 209 */ {106, "WBFMOCDataAdvFPModuleCore", &WBFMOCDataAdvFPModuleCore::create, CoreArgs{nullptr, 1, {10}}, true},
    /* 210 */ {119, "SKFSPIKeyCore", &SKFSPIKeyCore::create, kNoArgs, true},
    /* 211 */ {20, "SerialMOCDataAdvFPModuleCore", &createAuxCore<SerialMOCDataAdvFPModuleCore>, kNoArgs, true},
    /* 212 */ {20, "SerialLock2FPModuleCore", &createAuxCore<SerialLock2FPModuleCore>, kNoArgs, true},
    /* 213 */ {20, "SerialFPLock2LoaderCore", &createAuxCore<SerialFPLock2LoaderCore>, kNoArgs, true},
    /* 214 */ {20, "SerialMOCAdvFPModuleCore", &SerialMOCAdvFPModuleCore::create, CoreArgs{nullptr, 1, {0}}, true},
    /* 215 */ {115, "WBFMOCAdvFPModuleCore", &WBFMOCAdvFPModuleCore::create, kNoArgs, true},
    /* 216 */ {20, "SerialMOCAdvFPModuleCore", &SerialMOCAdvFPModuleCore::create, CoreArgs{nullptr, 1, {1}}, true},
    /* 217 */ {105, "SKFAdvUKeyCore", &SKFAdvUKeyCore::create, kNoArgs, true},
    /* 218 */ {115, "SKFAdvUartUKeyCore", &SKFAdvUartUKeyCore::create, kNoArgs, true},
    /* 219 */ {20, "SKFAdvSerialCore", &SKFAdvSerialCore::create, kNoArgs, true},
    /* 220 */ {113, "SKFAdvUKeyCore", &SKFAdvUKeyCore::create, kNoArgs, true},
    /* 221 */ {120, "USBLumaNBCore", &USBLumaNBCore::create, kNoArgs, true},
    /* 222 */ {121, "USBLockModuleCore", &USBLockModuleCore::create, kNoArgs, true},
    /* 223 */ {113, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /* 224 */ {91, "HIDFidoCore", nullptr, kNoArgs, true},
    /* 225 */ {106, "WBFMOCDataFPModuleCore", &WBFMOCDataFPModuleCore::create, CoreArgs{nullptr, 4, {10, 0, 1, 0}}, true},
    /* 226 */ {106, "WBFMOCSecureFPModuleCore", &WBFMOCSecureFPModuleCore::create, CoreArgs{nullptr, 2, {10, 0}}, true},
    /* 227 */ {20, "SerialFP2LoaderCore", &createAuxCore<SerialFP2LoaderCore>, kNoArgs, true},
    /* 228 */ {0, nullptr, nullptr, kNoArgs, false},
    /* 229 */ {123, "MassCommonCore", nullptr, kNoArgs, true},
    /* 230 */ {124, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, kNoArgs, true},
    /* 231 */ {125, "HIDLockCommonLoaderCore", nullptr, kNoArgs, true},
    /* 232 */ {106, "WBFMOCDataFPModuleCore", &WBFMOCDataFPModuleCore::create, CoreArgs{nullptr, 4, {10, 0, 0, 1}}, true},
    /* 233 */ {20, "Serial6801LoaderCore", &createAuxCore<Serial6801LoaderCore>, kNoArgs, true},
    /* 234 */ {116, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, CoreArgs{nullptr, 2, {10, 0}}, false},
    /* 235 */ {117, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, CoreArgs{nullptr, 2, {10, 0}}, false},
    /* 236 */ {126, "WBFMOH96FPModuleCore", &WBFMOH96FPModuleCore::create, CoreArgs{nullptr, 1, {10}}, true},
    /* 237 */ {126, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, CoreArgs{nullptr, 2, {10, 0}}, true},
    /* 238 */ {126, "WBFMOH96FPModulePureCore", &WBFMOH96FPModulePureCore::create, CoreArgs{nullptr, 1, {10}}, true},
    /* 239 */ {126, "WBFFPLoader2Core", &WBFFPLoader2Core::create, CoreArgs{nullptr, 1, {1}}, false},
    /* 240 */ {127, "WBFMOHG3FPModuleCore", &WBFMOHG3FPModuleCore::create, CoreArgs{"ET520", 12, {19, 12, 64, 80, 0, 0, 57, 46, 1, 1, 0, 15}}, true},
    /* 241 */ {127, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, CoreArgs{nullptr, 2, {10, 0}}, true},
    /* 242 */ {127, "WBFMOHG3FPModulePureCore", &WBFMOHG3FPModulePureCore::create, CoreArgs{"ET520", 12, {19, 12, 64, 80, 0, 0, 57, 46, 1, 1, 0, 15}}, true},
    /* 243 */ {127, "WBFFPLoader2Core", &WBFFPLoader2Core::create, CoreArgs{nullptr, 1, {1}}, false},
    /* 244 */ {128, "WBFMOH160FPModuleCore", &WBFMOH160FPModuleCore::create, kNoArgs, true},
    /* 245 */ {128, "WBFMOCFPModuleCore", &WBFMOCFPModuleCore::create, CoreArgs{nullptr, 2, {10, 0}}, true},
    /* 246 */ {128, "WBFMOH160FPModulePureCore", &WBFMOH160FPModulePureCore::create, kNoArgs, true},
    /* 247 */ {128, "WBFFPLoader2Core", &WBFFPLoader2Core::create, CoreArgs{nullptr, 1, {1}}, false},
    /* 248 */ {129, "DiskBV206Core", &DiskBV206Core::create, kNoArgs, true},
    /* 249 */ {130, "SKFCommMassExCore", &SKFCommMassExCore::create, kNoArgs, true},
    /* 250 */ {131, "CommMassExMOCCore", &CommMassExMOCCore::create, kNoArgs, true},
    /* 251 */ {132, "DiskBV206MOCCore", &DiskBV206MOCCore::create, kNoArgs, true},
    /* 252 */ {133, "WBFKVRNBV212MOCFPModuleCore", &WBFKVRNBV212MOCFPModuleCore::create, kNoArgs, true},
    /* 253 */ {134, "SKFCommMassExCore", &SKFCommMassExCore::create, kNoArgs, true},
    /* 254 */ {135, "SKFUKeyCore", &SKFUKeyCore::create, kNoArgs, true},
    /* 255 */ {136, "SKFUKeyCore", &SKFUKeyCore::create, kNoArgs, true},
};
// clang-format on

// Device types whose COS types are enumerated in an order of their own; every
// other device type lists its COS types in ascending order.
struct DevTypeOrder {
    // Device type whose list below replaces the ascending table scan.
    _DEV_DEVTYPE devType;
    // How many entries of cosTypes are used, for example 22 for device type 20; a caller's list
    // must have room for that many.
    size_t count;
    // COS types in the order they are handed out; an initializer longer than
    // kMaxCOSTypesPerDevType does not compile.
    _COSAPI_COSTYPE cosTypes[COSFactory::kMaxCOSTypesPerDevType];
};

// Each entry holds the same COS types the ascending scan would find for its device type, in
// another order. For device type 20 the rows ascend 18, 20, 32, but the list hands out 20 before
// 18. For device type 35 the rows 36, 37, 45 come out as 36, 45, 37. For 116 and 117, the
// non-enumerated rows 234 and 235 are left out, as the scan would also leave them out.
const DevTypeOrder kOwnOrders[] = {
    {20, 22, {20, 18, 32, 34, 47, 52, 91, 102, 142, 144, 156, 157, 159, 195, 211, 212, 213, 214, 216, 219, 227, 233}},
    {35, 3, {36, 45, 37}},
    {54, 3, {63, 62, 208}},
    {74, 2, {99, 98}},
    {75, 2, {101, 100}},
    {98, 2, {149, 148}},
    {116, 5, {198, 197, 199, 200, 205}},
    {117, 5, {202, 201, 203, 204, 206}},
};

// Asks one getter and takes over what it built, also on failure.
template <class API>
uint32_t take(CommonCore &core, uint32_t (CommonCore::*getter)(API **), std::unique_ptr<API> &holder) {
    // Starts null, so a getter that fails without writing leaves holder empty.
    API *built = nullptr;
    // Calls the given CommonCore member on this core, for example &CommonCore::getFPAPI.
    const uint32_t rc = (core.*getter)(&built);
    // Taken before the code is looked at, so an object built by a getter that then failed is still
    // freed when holder is destroyed.
    holder.reset(built);
    return rc;
}

}  // namespace

// Out-of-range types give null. The four device-type-0 rows still give a row, so callers test
// devType or make themselves.
const COSTypeRow *COSFactory::row(_COSAPI_COSTYPE cosType) {
    return cosType < COSAPI_COSTYPE_COUNT ? &kCOSTypes[cosType] : nullptr;
}

uint32_t COSFactory::getCommonCore(_COSAPI_COSTYPE cosType, CommonCore **out) {
    // out is written only by a successful make; every failure path here leaves it as it was.
    if (!out) return COSAPI_ARGUMENTBAD;
    const COSTypeRow *r = row(cosType);
    // Example: COS type 3 has device type 7 but no maker, so it answers COSAPI_NOT_SUPPORTED here,
    // though cosTypesFromDevType(7) lists it. A type past the table, or one of the device-type-0
    // rows, also lands here.
    if (!r || !r->make) return COSAPI_NOT_SUPPORTED;
    return cosapi::cosapiGuard([&] {
        *out = r->make(cosType, r->args);
        return COSAPI_OK;
    });
}

uint32_t COSFactory::assembleCOSInstance(CommonCore &core, COSInstance **out) {
    // *out is nulled before any step, so every failure after this point leaves null.
    if (!out) return COSAPI_ARGUMENTBAD;
    *out = nullptr;
    return cosapi::cosapiGuard([&] {
        // Each API object stays in its own unique_ptr until it is moved into COSInstance, so any
        // early return frees whatever was built.
        std::unique_ptr<BaseAPIEx> transport;
        std::unique_ptr<EWalletAPI> ewallet;
        std::unique_ptr<FPAPI> fp;
        std::unique_ptr<AuthAPI> auth;
        std::unique_ptr<DevAPI> dev;
        std::unique_ptr<SKFAPI> skf;
        std::unique_ptr<DiskAPI> disk;
        std::unique_ptr<TestAPI> test;
        std::unique_ptr<ReaderAPI> reader;
        std::unique_ptr<QELMAPI> qelm;
        std::unique_ptr<TaxAPI> tax;
        std::unique_ptr<PrinterAPI> printer;
        std::unique_ptr<KVRNAPI> kvrn;
        std::unique_ptr<SPIAPI> spi;

        BaseAPIEx *built = nullptr;
        // The transport is taken into its holder before rc is checked, for the same reason as in
        // take.
        uint32_t rc = core.getBaseAPI(&built);
        transport.reset(built);
        // Each step runs only while the ones before it succeeded; on a failure
        // the transport goes first, then whatever API objects were built.
        if (rc == COSAPI_OK) rc = take(core, &CommonCore::getEWalletAPI, ewallet);
        // Example: if getFPAPI fails, only transport and ewallet hold objects, and none of the
        // later getters is called.
        if (rc == COSAPI_OK) rc = take(core, &CommonCore::getFPAPI, fp);
        if (rc == COSAPI_OK) rc = take(core, &CommonCore::getAuthAPI, auth);
        if (rc == COSAPI_OK) rc = take(core, &CommonCore::getDevAPI, dev);
        if (rc == COSAPI_OK) rc = take(core, &CommonCore::getSKFAPI, skf);
        if (rc == COSAPI_OK) rc = take(core, &CommonCore::getDiskAPI, disk);
        if (rc == COSAPI_OK) rc = take(core, &CommonCore::getTestAPI, test);
        if (rc == COSAPI_OK) rc = take(core, &CommonCore::getReaderAPI, reader);
        if (rc == COSAPI_OK) rc = take(core, &CommonCore::getQELMAPI, qelm);
        if (rc == COSAPI_OK) rc = take(core, &CommonCore::getTaxAPI, tax);
        if (rc == COSAPI_OK) rc = take(core, &CommonCore::getPrinterAPI, printer);
        if (rc == COSAPI_OK) rc = take(core, &CommonCore::getKVRNAPI, kvrn);
        // The COSInstance constructor takes dev second, before ewallet, unlike the fetch order
        // here; match arguments by type when adding an API.
        if (rc == COSAPI_OK) rc = take(core, &CommonCore::getSPIAPI, spi);
        // After the explicit transport reset, the remaining holders are freed as the lambda
        // returns, in reverse order of declaration: spi first, ewallet last.
        if (rc != COSAPI_OK) {
            transport.reset();
            return rc;
        }
        *out = new COSInstance(std::move(transport), std::move(dev), std::move(ewallet), std::move(fp),
                               std::move(auth), std::move(skf), std::move(disk), std::move(test), std::move(reader),
                               std::move(qelm), std::move(tax), std::move(printer), std::move(kvrn), std::move(spi));
        // Every holder has been moved into the instance, so nothing is freed here; the caller owns
        // *out and releases it with releaseCOSInstance.
        return COSAPI_OK;
    });
}

uint32_t COSFactory::getCOSInstance(void *, _COSAPI_COSTYPE cosType, COSInstance **out) {
    // out is nulled before the core is made, so a COSAPI_NOT_SUPPORTED from getCommonCore also
    // leaves null.
    if (!out) return COSAPI_ARGUMENTBAD;
    *out = nullptr;
    CommonCore *made = nullptr;
    const uint32_t rc = getCommonCore(cosType, &made);
    if (rc != COSAPI_OK) return rc;
    // The core is needed only while the instance is assembled, and it is deleted when this
    // function returns, on success and on failure.
    std::unique_ptr<CommonCore> core(made);
    return assembleCOSInstance(*core, out);
}

uint32_t COSFactory::releaseCOSInstance(COSInstance *instance) {
    // Deleting a null pointer is allowed in C++, so a null instance also answers COSAPI_OK.
    delete instance;
    return COSAPI_OK;
}

uint32_t COSFactory::cosTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE *list, size_t *count) {
    // count is required. list may be null to learn the count first; the caller can then call again
    // with a list of that size.
    if (!count) return COSAPI_ARGUMENTBAD;
    // An own-order entry wins over the table scan and is copied as listed, without reading the
    // enumerated flag.
    for (const DevTypeOrder &order : kOwnOrders) {
        if (order.devType != devType) continue;
        if (list) {
            for (size_t i = 0; i < order.count; ++i) list[i] = order.cosTypes[i];
        }
        *count = order.count;
        return COSAPI_OK;
    }
    // Ascending scan. Example: device type 65 has rows 75 and 76, but 76 is not enumerated, so
    // list gets {75} and count is 1.
    size_t found = 0;
    for (_COSAPI_COSTYPE cosType = 0; cosType < COSAPI_COSTYPE_COUNT; ++cosType) {
        const COSTypeRow &r = kCOSTypes[cosType];
        // Either of the first and last tests alone drops the four unknown rows, which have device
        // type 0 and are not enumerated.
        if (r.devType == 0 || r.devType != devType || !r.enumerated) continue;
        // No bound on list is checked here; when given, it must hold every match.
        if (list) list[found] = cosType;
        ++found;
    }
    // No match, for example device type 0 or one that no row carries, answers
    // COSAPI_DEV_TYPE_UNSUPPORT and leaves *count as it was.
    if (found == 0) return COSAPI_DEV_TYPE_UNSUPPORT;
    *count = found;
    return COSAPI_OK;
}

// Forward lookup: COS type 9 gives device type 21. Many COS types share a device type, so this is
// not one-to-one with cosTypesFromDevType.
uint32_t COSFactory::devTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE *out) {
    if (!out) return COSAPI_ARGUMENTBAD;
    const COSTypeRow *r = row(cosType);
    // Unlike getCommonCore, a row without a maker still answers its device type here, so COS type
    // 7 gives 11.
    if (!r || r->devType == 0) return COSAPI_DEV_TYPE_UNSUPPORT;
    *out = r->devType;
    return COSAPI_OK;
}
