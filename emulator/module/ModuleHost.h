// What a command handler may ask of the module it runs in, whichever link the
// module is on (USB: FingerModule; a serial line: SerialModule), so that one
// command table and one module state serve every link.
#pragma once

#include "emulator/module/ModuleTypes.h"

namespace bvemu {

class ModuleHost {
public:
    virtual const ModuleConfig &config() const = 0;
    // The module restarts in `mode`: on USB it leaves the bus and comes back at
    // a new address; on a serial line its next requests meet the new mode.
    virtual void reenumerateAs(ModuleMode mode) = 0;

protected:
    ModuleHost() = default;
    ~ModuleHost() = default;
};

}  // namespace bvemu
