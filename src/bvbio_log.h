// Logging convention of the driver's sources: tag "bvbio", level 4, the
// source file, function and line of the caller.
#pragma once

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"

#define BVBIO_LOG_TAG "bvbio"
#define BVBIO_LOG_LEVEL 4u

#define BVBIO_LOG(...) CommUtil_RecLog(BVBIO_LOG_TAG, BVBIO_LOG_LEVEL, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define BVBIO_DATA(title, data, length) \
    CommUtil_RecData(BVBIO_LOG_TAG, BVBIO_LOG_LEVEL, __FILE__, __func__, __LINE__, (title), (data), (length))
