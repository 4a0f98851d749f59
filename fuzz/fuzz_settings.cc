// config.json as the app loads it at start: the strict reader with its repair
// and migrations. A record that loads must save and load back equal, and its
// text must be the writer's fixed point.
#include <string>

#include "config/config_file.h"
#include "config/settings.h"
#include "fuzz_support.h"
#include "util/fs.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string dir = fuzz::scratch_dir() + "/config";
  fuzz::reset_dir(dir);
  FUZZ_CHECK(write_file_atomic(dir + "/config.json", fuzz::as_text(data, size), 0600, dir + "/config.json.tmp").ok());

  const Settings loaded = load_config(dir);
  (void)take_broken_config_note();
  FUZZ_CHECK(loaded.token.size() >= 16);

  FUZZ_CHECK(save_config(dir, loaded).ok());
  const Settings again = load_config(dir);
  FUZZ_CHECK(again == loaded);

  const std::string text = settings_to_json(loaded);
  Result<Settings> reparsed = parse_settings(text);
  FUZZ_CHECK(reparsed.ok());
  FUZZ_CHECK(*reparsed == loaded);
  FUZZ_CHECK(settings_to_json(*reparsed) == text);
  return 0;
}
