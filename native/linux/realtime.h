// The capture thread's scheduling on Linux: RealtimeKit on the system bus (the
// address in DBUS_SYSTEM_BUS_ADDRESS when set), as a desktop's audio clients ask
// it, else a nice level set by the thread itself. The order and the values are
// the core's (scheduling.h). Capture thread only.
#pragma once

#include "scheduling.h"

namespace tonewick {

// Raises the calling thread as far as the system allows; a refusal leaves it as
// it was. Nothing to undo: the scheduling ends with the thread.
scheduling raiseCaptureThread() noexcept;

}  // namespace tonewick
