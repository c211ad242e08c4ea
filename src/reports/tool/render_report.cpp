// talvo-render-report payload.json images.json out.pdf [language]
//
// Runs a report through the same path as generate_pdf_report (decoding,
// picture flags, template inputs, typesetting, the safe write) without the
// app, and moves the result to out.pdf. It opens nothing. The session name
// of the file is the payload's own; the language tag is "en" unless given.
// Failures print the command's message.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/json.hpp"
#include "reports/decode.hpp"
#include "reports/pdf.hpp"

namespace {

namespace fs = std::filesystem;
using namespace talvo;

std::optional<Json> read_json(const char* path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << what << " " << path << "\n";
    return std::nullopt;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = json::parse(ss.str());
  if (!parsed) {
    std::cerr << what << " " << path << " is not JSON: " << parsed.error() << "\n";
    return std::nullopt;
  }
  return *parsed;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: talvo-render-report payload.json images.json out.pdf [language]\n";
    return 2;
  }
  auto payload_json = read_json(argv[1], "payload");
  auto images_json = read_json(argv[2], "images");
  if (!payload_json || !images_json) return 2;

  auto payload = reports::decode_report_payload(*payload_json);
  if (!payload) {
    std::cerr << "invalid payload: " << payload.error() << "\n";
    return 1;
  }
  auto images = reports::decode_report_images(*images_json);
  if (!images) {
    std::cerr << "invalid images: " << images.error() << "\n";
    return 1;
  }

  fs::path out = fs::absolute(argv[3]);
  std::error_code ec;
  fs::path work = out.parent_path() / (".talvo-render-" + std::to_string(::getpid()));
  fs::create_directories(work, ec);
  if (ec) {
    std::cerr << "cannot create " << work << ": " << ec.message() << "\n";
    return 1;
  }
  reports::RenderOptions options;
  options.open = nullptr;
  if (argc == 5) options.language = argv[4];
  std::string session = payload->session_name;
  auto name = reports::render_report_pdf(work, std::move(*payload), *images, session, options);
  int code = 0;
  if (!name) {
    std::cerr << name.error() << "\n";
    code = 1;
  } else {
    fs::rename(work / *name, out, ec);
    if (ec) {
      std::cerr << "cannot move the report to " << out << ": " << ec.message() << "\n";
      code = 1;
    }
  }
  fs::remove_all(work, ec);
  return code;
}
