/*
 * Reads the existing file whole and rewrites it only when its text differs or it cannot be read.
 */
#include "hatcher/class/gen/generated_file.h"

#include <fstream>
#include <sstream>

namespace hq {

bool writeIfChanged(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  std::stringstream old;
  old << in.rdbuf();
  // The stream is tested too, so a missing file is created even for an empty text.
  if (in && old.str() == text) return true;
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace hq
