// zivra-fixture: a top-level window of our own for end-to-end tests. It paints itself as asked
// and records every input event it receives as one JSON object per line in a log file, flushed
// line by line, so a test can check what reached the window. It never writes to standard output
// or standard error.
//
// Options (all optional):
//   --title TEXT         _NET_WM_NAME (UTF-8) and WM_NAME; default "zivra-fixture"
//   --no-title           set neither title property
//   --geometry WxH+X+Y   size and position (X and Y are absolute root coordinates and may be
//                        negative); the position is requested with USPosition so the window
//                        manager honours it. WxH alone sets only the size.
//   --color RRGGBB       solid background (default white)
//   --class NAME,CLASS   WM_CLASS; default "zivra-fixture,ZivraFixture"
//   --pid N | --no-pid   _NET_WM_PID value (default this process) or no _NET_WM_PID at all
//   --log FILE           the event log; without it events are not recorded
//   --animate            repaint the whole window in a new colour about 30 times a second
//   --noise              with --animate, repaint it in pixel noise instead (a different part of a
//                        noise pattern each time), which compresses badly: large pictures
//   --opacity F          _NET_WM_WINDOW_OPACITY, F in [0, 1]
//   --type NAME          _NET_WM_WINDOW_TYPE_<NAME> (dock, normal, dialog, utility, ...)
//   --above              _NET_WM_STATE_ABOVE
//   --override-redirect  bypass the window manager
//   --text-property NAME=VALUE   a UTF8_STRING property (e.g. _GTK_APPLICATION_ID); repeatable
//   --grab-keyboard      grab the keyboard on the window once it is mapped, as an open menu or
//                        a password prompt does; held until the fixture exits
//   --popup WxH+X+Y      also map an override-redirect window of this process there, painted
//                        like the main one, without WM_CLASS, title or _NET_WM_PID (as a
//                        toolkit's menu often is), before the main window is mapped
//   --repaint-after MS   MS milliseconds after each button release or key press, fill the whole
//                        window once with the next of two colours (0xD02020, then 0x2040D0, ...),
//                        as an application drawing its reaction late does
//   --caret              each button press draws a text caret at once: a 2x20 black bar 20 pixels
//                        left of the press point (drawing too thin to be a reaction by itself)
//   --redraw-on-modifier each press of a modifier key (Control, Shift, ...) redraws the whole
//                        window at once, as GTK's text view does on Control
//   --open-window WxH+X+Y   each key press maps a new managed window there instead (the server
//                        paints its grey background as it is mapped); with --repaint-after the
//                        reaction is drawn into that window, MS milliseconds after it is mapped,
//                        as a toolkit drawing a new window's content in a later pass does
//
// Log lines ("time" is the X server time in milliseconds, coordinates are pixels):
//   {"event":"ready","window":XID}   once mapped and painted (or mapped but fully off screen)
//   {"event":"keyboard_grab","status":"success"|"refused"}   with --grab-keyboard, before ready
//   {"event":"button_press"|"button_release","button","x","y","x_root","y_root","state","time"}
//       every button, 1 to 9 (4 to 7 are the wheel); "state" holds the modifiers and buttons down
//   {"event":"motion","x","y","x_root","y_root","state","time"}
//   {"event":"key_press"|"key_release","keycode","keysym","keysym_name","state","text","time"}
//       "keysym_name" is the X name of "keysym" ("" for none).
//       "text" of a press is what the input method makes of it (Xutf8LookupString); a release
//       repeats the text of the latest press of that keycode.
//   {"event":"focus_in"|"focus_out","mode","detail"}   mode: normal|grab|ungrab|while_grabbed
//   {"event":"mapping","request":"modifier"|"keyboard"|"pointer","first_keycode","count"}
//   {"event":"close"}   WM_DELETE_WINDOW arrived; the fixture then exits
//   {"event":"repainted","color":RRGGBB}   with --repaint-after, once the reaction is drawn
// The process exits with status 0 on SIGTERM, SIGINT, SIGHUP or when the X connection closes,
// and with status 2 on a bad option.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Geometry {
  int width = 320;
  int height = 240;
  std::optional<std::pair<int, int>> position;
};

