// The application's firmware commands:
//   0xFD to the loader: the data must be one of the three to-loader guards; the
//        module answers, remembers the guard's version and comes back as its
//        USB loader (ModuleMode::Loader)
//   0xFE erase the firmware: the data must be the clear guard block; the module
//        answers and, its firmware gone, comes back as the sensor vendor's boot
//        loader (ModuleMode::BootLoader)
// Wrong guard data is answered with kDeviceCommandError and changes nothing.
#pragma once

#include "emulator/module/CommandDispatcher.h"

namespace bvemu {

void installFirmwareCommands(CommandDispatcher &dispatcher);

}  // namespace bvemu
