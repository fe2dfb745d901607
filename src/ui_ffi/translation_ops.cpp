// Bodies of the text translation and the language list.
#include "src/lang/lang.h"
#include "src/ui_ffi/operations.h"

namespace vantor::ui_ffi {

Reply<std::string> ops::translate(std::string name, std::string locale) {
  return lang::translate_locale(name, locale);
}

Reply<std::string> ops::main_get_langs() { return lang::langs_json(); }

}  // namespace vantor::ui_ffi
