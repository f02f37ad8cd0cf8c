// The framework record's session pointer (dev_priv) is read on the framework's
// other threads (a stop, a notification text, a hot-plug report, a list read)
// while ops_open on the operation thread may replace the device it names.
// Those readers hold the session lock shared for as long as they use the
// device; ops_open holds it exclusively while it changes the pointer and
// releases the devices a reconnection replaced (DeviceManager::releaseRetired),
// so no reader ever meets a device that is gone.
#pragma once

#include <shared_mutex>

namespace bvbio {

std::shared_mutex &sessionLock();

}  // namespace bvbio
