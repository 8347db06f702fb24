#pragma once
#include <QString>

#include <utility>
#include <variant>

namespace zelvo {

// The error shape of the core's readers: a value, or the Chinese text that
// says why there is none. A reader that fails returns that text and prints
// nothing; its caller decides where the line goes (standard output, the
// run's log, a dialog) and how it is framed.
//
//     Result<std::unique_ptr<Workbook>> book = open_workbook(path);
//     if (!book) {
//         log(QStringLiteral("打开失败：") + book.error());
//         return;
//     }
//     use(**book);
//
// A failure is made from Failure{text}; Result<void> carries no value and
// is a success when default-made. Results must be looked at
// ([[nodiscard]]).

struct Failure {
    QString text;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.text)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The value; only when ok().
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Why there is no value; empty when ok().
    QString error() const { return ok() ? QString() : std::get<1>(state_); }

private:
    std::variant<T, QString> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : error_(std::move(failure.text)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    // Why it failed; empty when ok().
    const QString& error() const { return error_; }

private:
    QString error_;
    bool ok_ = true;
};

}  // namespace zelvo
