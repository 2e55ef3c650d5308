// One running program per profile on Linux: a GtkApplication whose id is named
// for the profile folder (the core's applicationId), registered on the session
// bus; a later launch hands its link over as the action "link" and ends. GLib
// never sees the command line: the link is our own decision (forwardedText).
// Without a session bus the program runs as a lone instance. UI thread (the GTK
// main thread) only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace tonewick {

// UI thread: the registered application, from start-up to the end of main.
class singleInstance {
 public:
  // Called on the UI thread with each text a later launch handed over (not yet
  // judged: the receiver applies the launch-link rules).
  using arrivalHandler = void (*)(void* self, std::string_view text);

  singleInstance() = default;
  singleInstance(const singleInstance&) = delete;
  singleInstance& operator=(const singleInstance&) = delete;
  ~singleInstance();

  // Registers the application of profile (the default profile's folder gives
  // the desktop file's id). True when this process runs: it is the first, or no
  // bus could be reached (a lone program). False when another program of the
  // profile runs: text was handed to it, and this process is to end. Needs GTK
  // initialised.
  bool claim(std::string_view profile, std::string_view defaultProfile, std::string_view text,
             arrivalHandler arrived, void* self);

 private:
  static void linked(GSimpleAction*, GVariant* parameter, gpointer me);
  static void activated(GApplication*, gpointer me);

  GtkApplication* app_ = nullptr;
  arrivalHandler arrived_ = nullptr;
  void* self_ = nullptr;
};

}  // namespace tonewick