struct Options {
  std::optional<std::string> title = "zivra-fixture";
  std::optional<Geometry> geometry;
  std::optional<unsigned long> color;
  std::string resName = "zivra-fixture";
  std::string resClass = "ZivraFixture";
  std::optional<long> pid = static_cast<long>(getpid());
  std::string log;
  bool animate = false;
  bool noise = false;
  std::optional<double> opacity;
  std::optional<std::string> type;
  bool above = false;
  bool overrideRedirect = false;
  std::vector<std::pair<std::string, std::string>> textProperties;
  bool grabKeyboard = false;
  std::optional<Geometry> popup;
  std::optional<int> repaintAfterMs;
  std::optional<Geometry> openWindow;
  bool caret = false;
  bool redrawOnModifier = false;
};

std::optional<Geometry> parseGeometry(const char* text) {
  Geometry g;
  int consumed = 0;
  if (sscanf(text, "%dx%d%n", &g.width, &g.height, &consumed) != 2) return std::nullopt;
  if (g.width <= 0 || g.height <= 0) return std::nullopt;
  if (text[consumed] == '\0') return g;
  int x = 0, y = 0, rest = 0;
  if (sscanf(text + consumed, "%d%d%n", &x, &y, &rest) != 2 || text[consumed + rest] != '\0') {
    return std::nullopt;
  }
  g.position = {x, y};
  return g;
}

