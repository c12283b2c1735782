#pragma once

#include "http/http_response.h"

#include <exception>
#include <functional>
#include <optional>

// An answer given later on the event loop by whoever holds the request meanwhile: a post
// is answered once its transaction has committed. The server hands the answer to the
// connection if that is still there.
class PendingAnswer {
public:
    using Sink = std::function<void(HttpResponse)>;

    void settle(HttpResponse response);
    // The failure as a JSON answer, mapped as any failure of a request is.
    void fail(std::exception_ptr error);
    // Where the answer goes; at once when it is already settled.
    void onSettled(Sink sink);

private:
    Sink _sink;
    std::optional<HttpResponse> _early; // settled before anyone waited
};
