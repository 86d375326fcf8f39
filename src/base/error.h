#pragma once
// One small error type for the whole program. An error is a text plus an
// optional wrapped cause; sentinel errors are compared by identity, so a
// caller can ask "is this, somewhere in its chain, the cancellation?".

#include <expected>
#include <memory>
#include <string>

namespace vandrel {

class Error {
 public:
  // A new error with its own identity.
  explicit Error(std::string text);

  // Wraps `cause` behind a context: the text reads "<context>: <cause text>",
  // and `is` still finds the cause.
  static Error wrap(std::string_view context, const Error& cause);

  // An error of the kind `kind` whose text names its particulars: the text
  // is `text` alone, and `is(kind)` holds ("target /x is in use ..." for
  // the sentinel of a locked target).
  static Error tagged(std::string text, const Error& kind);

  const std::string& text() const { return node_->text; }

  // True when this error or one it wraps is `target` itself (not merely an
  // error with the same text).
  bool is(const Error& target) const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error(std::move(text)));
}
inline std::unexpected<Error> fail(const Error& e) {
  return std::unexpected(e);
}

}  // namespace vandrel
