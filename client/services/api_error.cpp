/*
 * Rethrows a stored exception to learn its type and picks the text to show for it.
 */
#include "services/api_error.h"

QString describeFailure(std::exception_ptr error) {
    try {
        // The pointer must not be null: rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return e.message();
    } catch (const ApiFailure& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Неизвестная ошибка");
    }
}