std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto takesValue = [&] {
      ++i;
      return value != nullptr;
    };
    if (arg == "--no-title") {
      o.title.reset();
    } else if (arg == "--no-pid") {
      o.pid.reset();
    } else if (arg == "--animate") {
      o.animate = true;
    } else if (arg == "--noise") {
      o.noise = true;
    } else if (arg == "--above") {
      o.above = true;
    } else if (arg == "--override-redirect") {
      o.overrideRedirect = true;
    } else if (arg == "--redraw-on-modifier") {
      o.redrawOnModifier = true;
    } else if (arg == "--caret") {
      o.caret = true;
    } else if (arg == "--grab-keyboard") {
      o.grabKeyboard = true;
    } else if (arg == "--title") {
      if (!takesValue()) return std::nullopt;
      o.title = value;
    } else if (arg == "--geometry") {
      if (!takesValue() || !(o.geometry = parseGeometry(value))) return std::nullopt;
    } else if (arg == "--color") {
      if (!takesValue() || strlen(value) != 6) return std::nullopt;
      char* end = nullptr;
      o.color = strtoul(value, &end, 16);
      if (*end != '\0') return std::nullopt;
    } else if (arg == "--class") {
      if (!takesValue()) return std::nullopt;
      std::string both = value;
      size_t comma = both.find(',');
      if (comma == std::string::npos) return std::nullopt;
      o.resName = both.substr(0, comma);
      o.resClass = both.substr(comma + 1);
    } else if (arg == "--pid") {
      if (!takesValue()) return std::nullopt;
      o.pid = strtol(value, nullptr, 10);
    } else if (arg == "--log") {
      if (!takesValue()) return std::nullopt;
      o.log = value;
    } else if (arg == "--opacity") {
      if (!takesValue()) return std::nullopt;
      o.opacity = strtod(value, nullptr);
    } else if (arg == "--text-property") {
      if (!takesValue()) return std::nullopt;
      std::string both = value;
      size_t equals = both.find('=');
      if (equals == std::string::npos || equals == 0) return std::nullopt;
      o.textProperties.emplace_back(both.substr(0, equals), both.substr(equals + 1));
    } else if (arg == "--popup") {
      if (!takesValue() || !(o.popup = parseGeometry(value)) || !o.popup->position) {
        return std::nullopt;
      }
    } else if (arg == "--open-window") {
      if (!takesValue() || !(o.openWindow = parseGeometry(value)) || !o.openWindow->position) {
        return std::nullopt;
      }
    } else if (arg == "--repaint-after") {
      if (!takesValue()) return std::nullopt;
      char* end = nullptr;
      long ms = strtol(value, &end, 10);
      if (*end != '\0' || ms < 0 || ms > 60'000) return std::nullopt;
      o.repaintAfterMs = static_cast<int>(ms);
    } else if (arg == "--type") {
      if (!takesValue()) return std::nullopt;
      o.type = value;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// SIGTERM and friends only write a byte here; the event loop polls the read end.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
  char byte = 1;
  [[maybe_unused]] ssize_t ignored = write(signalPipe[1], &byte, 1);
}

int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The server went away: that is a normal end for a fixture.
int onConnectionLost(Display*) { _exit(0); }

class EventLog {
 public:
  explicit EventLog(const std::string& path)
      : fd_(path.empty() ? -1
                         : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  // One write per line, so a reader never sees half a line unless it reads mid-write.
  void write(const Json& event) {
    if (fd_ < 0) return;
    std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
};

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

void setCardinal(Display* display, Window window, const char* name, unsigned long value) {
  XChangeProperty(display, window, atom(display, name), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
}

void setAtom(Display* display, Window window, const char* name, const std::string& value) {
  Atom a = atom(display, value.c_str());
  XChangeProperty(display, window, atom(display, name), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&a), 1);
}

void setTitle(Display* display, Window window, const std::string& title) {
  XChangeProperty(display, window, atom(display, "_NET_WM_NAME"), atom(display, "UTF8_STRING"), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  // WM_NAME as STRING when the title fits Latin-1, COMPOUND_TEXT otherwise, as ICCCM wants.
  char* list[] = {const_cast<char*>(title.c_str())};
  XTextProperty text{};
  if (Xutf8TextListToTextProperty(display, list, 1, XStdICCTextStyle, &text) >= Success) {
    XSetWMName(display, window, &text);
    XFree(text.value);
  }
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

unsigned long pixelFor(Display* display, unsigned long rgb) {
  XColor c{};
  c.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 0x101);
  c.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 0x101);
  c.blue = static_cast<unsigned short>((rgb & 0xff) * 0x101);
  c.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &c);
  return c.pixel;
}

const char* focusMode(int mode) {
  static constexpr std::array<const char*, 4> kModes = {"normal", "grab", "ungrab",
                                                        "while_grabbed"};
  return mode >= 0 && mode < 4 ? kModes[static_cast<size_t>(mode)] : "unknown";
}

const char* focusDetail(int detail) {
  static constexpr std::array<const char*, 8> kDetails = {
      "ancestor",          "virtual", "inferior",     "nonlinear",
      "nonlinear_virtual", "pointer", "pointer_root", "none"};
  return detail >= 0 && detail < 8 ? kDetails[static_cast<size_t>(detail)] : "unknown";
}

const char* mappingRequest(int request) {
  static constexpr std::array<const char*, 3> kRequests = {"modifier", "keyboard", "pointer"};
  return request >= 0 && request < 3 ? kRequests[static_cast<size_t>(request)] : "unknown";
}

Json pointerEvent(const char* name, int x, int y, int xRoot, int yRoot, unsigned state, Time time) {
  return {{"event", name},   {"x", x},         {"y", y},      {"x_root", xRoot},
          {"y_root", yRoot}, {"state", state}, {"time", time}};
}

// Text and keysym of a key press as the input method yields them (falls back to XLookupString
// when no input context could be made).
std::pair<std::string, KeySym> lookupKey(XIC ic, XKeyEvent* event) {
  std::vector<char> buffer(64);
  KeySym keysym = NoSymbol;
  Status status = XLookupNone;
  int length = 0;
  if (ic) {
    length = Xutf8LookupString(ic, event, buffer.data(), static_cast<int>(buffer.size()), &keysym,
                               &status);
    if (status == XBufferOverflow) {
      buffer.resize(static_cast<size_t>(length) + 1);
      length = Xutf8LookupString(ic, event, buffer.data(), static_cast<int>(buffer.size()), &keysym,
                                 &status);
    }
    bool hasChars = status == XLookupChars || status == XLookupBoth;
    bool hasKeysym = status == XLookupKeySym || status == XLookupBoth;
    if (!hasChars) length = 0;
    if (!hasKeysym) XLookupString(event, nullptr, 0, &keysym, nullptr);
  } else {
    length = XLookupString(event, buffer.data(), static_cast<int>(buffer.size()), &keysym, nullptr);
  }
  return {std::string(buffer.data(), static_cast<size_t>(std::max(length, 0))), keysym};
}

std::string keysymName(KeySym keysym) {
  const char* name = keysym == NoSymbol ? nullptr : XKeysymToString(keysym);
  return name ? name : "";
}

void useUtf8Locale() {
  const char* locale = setlocale(LC_ALL, "");
  if (!locale || strcmp(nl_langinfo(CODESET), "UTF-8") != 0) setlocale(LC_ALL, "C.UTF-8");
  XSetLocaleModifiers("");
}

}  // namespace

int main(int argc, char** argv) {
  // Keep standard output and error silent whatever Xlib or the input method might print.
  int devNull = open("/dev/null", O_RDWR);
  if (devNull >= 0) {
    dup2(devNull, 1);
    dup2(devNull, 2);
    close(devNull);
  }
  std::optional<Options> parsed = parseOptions(argc, argv);
  if (!parsed) return 2;
  const Options& options = *parsed;

  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = onSignal;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);

  useUtf8Locale();
  XSetErrorHandler(ignoreXError);
  XSetIOErrorHandler(onConnectionLost);
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  int screen = DefaultScreen(display);
  Window root = RootWindow(display, screen);
  EventLog log(options.log);

  Geometry geometry = options.geometry.value_or(Geometry{});
  auto [x, y] = geometry.position.value_or(std::pair{0, 0});
  long eventMask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | FocusChangeMask | ExposureMask | StructureNotifyMask;
  XSetWindowAttributes attributes{};
  attributes.background_pixel =
      options.color ? pixelFor(display, *options.color) : WhitePixel(display, screen);
  attributes.event_mask = eventMask;
  attributes.override_redirect = options.overrideRedirect;
  Window window =
      XCreateWindow(display, root, x, y, static_cast<unsigned>(geometry.width),
                    static_cast<unsigned>(geometry.height), 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWBackPixel | CWEventMask | CWOverrideRedirect, &attributes);

  XSizeHints* sizeHints = XAllocSizeHints();
  sizeHints->flags = geometry.position ? (USPosition | USSize) : PSize;
  sizeHints->x = x;
  sizeHints->y = y;
  sizeHints->width = geometry.width;
  sizeHints->height = geometry.height;
  XWMHints* wmHints = XAllocWMHints();
  wmHints->flags = InputHint | StateHint;
  wmHints->input = True;
  wmHints->initial_state = NormalState;
  XClassHint* classHint = XAllocClassHint();
  classHint->res_name = const_cast<char*>(options.resName.c_str());
  classHint->res_class = const_cast<char*>(options.resClass.c_str());
  XSetWMProperties(display, window, nullptr, nullptr, argv, argc, sizeHints, wmHints, classHint);
  XFree(sizeHints);
  XFree(wmHints);
  XFree(classHint);
  if (options.title) setTitle(display, window, *options.title);
  Atom deleteWindow = atom(display, "WM_DELETE_WINDOW");
  XSetWMProtocols(display, window, &deleteWindow, 1);
  if (options.pid)
    setCardinal(display, window, "_NET_WM_PID", static_cast<unsigned long>(*options.pid));
  if (options.opacity) {
    double clamped = std::clamp(*options.opacity, 0.0, 1.0);
    setCardinal(display, window, "_NET_WM_WINDOW_OPACITY",
                static_cast<unsigned long>(clamped * 0xffffffffu));
  }
  if (options.type) {
    setAtom(display, window, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_" + upper(*options.type));
  }
  if (options.above) setAtom(display, window, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE");
  for (const auto& [name, value] : options.textProperties) {
    XChangeProperty(display, window, atom(display, name.c_str()), atom(display, "UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
  }

  // The built-in input method turns key events into UTF-8 text; no IM server is needed.
  XIM im = XOpenIM(display, nullptr, nullptr, nullptr);
  XIC ic = im ? XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                          window, XNFocusWindow, window, nullptr)
              : nullptr;
  if (ic) {
    long filterMask = 0;
    XGetICValues(ic, XNFilterEvents, &filterMask, nullptr);
    XSelectInput(display, window, eventMask | filterMask);
    XSetICFocus(ic);
  }

  GC gc = XCreateGC(display, window, 0, nullptr);
  unsigned frame = 0;
  // The fill covers exactly the window: an oversized rectangle overflows the 16-bit extents the
  // server's software cursor checks against, and the area under the pointer keeps stale pixels.
  unsigned width = static_cast<unsigned>(geometry.width);
  unsigned height = static_cast<unsigned>(geometry.height);
  // --noise: random pixels twice the window's size, put on the server once; each frame copies
  // another part of them.
  Pixmap noise = None;
  if (options.animate && options.noise) {
    noise = XCreatePixmap(display, window, 2 * width, 2 * height, static_cast<unsigned>(DefaultDepth(display, screen)));
    std::vector<uint32_t> pixels(static_cast<size_t>(2 * width) * 2 * height);
    uint32_t state = 2463534242u;
    for (uint32_t& pixel : pixels) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      pixel = state & 0xffffffu;
    }
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                                 ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), 2 * width, 2 * height, 32, 0);
    XPutImage(display, noise, gc, image, 0, 0, 0, 0, 2 * width, 2 * height);
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
  }
  auto paint = [&] {
    if (!options.animate) {
      XClearWindow(display, window);
      return;
    }
    if (noise != None) {
      XCopyArea(display, noise, window, gc, static_cast<int>((frame * 37u) % width), static_cast<int>((frame * 23u) % height),
                width, height, 0, 0);
      ++frame;
      return;
    }
    // A colour that differs from the previous frame everywhere in the window.
    unsigned long rgb = ((frame * 97u) % 256u) << 16 | ((frame * 53u + 128u) % 256u) << 8 |
                        ((255u - frame * 31u) % 256u);
    XSetForeground(display, gc, pixelFor(display, rgb));
    XFillRectangle(display, window, gc, 0, 0, width, height);
    ++frame;
  };

  if (options.popup) {
    // Mapped and painted by the server (its background) before the main window, so it is on
    // screen when "ready" is announced.
    XSetWindowAttributes popupAttributes{};
    popupAttributes.background_pixel = attributes.background_pixel;
    popupAttributes.override_redirect = True;
    Window popup = XCreateWindow(display, root, options.popup->position->first,
                                 options.popup->position->second,
                                 static_cast<unsigned>(options.popup->width),
                                 static_cast<unsigned>(options.popup->height), 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect,
                                 &popupAttributes);
    XMapRaised(display, popup);
  }
  // --repaint-after: the reaction due, and which of its two colours comes next.
  static constexpr std::array<unsigned long, 2> kReactionColors = {0xD02020, 0x2040D0};
  std::optional<Clock::time_point> reactionDue;
  size_t reactions = 0;
  auto react = [&] {
    if (options.repaintAfterMs) reactionDue = Clock::now() + std::chrono::milliseconds(*options.repaintAfterMs);
  };
  // --open-window: the latest window opened, which the reaction is drawn into once it is mapped.
  std::optional<Window> opened;
  auto openWindow = [&] {
    const Geometry& g = *options.openWindow;
    XSetWindowAttributes openedAttributes{};
    openedAttributes.background_pixel = pixelFor(display, 0x808080);
    openedAttributes.event_mask = StructureNotifyMask;
    Window w = XCreateWindow(display, root, g.position->first, g.position->second,
                             static_cast<unsigned>(g.width), static_cast<unsigned>(g.height), 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                             &openedAttributes);
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = USPosition | USSize;
    hints->x = g.position->first;
    hints->y = g.position->second;
    hints->width = g.width;
    hints->height = g.height;
    XSetWMNormalHints(display, w, hints);
    XFree(hints);
    XMapWindow(display, w);
    XFlush(display);
    opened = w;
  };
  auto paintReaction = [&] {
    unsigned long rgb = kReactionColors[reactions++ % kReactionColors.size()];
    XSetForeground(display, gc, pixelFor(display, rgb));
    if (opened) {
      XFillRectangle(display, *opened, gc, 0, 0, static_cast<unsigned>(options.openWindow->width),
                     static_cast<unsigned>(options.openWindow->height));
    } else {
      XFillRectangle(display, window, gc, 0, 0, width, height);
    }
    XSync(display, False);  // drawn before the log says so
    log.write({{"event", "repainted"}, {"color", rgb}});
    reactionDue.reset();
  };

  XMapWindow(display, window);
  XFlush(display);

  std::array<std::string, 256> pressText;
  bool mapped = false, ready = false;
  Clock::time_point mappedAt, nextFrame = Clock::now();
  auto announceReady = [&] {
    paint();
    XSync(display, False);  // the paint is on the screen before anyone hears "ready"
    if (options.grabKeyboard) {
      // The window is viewable now, as a grab window must be.
      int status = XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
      log.write(
          {{"event", "keyboard_grab"}, {"status", status == GrabSuccess ? "success" : "refused"}});
    }
    log.write({{"event", "ready"}, {"window", window}});
    ready = true;
  };

  while (true) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (XFilterEvent(&event, None)) continue;
      switch (event.type) {
        case ConfigureNotify:
          if (event.xconfigure.window != window) break;
          width = static_cast<unsigned>(event.xconfigure.width);
          height = static_cast<unsigned>(event.xconfigure.height);
          break;
        case MapNotify:
          if (opened && event.xmap.window == *opened) {
            react();
            break;
          }
          if (!mapped) mappedAt = Clock::now();
          mapped = true;
          break;
        case Expose:
          if (event.xexpose.count != 0) break;
          if (!ready && mapped) {
            announceReady();
          } else if (options.animate) {
            paint();
          }
          break;
        case ButtonPress:
        case ButtonRelease: {
          const XButtonEvent& b = event.xbutton;
          Json e = pointerEvent(event.type == ButtonPress ? "button_press" : "button_release", b.x,
                                b.y, b.x_root, b.y_root, b.state, b.time);
          e["button"] = b.button;
          log.write(e);
          if (event.type == ButtonPress && options.caret) {
            XSetForeground(display, gc, BlackPixel(display, screen));
            XFillRectangle(display, window, gc, b.x - 20, b.y - 10, 2, 20);
            XFlush(display);
          }
          if (event.type == ButtonRelease) react();
          break;
        }
        case MotionNotify: {
          const XMotionEvent& m = event.xmotion;
          log.write(pointerEvent("motion", m.x, m.y, m.x_root, m.y_root, m.state, m.time));
          break;
        }
        case KeyPress:
        case KeyRelease: {
          XKeyEvent& k = event.xkey;
          std::string& text = pressText[k.keycode & 0xff];
          KeySym keysym = NoSymbol;
          if (event.type == KeyPress) {
            std::tie(text, keysym) = lookupKey(ic, &k);
          } else {
            XLookupString(&k, nullptr, 0, &keysym, nullptr);
          }
          log.write({{"event", event.type == KeyPress ? "key_press" : "key_release"},
                     {"keycode", k.keycode},
                     {"keysym", keysym},
                     {"keysym_name", keysymName(keysym)},
                     {"state", k.state},
                     {"text", text},
                     {"time", k.time}});
          if (event.type == KeyPress && options.redrawOnModifier && IsModifierKey(keysym)) {
            XClearArea(display, window, 0, 0, 0, 0, False);
            XFlush(display);
          }
          if (event.type == KeyPress) options.openWindow ? openWindow() : react();
          break;
        }
        case FocusIn:
        case FocusOut:
          log.write({{"event", event.type == FocusIn ? "focus_in" : "focus_out"},
                     {"mode", focusMode(event.xfocus.mode)},
                     {"detail", focusDetail(event.xfocus.detail)}});
          break;
        case MappingNotify:
          XRefreshKeyboardMapping(&event.xmapping);
          log.write({{"event", "mapping"},
                     {"request", mappingRequest(event.xmapping.request)},
                     {"first_keycode", event.xmapping.first_keycode},
                     {"count", event.xmapping.count}});
          break;
        case ClientMessage:
          if (static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
            log.write({{"event", "close"}});
            XCloseDisplay(display);
            return 0;
          }
          break;
        default:
          break;
      }
    }

    auto now = Clock::now();
    if (reactionDue && now >= *reactionDue) paintReaction();
    // A window mapped entirely off screen is never exposed; it is ready all the same.
    if (mapped && !ready && now - mappedAt > std::chrono::milliseconds(500)) announceReady();
    if (options.animate && ready && now >= nextFrame) {
      paint();
      XFlush(display);
      nextFrame = now + std::chrono::milliseconds(33);
    }
    int timeout = -1;
    if (mapped && !ready) timeout = 20;
    if (options.animate && ready) {
      timeout = static_cast<int>(std::max<long>(
          0, std::chrono::ceil<std::chrono::milliseconds>(nextFrame - Clock::now()).count()));
    }
    if (reactionDue) {
      int untilReaction = static_cast<int>(std::max<long>(
          0, std::chrono::ceil<std::chrono::milliseconds>(*reactionDue - Clock::now()).count()));
      timeout = timeout < 0 ? untilReaction : std::min(timeout, untilReaction);
    }
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
    poll(fds, 2, timeout);
    if (fds[1].revents & POLLIN) break;
    // A closed connection shows up as readable; XPending then reports it through the I/O handler.
    if (fds[0].revents & (POLLHUP | POLLERR)) XPending(display);
  }
  if (ic) XDestroyIC(ic);
  if (im) XCloseIM(im);
  if (noise != None) XFreePixmap(display, noise);
  XFreeGC(display, gc);
  XCloseDisplay(display);
  return 0;
}
