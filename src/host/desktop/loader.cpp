// The window, its web views, the tray menu's toolkit and the notifications
// live in a module of their own beside the program, loaded only when a
// window is asked for: the headless back end (and the collector running in
// it) then never maps the toolkit and web-engine libraries, which would
// otherwise be most of its memory.
#include <dlfcn.h>

#include <string>

#include "common/program_files.hpp"
#include "common/result.hpp"
#include "host/context.hpp"
#include "host/run_host.hpp"

namespace talvo::host {
namespace {

using Entry = void (*)(const AppBuilder*, const AppContext*, int, char**, Result<int>*);

}  // namespace

Result<int> run_desktop(const AppBuilder& builder, const AppContext& ctx, int argc, char** argv) {
  auto exe = common::own_executable();
  if (!exe) return fail("cannot load the window module: " + exe.error());
  auto found = common::program_file_of(*exe, kDesktopModuleName);
  if (!found) {
    const auto dir = exe->parent_path();
    return fail("cannot load the window module: " + (dir / kDesktopModuleName).string() + " not found, nor " +
                (dir.parent_path() / "lib" / "talvo" / kDesktopModuleName).string() +
                " (start with --headless to run without a window)");
  }
  const std::string module = found->string();
  // RTLD_NOW: a module that does not match this program fails here, with
  // the missing name, rather than at the first call that needs it.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return fail(std::string("cannot load the window module: ") + (why ? why : module.c_str()) +
                " (start with --headless to run without a window)");
  }
  // The module stays loaded for the life of the process: its toolkit keeps
  // threads and handlers that must not outlive their code.
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "talvo_desktop_run"));
  if (!entry) return fail("cannot load the window module " + module + ": it has no entry point");
  Result<int> out = fail("the window module returned no result");
  entry(&builder, &ctx, argc, argv, &out);
  return out;
}

}  // namespace talvo::host
