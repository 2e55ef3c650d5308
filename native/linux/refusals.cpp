/*
 * Cancels downloads from a signal handler on the context, and turns off early network use in the
 * settings through one property and a table of feature names.
 */
#include "refusals.h"

#include <string_view>

namespace tonewick {

namespace {

void cancel(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

// WebKit's features that reach a host ahead of a navigation or of the page's own
// requests.
constexpr std::string_view speculative[] = {"LinkPreconnect", "LinkDNSPrefetch",
                                            "LinkPreconnectEarlyHints", "LinkPrefetch"};

}  // namespace

void refuseDownloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(cancel), nullptr);
}

void noSpeculativeLoads(WebKitSettings* settings) {
  g_object_set(settings, "enable-dns-prefetching", FALSE, nullptr);
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    // Matching by identifier means a name the running WebKit does not list is passed over without
    // an error.
    for (std::string_view name : speculative) {
      if (id == name) webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  // The list owns its features and their identifiers, so it is released only after the loop.
  webkit_feature_list_unref(all);
}

}  // namespace tonewick
