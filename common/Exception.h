#pragma once
// The program's error type: every failure that reaches the user carries its text (UTF-8).

#include <exception>
#include <string>
#include <utility>

// A detail, when there is one, is a second line under the text: the cause in words and what to
// do, shown after the design's own text.
class Exception : public std::exception {
public:
    explicit Exception(std::string message, std::string detail = {})
        : message_(std::move(message)), detail_(std::move(detail)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }
    const std::string& Detail() const noexcept { return detail_; }
    // Why, in one text where there is room for one: the detail, else the message.
    const std::string& Reason() const noexcept { return detail_.empty() ? message_ : detail_; }

private:
    std::string message_;
    std::string detail_;
};
