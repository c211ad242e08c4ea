/*
 * Scans the table in order and returns the first exact path match.
 */
#include "common/embedded.hpp"

namespace talvo::embedded {

const File* find(const std::vector<File>& table, std::string_view path) {
  for (const auto& f : table)
    if (f.path == path) return &f;
  return nullptr;
}

}  // namespace talvo::embedded
