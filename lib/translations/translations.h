// The translation hook every tool description passes through.
#pragma once

#include <functional>
#include <string>

namespace translations {

// (key, default text) -> the text to show.
using TranslationHelper = std::function<std::string(const std::string& key, const std::string& defaultText)>;

// The only helper provided: returns the default text unchanged.
std::string NoopTranslationHelper(const std::string& key, const std::string& defaultText);

}  // namespace translations
