// The no-op translation helper.
#include "lib/translations/translations.h"

namespace translations {

std::string NoopTranslationHelper(const std::string& /*key*/, const std::string& defaultText) {
  return defaultText;
}

}  // namespace translations
