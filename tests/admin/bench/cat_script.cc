#include "cat_script.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

fs::path prepare_cat_script() {
  const char* dir = std::getenv("TLP_BENCH_DIR");
  const fs::path folder = fs::absolute(fs::path(dir ? dir : ".") / "tlp-terminal-bench");
  fs::create_directories(folder);
  const fs::path data = folder / "data.bin";
  if (!fs::exists(data) || fs::file_size(data) != kCatFileBytes) {
    std::ofstream out(data, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 17);
    for (std::size_t done = 0; done < kCatFileBytes; done += block.size()) {
      out.write(block.data(),
                static_cast<std::streamsize>(std::min(block.size(), kCatFileBytes - done)));
    }
  }
  const fs::path script = folder / "show.sh";
  std::ofstream(script) << "#!/bin/sh\nstty raw -echo\nexec cat '" << data.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}
