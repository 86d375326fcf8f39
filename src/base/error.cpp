/*
 * Builds errors as immutable nodes linked to their cause, and tells kinds apart by walking those
 * links and comparing node addresses.
 */
#include "base/error.h"

namespace vandrel {

Error::Error(std::string text)
    : node_(std::make_shared<const Node>(Node{std::move(text), nullptr})) {}

Error Error::wrap(std::string_view context, const Error& cause) {
  std::string text(context);
  text += ": ";
  text += cause.text();
  return Error(std::make_shared<const Node>(Node{std::move(text), cause.node_}));
}

// The kind becomes the cause, so `is` finds it although the text leaves it out.
Error Error::tagged(std::string text, const Error& kind) {
  return Error(std::make_shared<const Node>(Node{std::move(text), kind.node_}));
}

bool Error::is(const Error& target) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

}  // namespace vandrel
