#pragma once
// Files compiled into the binary at build time (see cmake/embed.cmake).
#include <string_view>
#include <vector>

namespace talvo::embedded {

struct File {
  std::string_view path;   // relative to the folder it was embedded from
  std::string_view bytes;  // lives for the whole process
};

// Finds a file of a table by its path; nullptr when absent.
const File* find(const std::vector<File>& table, std::string_view path);

}  // namespace talvo::embedded
