// Permission requests of the pages: notifications for the site, nothing for
// anyone else, and every request answered at once so that none stays pending.
#include <string>

#include "hosts/webkitgtk/gtk_web_content.h"
#include "web/navigation_policy.h"

namespace plivora {
namespace {

PermissionKind kind_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::notifications;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::geolocation;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        return webkit_user_media_permission_is_for_video_device(
                   WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))
                   ? PermissionKind::camera
                   : PermissionKind::microphone;
    }
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::clipboard_read;
    return PermissionKind::other;
}

}  // namespace

gboolean GtkWebContent::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                              gpointer user) {
    auto* self = static_cast<GtkWebContent*>(user);
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && self->m_policy->grants(kind_of(request), uri)) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

// WebKit shows the notification through the desktop's notification service;
// a click on it brings the window forward, as the site would expect.
gboolean GtkWebContent::on_show_notification(WebKitWebView* view, WebKitNotification* notification,
                                             gpointer) {
    g_signal_connect_object(
        notification, "clicked",
        G_CALLBACK(+[](WebKitNotification*, gpointer top) { gtk_window_present(GTK_WINDOW(top)); }),
        gtk_widget_get_toplevel(GTK_WIDGET(view)), GConnectFlags{});
    return FALSE;
}

// Site pages see Notification.permission "granted" from the start, without
// asking first.
void preset_notification_permissions(WebKitWebContext* context,
                                     const std::shared_ptr<const NavigationPolicy>& policy) {
    auto* origins = new std::vector<std::string>(policy->site_origins());
    g_signal_connect_data(
        context, "initialize-notification-permissions",
        G_CALLBACK(+[](WebKitWebContext* context, gpointer data) {
            GList* allowed = nullptr;
            for (const auto& origin : *static_cast<std::vector<std::string>*>(data)) {
                if (WebKitSecurityOrigin* security =
                        webkit_security_origin_new_for_uri((origin + "/").c_str()))
                    allowed = g_list_append(allowed, security);
            }
            webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
            g_list_free_full(allowed,
                             reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
        }),
        origins,
        [](gpointer data, GClosure*) { delete static_cast<std::vector<std::string>*>(data); },
        GConnectFlags{});
}

}  // namespace plivora
