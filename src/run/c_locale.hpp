// The C locale on this thread while it lasts, whatever the process' locale: numbers in
// reports and messages never depend on it. For callers inside a host that sets a locale
// (the Python interpreter).
#pragma once

#include <locale.h>

namespace quelda {

class c_locale_scope {
  public:
    c_locale_scope() : previous_(uselocale(c_locale())) {}
    ~c_locale_scope() { uselocale(previous_); }
    c_locale_scope(const c_locale_scope&) = delete;
    c_locale_scope& operator=(const c_locale_scope&) = delete;

  private:
    static locale_t c_locale() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
        return c;
    }
    locale_t previous_;
};

} // namespace quelda
