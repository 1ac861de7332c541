// Plain and wrapping error nodes.
#include "lib/support/error.h"

#include <cstring>

namespace support {
namespace {

// The end of a chain: it keeps the base Unwrap(), which returns nullptr, and that stops the loop
// in Error::As.
class TextNode final : public ErrorNode {
 public:
  explicit TextNode(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

// The full message is built before the node is made, so Text() never walks the chain; cause_
// serves only Unwrap() and As<T>().
class WrapNode final : public ErrorNode {
 public:
  WrapNode(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Text() const override { return text_; }
  // Points into this node, so it is valid only while some Error still holds the node.
  const Error* Unwrap() const override { return &cause_; }

 private:
  std::string text_;
  Error cause_;
};

}  // namespace

Error Error::New(std::string text) { return Error(std::make_shared<TextNode>(std::move(text))); }

Error Error::Wrap(std::string_view context, const Error& cause) {
  std::string text(context);
  text += ": ";
  text += cause.Text();
  // Copying cause shares its node. The result counts as a failure even if cause is empty.
  return Error(std::make_shared<WrapNode>(std::move(text), cause));
}

Error Error::WrapText(std::string text, const Error& cause) {
  return Error(std::make_shared<WrapNode>(std::move(text), cause));
}

std::string ErrnoText(int err) {
  char buf[128];
  // The GNU strerror_r returns the text, which need not be in buf, so the returned pointer is
  // used.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string PathErrorText(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(err);
  return text;
}

}  // namespace support
