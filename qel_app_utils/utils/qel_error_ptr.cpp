/*
 * Rethrows a stored failure by trying the derived types in turn with dynamic_cast; a bare throw of
 * the base reference would copy only its QelError part.
 */
#include "qel_app_utils/utils/qel_error_ptr.h"

namespace {

template <class E>
void raiseAs(const QelError* error) {
    if (auto* typed = dynamic_cast<const E*>(error))
        throw *typed;
}

} // namespace

void qelRaise(const QelErrorPtr& error) {
    if (!error)
        throw QelError(QStringLiteral("Unknown failure"));
    raiseAs<QelHttpStatusError>(error.get());
    raiseAs<QelTimeoutError>(error.get());
    raiseAs<QelTransportError>(error.get());
    raiseAs<QelJsonTypeError>(error.get());
    raiseAs<QelFormatError>(error.get());
    throw *error;
}
