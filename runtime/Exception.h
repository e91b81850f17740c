#pragma once
// The one exception type of numeric and stream code: it carries the fixed
// English message that callers and logs show.
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};
