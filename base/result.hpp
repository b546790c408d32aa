// SPDX-License-Identifier: GPL-3.0-or-later
// Results that carry either a value or the reason for a failure.
//
// Errors never cross a module boundary as exceptions: every operation that the
// input can make fail returns a Result, and the caller adds the file name when
// it reports the reason ("converter: photo.bmp: bitmap data truncated").
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace base {

// What kind of failure happened; keeps the classes of bad input apart so that
// messages and exit paths can be precise.
enum class ErrorKind {
    io,             // the operating system refused a read, write, open or rename
    not_regular,    // the path names a directory, FIFO, device or socket
    truncated,      // the data end before the structure they declare
    malformed,      // the data contradict themselves or their format
    unsupported,    // a valid variant that this program does not read
    too_large,      // the declared size is beyond what the program or format allows
    out_of_memory,  // an allocation of a checked size failed
};

struct Error {
    ErrorKind kind = ErrorKind::malformed;
    std::string message;
};

inline Error make_error(ErrorKind kind, std::string message) {
    return Error{kind, std::move(message)};
}

// A value or an Error. Small on purpose: ok(), value(), error().
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const Error& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, Error> state_;
};

// Result of an operation that yields nothing but success or an Error.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Error error) : failed_(true), error_(std::move(error)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

  private:
    bool failed_ = false;
    Error error_;
};

// Faults that did not stop the work, each one line without the file name:
// "image data end after row 37 of 64; the rest is black". A decoder that
// reads a damaged picture as far as it goes says so here; the program prints
// each line as a warning.
class Warnings {
  public:
    void add(std::string text) { lines_.push_back(std::move(text)); }
    bool empty() const { return lines_.empty(); }
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    std::vector<std::string> lines_;
};

}  // namespace base
