// Unicode character classes the app tests beyond white space (util/utf8.h),
// from a table generated out of ICU (tools/gen_unicode_classes.cc), so the
// executable links no Unicode library.
#pragma once

namespace velmora {

// True when Unicode marks `cp` Alphabetic or its general category is Nd, Nl
// or No (digits, letter numbers and other numbers). Pure.
bool is_alphabetic_or_numeric(char32_t cp);

}  // namespace velmora
