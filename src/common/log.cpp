/*
 * Builds each message whole, newline included, then writes and flushes it under one process-wide
 * lock.
 */
#include "common/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace talvo::log {
namespace {
// Created on first use, so code that logs during static initialisation still finds a constructed
// mutex.
std::mutex& stderr_mutex() {
  static std::mutex m;
  return m;
}

void write_all(const std::string& s) {
  std::lock_guard lock(stderr_mutex());
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}
}  // namespace

void line(std::string_view tag, std::string_view msg) {
  std::string out;
  out.reserve(msg.size() + tag.size() + 2);
  out.append(tag);
  out.push_back(' ');
  out.append(msg);  // unchanged: a message with line breaks spans several lines
  out.push_back('\n');
  write_all(out);
}

void raw(std::string_view text) {
  std::string out(text);
  out.push_back('\n');
  write_all(out);
}

}  // namespace talvo::log
