// Raw pass-through of a caller's bytes over the module-command seam, shared by
// the device APIs of the modules and loaders.
//
// The bytes travel without channel key, with the caller's context unchanged
// (ModuleExchange::exchangeSets); the reply comes back unframed and its status
// is not mapped. A null reply buffer returns only the reply length; a buffer
// shorter than the reply answers COSAPI_BUFFER_TOO_SMALL and leaves the length
// unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/COSAPIType.h"

class ModuleExchange;
class CmdSet;

namespace cosapi {
namespace devmgmt {

enum class RawEncoding {
    ModulePacket,  // a complete module packet without its CRC ("CMDSET_SMODULEBIN")
    BinStream,     // bytes carried as the body of the transport's frame ("CMDSET_BINSTREAM")
};

// A missing transport, command or reply-length pointer answers
// COSAPI_BASEAPI_INVALID before anything is sent.
uint32_t rawModuleCommand(ModuleExchange *link, void *handle, void *context, RawEncoding encoding,
                          const unsigned char *command, size_t length, unsigned char *reply, size_t *replyLength);

// The pass-through of a set type: module packets (COSAPI_CMDSET_TYPE_SMODULE)
// and frame bodies (COSAPI_CMDSET_TYPE_BINSTREAM); any other type answers
// COSAPI_NOT_SUPPORTED. The argument checks are those of rawModuleCommand.
uint32_t rawModuleCommandOfType(ModuleExchange *link, void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                                const unsigned char *command, size_t length, unsigned char *reply,
                                size_t *replyLength);

// Hands the bytes held in a reply set to a caller by the rule above.
uint32_t deliverReply(const CmdSet &response, unsigned char *reply, size_t *replyLength);

}  // namespace devmgmt
}  // namespace cosapi
