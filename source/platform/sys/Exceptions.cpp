/*
 * Raises assertion failures and reads the text of the exception being handled.
 */
#include "platform/sys/Exceptions.h"

namespace sys {

void Assert(bool condition, const std::string& message) {
    if (!condition)
        throw EAssertionFailed(message);
}

std::string CurrentExceptionMessage() {
    auto current = std::current_exception();
    if (!current)
        return {};
    try {
        // An exception_ptr gives no direct access to its object, so it is thrown again and caught
        // by type.
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

} // namespace sys
