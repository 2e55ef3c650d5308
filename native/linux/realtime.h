// The scheduling of the capture thread and of the threads that hand its blocks
// on, on Linux: RealtimeKit on the system bus (the address in
// DBUS_SYSTEM_BUS_ADDRESS when set), as a desktop's audio clients ask it, else a
// nice level set directly. The order and the values are the core's
// (scheduling.h).
#pragma once

#include <sys/types.h>

#include "scheduling.h"

namespace tonewick {

// Raises the calling thread as far as the system allows; a refusal leaves it as
// it was. Nothing to undo: the scheduling ends with the thread.
scheduling raiseCaptureThread() noexcept;

// The threads that hand each block on after the capture thread: the window's
// (noted by itself at start) and the page's (the web process's main thread, as
// the page port learns it). Any thread. A later page's thread takes the place of
// an earlier one's.
void noteHandOffThread(pid_t process, pid_t thread) noexcept;
// The page's thread, as the web process names it: noted only when thread is a
// thread of process and process a child of this program (as WebKit's web
// processes are), with its start time; false when it is not. Any thread.
bool notePageThread(pid_t process, pid_t thread) noexcept;
// The web process has ended: its thread is not raised, even when its number
// comes back as another process's. Any thread.
void forgetPageThread() noexcept;
// Raises each noted thread not raised before (raiseHandOffThread). The page's
// is checked again first, as notePageThread checked it, and with the same start
// time: a number reused since is never raised. Capture thread, before its
// stream: the requests wait on the service.
void raiseHandOffThreads() noexcept;

}  // namespace tonewick
