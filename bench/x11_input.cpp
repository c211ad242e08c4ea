// What a person and a window manager do to a window, for the desktop window
// benchmark on an X server with no window manager: keys and clicks through
// the XTEST extension, keyboard focus, the close request a window manager
// sends when the user clicks a window's close button, and what it does to
// minimise a window and bring it back.
//
// usage: x11_input focus WINDOW
//        x11_input key KEYSYM...          (e.g. Tab Return)
//        x11_input click X Y              (button 1 at root coordinates)
//        x11_input close WINDOW           (WM_DELETE_WINDOW, as from a title bar)
//        x11_input minimise WINDOW        (iconic state, then unmapped)
//        x11_input restore WINDOW         (normal state, mapped again)
// WINDOW is an X window id as xwininfo prints it (0x...). Exit 0 on success.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: x11_input focus WINDOW | key KEYSYM... | click X Y | close WINDOW |"
               " minimise WINDOW | restore WINDOW\n");
  return 2;
}

bool parse_window(const char* text, Window* out) {
  char* end = nullptr;
  unsigned long id = std::strtoul(text, &end, 0);
  if (!end || *end != '\0' || id == 0) return false;
  *out = Window(id);
  return true;
}

bool parse_int(const char* text, int* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end != '\0') return false;
  *out = int(v);
  return true;
}

int press_keys(Display* dpy, int count, char** names) {
  for (int i = 0; i < count; ++i) {
    KeySym sym = XStringToKeysym(names[i]);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (code == 0) {
      std::fprintf(stderr, "x11_input: unknown key `%s`\n", names[i]);
      return 1;
    }
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, 20);
    XSync(dpy, False);
  }
  return 0;
}

int click(Display* dpy, int x, int y) {
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, 20);
  XTestFakeButtonEvent(dpy, 1, False, 20);
  XSync(dpy, False);
  return 0;
}

int close_window(Display* dpy, Window window) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  if (!XSendEvent(dpy, window, False, NoEventMask, &ev)) return 1;
  XSync(dpy, False);
  return 0;
}

// A window manager minimises a window by putting it in the iconic state and
// unmapping it; the toolkit takes an unmap it did not ask for as "iconified".
void set_wm_state(Display* dpy, Window window, long state) {
  Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
  long data[2] = {state, long(None)};
  XChangeProperty(dpy, window, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data), 2);
}

int minimise(Display* dpy, Window window) {
  set_wm_state(dpy, window, IconicState);
  XUnmapWindow(dpy, window);
  XSync(dpy, False);
  return 0;
}

int restore(Display* dpy, Window window) {
  set_wm_state(dpy, window, NormalState);
  XMapRaised(dpy, window);
  XSync(dpy, False);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string_view cmd = argv[1];
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "x11_input: cannot open the display (is DISPLAY set?)\n");
    return 1;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  int rc = 0;
  Window window = 0;
  int x = 0, y = 0;
  if (cmd == "focus" && argc == 3 && parse_window(argv[2], &window)) {
    XSetInputFocus(dpy, window, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
  } else if (cmd == "close" && argc == 3 && parse_window(argv[2], &window)) {
    rc = close_window(dpy, window);
  } else if (cmd == "minimise" && argc == 3 && parse_window(argv[2], &window)) {
    rc = minimise(dpy, window);
  } else if (cmd == "restore" && argc == 3 && parse_window(argv[2], &window)) {
    rc = restore(dpy, window);
  } else if ((cmd == "key" && argc >= 3) || (cmd == "click" && argc == 4)) {
    if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
      std::fprintf(stderr, "x11_input: the X server has no XTEST extension\n");
      rc = 1;
    } else if (cmd == "key") {
      rc = press_keys(dpy, argc - 2, argv + 2);
    } else if (parse_int(argv[2], &x) && parse_int(argv[3], &y)) {
      rc = click(dpy, x, y);
    } else {
      rc = usage();
    }
  } else {
    rc = usage();
  }
  XCloseDisplay(dpy);
  return rc;
}
