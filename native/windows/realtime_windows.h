// The capture thread's scheduling on Windows: the multimedia class scheduler's
// "Pro Audio" task (the core's mmcssTaskName) for the thread's life, through avrt.dll
// loaded at run time (a system without it, or one that refuses, leaves the thread
// as it was). Capture thread only: the thread that made it destroys it.
#pragma once

#include <windows.h>

#include "scheduling.h"

namespace tonewick {

// The window's thread hands each block to the browser control: raised as the
// core says of such threads (raiseHandOffThread). Windows has no service to ask:
// the thread sets its own priority, a step above normal. The window's thread,
// at start.
scheduling raiseWindowThread() noexcept;

class mmcssThread final {
 public:
  // Joins the calling thread to the task; a refusal is no error.
  mmcssThread() noexcept;
  mmcssThread(const mmcssThread&) = delete;
  mmcssThread& operator=(const mmcssThread&) = delete;
  ~mmcssThread() { leave(); }

  // The scheduler took the thread.
  bool joined() const noexcept { return task_ != nullptr; }
  // Gives the thread back and unloads the library; true when the scheduler took
  // the thread back (false when it never had it). Once only: later calls give false.
  bool leave() noexcept;

 private:
  using revertFn = BOOL(WINAPI*)(HANDLE);
  HMODULE library_ = nullptr;
  revertFn revert_ = nullptr;
  HANDLE task_ = nullptr;
};

}  // namespace tonewick
