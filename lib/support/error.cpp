// Plain and wrapping error nodes.
#include "lib/support/error.h"

namespace support {
namespace {

class TextNode final : public ErrorNode {
 public:
  explicit TextNode(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

class WrapNode final : public ErrorNode {
 public:
  WrapNode(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Text() const override { return text_; }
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
  return Error(std::make_shared<WrapNode>(std::move(text), cause));
}

Error Error::WrapText(std::string text, const Error& cause) {
  return Error(std::make_shared<WrapNode>(std::move(text), cause));
}

}  // namespace support
