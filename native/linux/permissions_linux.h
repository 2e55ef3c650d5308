// Permissions for the service alone, on Linux: WebKit's permission requests,
// decided by the core (permissions.h). The application's requests for the
// microphone, the camera and notifications get a question in the user's
// language, asked once a run; everything else is refused without one. The
// media stream setting is on only for this, so that the application's
// getUserMedia works as it does on Windows. UI thread.
//
// WebKit does not say which frame a request comes from. Its own permissions
// policy refuses every cross-origin frame the application did not delegate to
// (an iframe without allow="microphone", say), and in a frame of another origin
// the web process extension makes the asking functions refuse before the
// frame's own scripts run, delegated or not; the main frame only ever holds the
// application or the program's own pages, so the origin decided on here is the
// main frame's.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "permissions.h"

namespace tonewick {

class permissionPrompts {
 public:
  // ask shows the question and gives true for Yes; languages: the shell's list,
  // read when a question is asked.
  using asker = bool (*)(void* context, std::string_view text);
  permissionPrompts(const std::vector<std::string>& languages, asker ask, void* context)
      : languages_(languages), ask_(ask), context_(context) {}
  permissionPrompts(const permissionPrompts&) = delete;
  permissionPrompts& operator=(const permissionPrompts&) = delete;
  ~permissionPrompts() { detach(); }

  // Turns the media stream setting on and takes view's permission requests.
  void attach(WebKitWebView* view);
  // The web view is gone: every request still waiting is refused.
  void detach();

 private:
  struct waiting {
    WebKitPermissionRequest* request;  // our reference until answered
    permissionQuestion question;
  };
  static gboolean requested(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static gboolean askLater(gpointer self);
  void answerWaiting();

  const std::vector<std::string>& languages_;
  asker ask_;
  void* context_;
  permissionAnswers answers_;
  std::deque<waiting> waiting_;
  guint idle_ = 0;
  bool asking_ = false;
};

}  // namespace tonewick
