#include "SoupFeedFetcher.h"

#include "services/AppVersion.h"

#include <utility>

namespace {

struct Request {
    FeedFetcher::Completion completion;
    SoupMessage* message;
};

void finished(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    FeedReply reply;
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
    if (body == nullptr) {
        reply.transportError = error != nullptr ? error->message : "no answer";
        g_clear_error(&error);
    } else {
        reply.status = soup_message_get_status(request->message);
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
        reply.body.assign(bytes != nullptr ? bytes : "", size);
        g_bytes_unref(body);
    }
    request->completion(reply);
    g_object_unref(request->message);
    delete request;
}

gboolean refuse(gpointer data) {
    auto* completion = static_cast<FeedFetcher::Completion*>(data);
    (*completion)(FeedReply{"only secure https addresses are used", 0, ""});
    return G_SOURCE_REMOVE;
}

void deleteCompletion(gpointer data) {
    delete static_cast<FeedFetcher::Completion*>(data);
}

bool isLoopbackHost(const char* host) {
    return host != nullptr && (g_strcmp0(host, "127.0.0.1") == 0 || g_strcmp0(host, "::1") == 0);
}

} // namespace

SoupFeedFetcher::SoupFeedFetcher(Options options)
    : options_(options),
      session_(soup_session_new_with_options("timeout", options.timeoutSeconds, "user-agent",
                                             ("Ventrix/" + AppVersion::current().shortVersion).c_str(),
                                             nullptr)),
      cancellable_(g_cancellable_new()) {}

SoupFeedFetcher::~SoupFeedFetcher() {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    g_object_unref(session_);
}

void SoupFeedFetcher::fetch(const std::string& address, Completion completion) {
    GUri* uri = g_uri_parse(address.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    if (uri == nullptr || !isPermitted(uri)) {
        if (uri != nullptr)
            g_uri_unref(uri);
        // Later, like an answer from the network.
        g_idle_add_full(G_PRIORITY_DEFAULT, refuse, new Completion(std::move(completion)), deleteCompletion);
        return;
    }
    SoupMessage* message = soup_message_new_from_uri(SOUP_METHOD_GET, uri);
    g_uri_unref(uri);
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    // The session has no cache; this keeps proxies from answering with an old feed too.
    soup_message_headers_replace(soup_message_get_request_headers(message), "Cache-Control", "no-cache");
    soup_session_send_and_read_async(session_, message, G_PRIORITY_DEFAULT, cancellable_, finished,
                                     new Request{std::move(completion), message});
}

bool SoupFeedFetcher::isPermitted(GUri* uri) const {
    const char* scheme = g_uri_get_scheme(uri);
    if (g_ascii_strcasecmp(scheme, "https") == 0)
        return true;
    return options_.permitPlainHttpToLoopbackForTests && g_ascii_strcasecmp(scheme, "http") == 0 &&
           isLoopbackHost(g_uri_get_host(uri));
}
