#include "permissions_linux.h"

#include <cstdlib>

namespace tonewick {
namespace {

permission kindOf(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Screen capture is not one the application needs.
    if (webkit_user_media_permission_is_for_display_device(media)) return permission::other;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return permission::microphoneAndCamera;
    if (audio) return permission::microphone;
    if (video) return permission::camera;
    return permission::other;
  }
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return permission::notifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return permission::geolocation;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return permission::clipboardRead;
  return permission::other;
}

void decide(WebKitPermissionRequest* request, bool allowed) {
  if (allowed)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
}

}  // namespace

void permissionPrompts::attach(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
#if TONEWICK_TESTING
  // Test-only: WebKit's own stand-in camera and microphone, so that the suites
  // see the questions on a machine without either. Only a test build has it.
  if (const char* mock = std::getenv("TONEWICK_TEST_MOCK_CAPTURE"); mock != nullptr && *mock != 0)
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
#endif
  g_signal_connect(view, "permission-request", G_CALLBACK(requested), this);
}

void permissionPrompts::detach() {
  if (idle_ != 0) g_source_remove(idle_);
  idle_ = 0;
  while (!waiting_.empty()) {
    webkit_permission_request_deny(waiting_.front().request);
    g_object_unref(waiting_.front().request);
    waiting_.pop_front();
  }
}

gboolean permissionPrompts::requested(WebKitWebView* view, WebKitPermissionRequest* request,
                                      gpointer self) {
  auto* me = static_cast<permissionPrompts*>(self);
  const char* address = webkit_web_view_get_uri(view);
  const permission kind = kindOf(request);
  if (permissionFor(address != nullptr ? address : "", kind) == permissionRule::deny) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  const permissionQuestion question = questionFor(kind);
  if (const auto answer = me->answers_.answered(question)) {
    decide(request, *answer);
    return TRUE;
  }
  // Asked from the main loop, not from inside WebKit's signal.
  me->waiting_.push_back({WEBKIT_PERMISSION_REQUEST(g_object_ref(request)), question});
  if (me->idle_ == 0 && !me->asking_) me->idle_ = g_idle_add(askLater, me);
  return TRUE;
}

gboolean permissionPrompts::askLater(gpointer self) {
  auto* me = static_cast<permissionPrompts*>(self);
  me->idle_ = 0;
  me->answerWaiting();
  return G_SOURCE_REMOVE;
}

// One question at a time: requests that come while a question is open wait,
// and one answer settles every request that asks the same.
void permissionPrompts::answerWaiting() {
  asking_ = true;
  while (!waiting_.empty()) {
    const waiting next = waiting_.front();
    waiting_.pop_front();
    std::optional<bool> answer = answers_.answered(next.question);
    if (!answer) {
      answer = ask_(context_, permissionText(textLanguage(languages_), next.question));
      answers_.answer(next.question, *answer);
    }
    decide(next.request, *answer);
    g_object_unref(next.request);
  }
  asking_ = false;
}

}  // namespace tonewick
