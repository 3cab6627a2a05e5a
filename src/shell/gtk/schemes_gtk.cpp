// The custom URI schemes: `kavo` serves the embedded page, `asset` the local
// files the page shows, ranged requests included.
#include "schemes_gtk.h"

#include <libsoup/soup.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/asset_protocol.h"
#include "shell/page_assets.h"

namespace kavo::shell {
namespace {

// Schemes are registered once per web context; the handlers are pure
// functions of the request.
void finish(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& content_type,
            const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve_page_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    PageResponse r = serve_page(embedded_page_files(), path ? path : "");
    finish(request, r.status, r.status == 200 ? "OK" : "Not Found", r.content_type, {}, std::move(r.body));
}

void serve_asset_request(WebKitURISchemeRequest* request, gpointer) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::strcmp(method, "OPTIONS") == 0) {  // CORS preflight of a ranged fetch
        finish(request, 204, "No Content", "text/plain",
               {{"Access-Control-Allow-Origin", "*"},
                {"Access-Control-Allow-Methods", "GET, HEAD"},
                {"Access-Control-Allow-Headers", "Range"}},
               {});
        return;
    }
    const char* range = nullptr;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
        range = soup_message_headers_get_one(h, "Range");
    // Pictures can be large: the file is read on GLib's worker pool and the
    // request finished back on the UI thread (the task's callback runs in the
    // main context that made the task). A pool, not a thread per request, so
    // a page asking for many pictures at once cannot exhaust the threads.
    struct Job {
        WebKitURISchemeRequest* request;
        std::string uri, range;
        AssetResponse response;
    };
    auto* job = new Job{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), webkit_uri_scheme_request_get_uri(request),
                        range ? range : "", {}};
    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            auto* j = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
            AssetResponse& r = j->response;
            r.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
            finish(j->request, r.status, r.reason.c_str(), r.content_type, r.headers, std::move(r.body));
        },
        nullptr);
    g_task_set_task_data(task, job, [](gpointer p) {
        std::unique_ptr<Job> j(static_cast<Job*>(p));
        g_object_unref(j->request);
    });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        auto* j = static_cast<Job*>(data);
        j->response = serve_asset(j->uri, j->range);
        g_task_return_boolean(t, TRUE);
    });
    g_object_unref(task);
}

}  // namespace

void register_schemes(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, "kavo", serve_page_request, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "asset", serve_asset_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "kavo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kavo");
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
}

}  // namespace kavo::shell
