// The chunked sensor image (image mode 3) of the match-on-chip modules that
// deliver a large image in pieces: the Tarsk module and the serial
// match-on-chip modules. One read:
//
//   0x46                 the capture starts (only its status counts)
//   0x47 [00 00]         polled again while the module waits for a finger
//                        (DEV_WAITING, DEV_FP_WAIT_FINGEROFF, DEV_FP_NO_FINGER,
//                        DEV_FP_NOT_FULL_FINGER); at status 0 the first answer
//                        byte is the chunk count n (an empty answer:
//                        COSAPI_IN_DATA_INVALID)
//   0x47 [01 i]          chunk i of n, at most kChunkBytes each (a longer one:
//                        COSAPI_IN_DATA_INVALID)
//   the owner's abortFP  always, whatever came of the read, on the same
//                        handle and context copy; its result is not used
//
// The read goes out on a copy of the caller's context. The image is handed
// over as the sensor images are: a null buffer gets the length, a short one
// COSAPI_BUFFER_TOO_SMALL.
//
// The poll is bounded by the image poll time-out and limit
// (TarskModuleSettings.h, shared by every module with this read; either ends
// it with COSAPI_DEV_TIMEOUT), and stop() from another thread ends it at its
// next poll with COSAPI_DEV_OP_CANCEL: an owner's abortFP calls stopIfRunning
// instead of sending, so two threads never share the transport.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "COSAPI/transport/ModuleExchange.h"

class FPAPI;

class ChunkedSensorImage {
public:
    // Bytes one chunk holds at most.
    static constexpr size_t kChunkBytes = 3400;

    // `start` carries 0x46, `read` the polls and the chunks.
    uint32_t read(FPAPI &owner, ModuleExchange &link, void *handle, void *context, const ModuleCall &start,
                  const ModuleCall &read, unsigned char *buffer, size_t *length);
    // Asks a running read to stop; false when none runs.
    bool stopIfRunning();

private:
    uint32_t readChunks(ModuleExchange &link, void *handle, void *context, const ModuleCall &read,
                        unsigned char *buffer, size_t *length);

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
};
