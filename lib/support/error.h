// Error values with a cause chain; an error's text is "context: cause".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace support {

class Error;

// One link of an error chain. Typed errors derive from it and are found again
// with Error::As<T>().
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  virtual std::string Text() const = 0;
  // The wrapped cause, or nullptr.
  virtual const Error* Unwrap() const { return nullptr; }
};

// A possibly empty error. An empty Error means success; one left unread is
// a failure lost, hence nodiscard.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  // A plain error with the given text.
  static Error New(std::string text);
  // "context: cause", with cause kept for As<T>() and Unwrap().
  static Error Wrap(std::string_view context, const Error& cause);
  // Text that embeds the cause's text in any position but keeps the chain;
  // `text` is the full, already formatted message.
  static Error WrapText(std::string text, const Error& cause);

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }
  std::string Text() const { return node_ ? node_->Text() : std::string(); }
  const Error* Unwrap() const { return node_ ? node_->Unwrap() : nullptr; }
  const ErrorNode* node() const { return node_.get(); }

  // The first node in the chain of type T, or nullptr.
  template <class T>
  const T* As() const {
    for (const Error* e = this; e && e->node_; e = e->Unwrap()) {
      if (auto* t = dynamic_cast<const T*>(e->node_.get())) return t;
    }
    return nullptr;
  }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// A value or an error.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Expected(Error err) : v_(std::in_place_index<1>, std::move(err)) {}   // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const {
    static const Error none;
    return v_.index() == 1 ? std::get<1>(v_) : none;
  }

 private:
  std::variant<T, Error> v_;
};

// A system error as Go prints it: the C library's text with a lower-case
// first letter ("no such file or directory"), capitals kept for names such
// as "RFS specific error".
std::string ErrnoText(int err);
// Go's text of a failed file operation: "open /x: no such file or directory".
std::string PathErrorText(std::string_view op, std::string_view path, int err);

}  // namespace support
