#pragma once

#include "qel_app_utils/utils/qel_error.h"

#include <memory>

// A failure handed along by value (stream events, stored results).
using QelErrorPtr = std::shared_ptr<const QelError>;

// Throws a copy of the failure as its own type, so callers can catch what they expect.
[[noreturn]] void qelRaise(const QelErrorPtr& error);
