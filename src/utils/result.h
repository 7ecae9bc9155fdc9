#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <variant>

// A value or an error text. Failures travel as values so that callers decide
// where they become state, as the services do at their boundaries.
template <typename T>
class Result {
 public:
  Result() : _data(std::in_place_index<1>, QStringLiteral("No result")) {}
  Result(T value) : _data(std::in_place_index<0>, std::move(value)) {}
  static Result failure(QString message) { return Result(std::in_place_index<1>, std::move(message)); }

  bool ok() const { return _data.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(_data); }
  T&& value() && { return std::get<0>(std::move(_data)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  QString error() const { return ok() ? QString() : std::get<1>(_data); }

 private:
  template <std::size_t I, typename A>
  Result(std::in_place_index_t<I> i, A&& a) : _data(i, std::forward<A>(a)) {}
  std::variant<T, QString> _data;
};

// A success without a value, or an error text.
class Status {
 public:
  Status() = default;
  static Status failure(QString message) {
    Status s;
    s._error = std::move(message);
    return s;
  }
  bool ok() const { return !_error.has_value(); }
  explicit operator bool() const { return ok(); }
  QString error() const { return _error.value_or(QString()); }

 private:
  std::optional<QString> _error;
};
