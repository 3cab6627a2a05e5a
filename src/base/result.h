#pragma once
// A value or a message. Fallible operations return this instead of throwing, so
// failures stay visible at every call site and never cross a module boundary.
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace kavo {

struct Error {
    std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e.message)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        if (!ok()) std::abort();
        return std::get<0>(v_);
    }
    const T& value() const& {
        if (!ok()) std::abort();
        return std::get<0>(v_);
    }
    T&& value() && {
        if (!ok()) std::abort();
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const {
        if (ok()) std::abort();
        return std::get<1>(v_);
    }

private:
    std::variant<T, std::string> v_;
};

// Success-or-message for operations that produce nothing.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error e) : failed_(true), message_(std::move(e.message)) {}
    static Status success() { return Status(); }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const {
        if (!failed_) std::abort();
        return message_;
    }

private:
    bool failed_ = false;
    std::string message_;
};

}  // namespace kavo
