/*
 * Downloads one address per fetch call and reports status, body or error through a completion
 * callback. A permitted address gets a heap-allocated Request that travels through the
 * asynchronous steps: sent records the status, readChunk re-arms itself until the body ends, and
 * finish delivers the reply and frees everything. Deadline and destructor only cancel; the pending
 * step then fails and reaches finish through failWith. A refused address skips all this and is
 * answered from an idle callback.
 */
#include "SoupFeedFetcher.h"

#include "services/AppVersion.h"

#include <string>
#include <utility>

namespace {

// Upper bound for one read; a read may return fewer bytes, and only an empty one means the end of
// the body.
constexpr gsize kChunkBytes = 64 * 1024;

// One fetch: the status line first, then the body chunk by chunk, each step under the
// request's own cancellable, which the deadline, the size cap and the fetcher all cancel.
struct Request {
    FeedFetcher::Completion completion;
    SoupMessage* message = nullptr;
    GCancellable* cancellable = nullptr;
    GCancellable* fetcherCancellable = nullptr;
    gulong fetcherLink = 0;
    SoupFeedFetcher::Options options;
    GInputStream* body = nullptr;
    FeedReply reply;
    guint deadline = 0;
    bool pastDeadline = false;
};

// The single exit of a started request. It deletes the request, so it may run only from the
// callback of the one pending step, with no further step started. The link to the fetcher's
// cancellable goes before request->cancellable is released, because cancelRequest holds that one
// as a bare pointer.
void finish(Request* request) {
    if (request->deadline != 0)
        g_source_remove(request->deadline);
    g_cancellable_cancel(request->cancellable);
    g_cancellable_disconnect(request->fetcherCancellable, request->fetcherLink);
    g_clear_object(&request->body);
    request->completion(request->reply);
    g_object_unref(request->message);
    g_object_unref(request->cancellable);
    g_object_unref(request->fetcherCancellable);
    delete request;
}

// Takes ownership of the error, which may be null. The reply starts afresh so that a status or
// half a body already received never accompanies an error. A passed deadline is named as such,
// since the error itself would only speak of a cancelled operation.
void failWith(Request* request, GError* error) {
    request->reply = FeedReply{};
    if (request->pastDeadline)
        request->reply.transportError =
            "no complete answer within " + std::to_string(request->options.deadlineSeconds) + " seconds";
    else
        request->reply.transportError = error != nullptr ? error->message : "no answer";
    g_clear_error(&error);
    finish(request);
}

void readChunk(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    GError* error = nullptr;
    GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (chunk == nullptr) {
        failWith(request, error);
        return;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
    if (size == 0) {
        g_bytes_unref(chunk);
        finish(request);
        return;
    }
    // With the default cap of 1048576 bytes, sixteen full chunks of 65536 just fit and one byte
    // more empties the body. The status stays and no transport error is set, so the receiver sees
    // an answer without content.
    if (request->reply.body.size() + size > request->options.maxBodyBytes) {
        // Too large to be a feed: what arrived is dropped and the rest never read.
        g_bytes_unref(chunk);
        request->reply.body.clear();
        finish(request);
        return;
    }
    request->reply.body.append(bytes, size);
    g_bytes_unref(chunk);
    g_input_stream_read_bytes_async(request->body, kChunkBytes, G_PRIORITY_DEFAULT, request->cancellable,
                                    readChunk, request);
}

void sent(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    GError* error = nullptr;
    request->body = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    if (request->body == nullptr) {
        failWith(request, error);
        return;
    }
    request->reply.status = soup_message_get_status(request->message);
    g_input_stream_read_bytes_async(request->body, kChunkBytes, G_PRIORITY_DEFAULT, request->cancellable,
                                    readChunk, request);
}

gboolean pastDeadline(gpointer data) {
    auto* request = static_cast<Request*>(data);
    // Returning G_SOURCE_REMOVE ends this timer, so its id is cleared to keep finish from removing
    // it again. The request is not finished here: the cancelled step still has to call back with
    // this pointer.
    request->deadline = 0;
    request->pastDeadline = true;
    g_cancellable_cancel(request->cancellable);
    return G_SOURCE_REMOVE;
}

void cancelRequest(GCancellable*, gpointer cancellable) {
    g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
}

gboolean refuse(gpointer data) {
    // Owned by the idle source: deleteCompletion frees it once this function has returned and the
    // source is removed.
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
    // Reaches each request in flight through cancelRequest. Their callbacks come later from the
    // main loop, so a completion can run after the fetcher is gone and must not rely on it.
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
    auto* request = new Request{};
    request->completion = std::move(completion);
    request->message = message;
    request->cancellable = g_cancellable_new();
    // The request keeps its own reference, because finish must still disconnect from this
    // cancellable after the fetcher has released its own.
    request->fetcherCancellable = static_cast<GCancellable*>(g_object_ref(cancellable_));
    request->options = options_;
    request->fetcherLink =
        g_cancellable_connect(cancellable_, G_CALLBACK(cancelRequest), request->cancellable, nullptr);
    request->deadline = g_timeout_add_seconds(options_.deadlineSeconds, pastDeadline, request);
    soup_session_send_async(session_, message, G_PRIORITY_DEFAULT, request->cancellable, sent, request);
}

bool SoupFeedFetcher::isPermitted(GUri* uri) const {
    const char* scheme = g_uri_get_scheme(uri);
    if (g_ascii_strcasecmp(scheme, "https") == 0)
        return true;
    return options_.permitPlainHttpToLoopbackForTests && g_ascii_strcasecmp(scheme, "http") == 0 &&
           isLoopbackHost(g_uri_get_host(uri));
}
