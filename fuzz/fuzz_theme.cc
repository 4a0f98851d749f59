// Theme files as the UI (or the market) hands them over: checked, stored
// whole under the themes folder and listed back to the UI. A theme whose save
// succeeds must come back from the folder as the same theme.
#include <string>

#include "fuzz_support.h"
#include "theme/themes.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view raw = fuzz::as_text(data, size);
  Result<ValidTheme> valid = validate_theme(raw);
  const std::string dir = fuzz::scratch_dir() + "/theme-data";
  fuzz::reset_dir(dir);
  Result<std::string> saved = save_theme_file(dir, raw);
  FUZZ_CHECK(!saved.ok() || valid.ok());
  if (!saved.ok()) {
    // Only a valid theme whose stored (indented) form is too large is refused
    // at the save, and nothing of it is left behind.
    if (valid.ok()) FUZZ_CHECK(saved.error().starts_with("테마 파일이 너무 커요"));
    FUZZ_CHECK(list_theme_texts(dir).empty());
    return 0;
  }
  FUZZ_CHECK(*saved == valid->id);
  FUZZ_CHECK(filter_theme_id(*saved) == *saved);

  const std::vector<std::string> listed = list_theme_texts(dir);
  FUZZ_CHECK(listed.size() == 1);
  Result<ValidTheme> again = validate_theme(listed[0]);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->id == valid->id);
  FUZZ_CHECK(again->doc == valid->doc);
  return 0;
}
