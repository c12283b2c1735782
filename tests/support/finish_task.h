#pragma once

#include <QCoroTask>
#include <exception>
#include <type_traits>

// Runs a task to its end and passes its failure on (QCoro::waitFor alone never returns
// when the task throws).
template <typename T> T finish(QCoro::Task<T> task) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor([&]() -> QCoro::Task<void> {
            try {
                co_await task;
            } catch (...) {
                error = std::current_exception();
            }
        }());
        if (error)
            std::rethrow_exception(error);
    } else {
        T result{};
        QCoro::waitFor([&]() -> QCoro::Task<void> {
            try {
                result = co_await task;
            } catch (...) {
                error = std::current_exception();
            }
        }());
        if (error)
            std::rethrow_exception(error);
        return result;
    }
}
