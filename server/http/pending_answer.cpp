#include "http/pending_answer.h"

#include "http/api_dispatcher.h"

void PendingAnswer::settle(HttpResponse response) {
    if (!_sink) {
        _early = std::move(response);
        return;
    }
    // Once only: a second answer has no request left to go with.
    Sink sink = std::exchange(_sink, {});
    sink(std::move(response));
}

void PendingAnswer::fail(std::exception_ptr error) {
    settle(ApiDispatcher::failure(std::move(error)));
}

void PendingAnswer::onSettled(Sink sink) {
    _sink = std::move(sink);
    if (_early)
        settle(*std::exchange(_early, std::nullopt));
}
