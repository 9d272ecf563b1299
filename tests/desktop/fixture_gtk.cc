// zivra-fixture-gtk: a Wayland toplevel of our own for end-to-end tests, made with GTK 3
// (GDK_BACKEND=wayland). It paints itself in one colour, without decorations (its surface is
// exactly its content), and records every input event it receives as one JSON object per line
// in a log file, flushed line by line, in the X fixture's format where the two platforms agree.
// It never writes to standard output or standard error.
//
// Options (all optional):
//   --title TEXT      the toplevel's title; default "zivra-fixture"
//   --app-id ID       the toplevel's application id; default "zivra-fixture"
//   --size WxH        the size it asks for; default 320x240
//   --color RRGGBB    the colour it paints; default white
//   --log FILE        the event log; without it events are not recorded
//   --repaint-on-release   each button release repaints the whole window at once in the next
//                     of two colours (0xD02020, then 0x2040D0, ...), as an application reacting
//                     to a click does
//   --repaint-after MS   the same, MS milliseconds after each button release, as an application
//                     drawing its reaction late does
//
// Log lines (coordinates are surface-local, in layout units, as GTK reports them; "time" is the
// compositor's timestamp in milliseconds):
//   {"event":"ready","pid","app_id","title","width","height"}   once mapped and first painted
//   {"event":"configure","width","height"}   each size the compositor gives it
//   {"event":"button_press"|"button_release","button","x","y","state","time"}
//       button 1 left, 2 middle, 3 right, 8 back, 9 forward
//   {"event":"motion","x","y","state","time"}
//   {"event":"scroll","dx","dy","x","y","state","time"}   the wheel's steps as the compositor
//       sent them: negative up and left (GTK 3 names the horizontal discrete steps the wrong way
//       round, so the deltas are recorded rather than its directions)
//   {"event":"key_press"|"key_release","keycode","keysym","keysym_name","state","text","time"}
//       "keycode" is the XKB keycode, "keysym" the key symbol GTK made of it and "keysym_name"
//       its name; "text" of a press is what the input method commits for it; a release repeats
//       the text of the latest press of that keycode.
//   {"event":"focus_in"|"focus_out"}
//   {"event":"close"}   the compositor asked it to close; the fixture then exits
//   {"event":"repainted","color":RRGGBB}   with --repaint-on-release or --repaint-after, once the
//       frame is drawn
// The process exits with status 0 on SIGTERM, SIGINT or SIGHUP and when the compositor goes
// away, and with status 2 on a bad option.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace {

using Json = nlohmann::json;

struct Options {
  std::string title = "zivra-fixture";
  std::string appId = "zivra-fixture";
  int width = 320;
  int height = 240;
  uint32_t color = 0xffffff;
  std::string log;
  std::optional<unsigned> repaintAfterMs;  // repaint after each button release, this much later
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repaint-on-release") {
      o.repaintAfterMs = 0;
      continue;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value == nullptr) return std::nullopt;
    ++i;
    if (arg == "--repaint-after") {
      o.repaintAfterMs = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
    } else if (arg == "--title") {
      o.title = value;
    } else if (arg == "--app-id") {
      o.appId = value;
    } else if (arg == "--size") {
      if (sscanf(value, "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 || o.height <= 0) {
        return std::nullopt;
      }
    } else if (arg == "--color") {
      char* end = nullptr;
      o.color = static_cast<uint32_t>(strtoul(value, &end, 16));
      if (strlen(value) != 6 || *end != '\0') return std::nullopt;
    } else if (arg == "--log") {
      o.log = value;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

class EventLog {
 public:
  explicit EventLog(const std::string& path)
      : fd_(path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  // One write per line, so a reader never sees half a line unless it reads mid-write.
  void write(const Json& event) {
    if (fd_ < 0) return;
    const std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
};

struct Fixture {
  Options options;
  EventLog log{""};
  GtkIMContext* im = nullptr;
  std::string committed;                 // what the input method committed for the current key
  std::array<std::string, 256> pressText;  // the text of the latest press of each keycode
  bool painted = false;
  bool ready = false;
  std::optional<uint32_t> reaction;  // the colour of the latest repaint asked for
  size_t reactions = 0;
  GtkWidget* window = nullptr;
  int width = 0;
  int height = 0;
};

Json pointerEvent(const char* name, double x, double y, unsigned state, uint32_t time) {
  return {{"event", name}, {"x", x}, {"y", y}, {"state", state}, {"time", time}};
}

gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* f = static_cast<Fixture*>(data);
  const uint32_t c = f->reaction.value_or(f->options.color);
  cairo_set_source_rgb(cr, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0);
  cairo_paint(cr);
  f->painted = true;
  return TRUE;
}

// After the first paint the frame is committed; the next frame clock tick comes once the
// compositor has shown it.
void onAfterPaint(GdkFrameClock*, gpointer data) {
  auto* f = static_cast<Fixture*>(data);
  if (f->ready && f->reaction && f->painted) {
    f->log.write({{"event", "repainted"}, {"color", *f->reaction}});
    f->painted = false;
    return;
  }
  if (f->ready || !f->painted) return;
  f->ready = true;
  f->log.write({{"event", "ready"},
                {"pid", getpid()},
                {"app_id", f->options.appId},
                {"title", f->options.title},
                {"width", f->width},
                {"height", f->height}});
}

gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* f = static_cast<Fixture*>(data);
  if (event->width != f->width || event->height != f->height) {
    f->width = event->width;
    f->height = event->height;
    f->log.write({{"event", "configure"}, {"width", f->width}, {"height", f->height}});
  }
  return FALSE;
}

gboolean repaint(gpointer data) {
  auto* f = static_cast<Fixture*>(data);
  static constexpr std::array<uint32_t, 2> kReactionColors = {0xD02020, 0x2040D0};
  f->reaction = kReactionColors[f->reactions++ % kReactionColors.size()];
  f->painted = false;
  gtk_widget_queue_draw(f->window);
  return G_SOURCE_REMOVE;
}

gboolean onButton(GtkWidget*, GdkEventButton* event, gpointer data) {
  // Double and triple clicks come as extra events after the presses; the presses tell all.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
  Json e = pointerEvent(event->type == GDK_BUTTON_PRESS ? "button_press" : "button_release", event->x,
                        event->y, event->state, event->time);
  e["button"] = event->button;
  auto* f = static_cast<Fixture*>(data);
  f->log.write(e);
  if (event->type == GDK_BUTTON_RELEASE && f->options.repaintAfterMs) {
    if (*f->options.repaintAfterMs == 0) {
      repaint(f);
    } else {
      g_timeout_add(*f->options.repaintAfterMs, repaint, f);
    }
  }
  return TRUE;
}

gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  static_cast<Fixture*>(data)->log.write(
      pointerEvent("motion", event->x, event->y, event->state, event->time));
  return TRUE;
}

gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  double dx = 0, dy = 0;
  if (!gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy)) return TRUE;
  Json e = pointerEvent("scroll", event->x, event->y, event->state, event->time);
  e["dx"] = dx;
  e["dy"] = dy;
  static_cast<Fixture*>(data)->log.write(e);
  return TRUE;
}

void onCommit(GtkIMContext*, const gchar* text, gpointer data) {
  static_cast<Fixture*>(data)->committed += text;
}

gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* f = static_cast<Fixture*>(data);
  std::string& text = f->pressText[event->hardware_keycode & 0xff];
  const bool press = event->type == GDK_KEY_PRESS;
  if (press) {
    f->committed.clear();
    gtk_im_context_filter_keypress(f->im, event);
    text = f->committed;
  }
  const char* name = gdk_keyval_name(event->keyval);
  f->log.write({{"event", press ? "key_press" : "key_release"},
                {"keycode", event->hardware_keycode},
                {"keysym", event->keyval},
                {"keysym_name", name != nullptr ? name : ""},
                {"state", event->state},
                {"text", text},
                {"time", event->time}});
  return TRUE;
}

gboolean onFocus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  static_cast<Fixture*>(data)->log.write({{"event", event->in ? "focus_in" : "focus_out"}});
  return FALSE;
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Fixture*>(data)->log.write({{"event", "close"}});
  gtk_main_quit();
  return TRUE;
}

gboolean onStopSignal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  // Keep standard output and error silent whatever GTK might print.
  const int devNull = open("/dev/null", O_RDWR);
  if (devNull >= 0) {
    dup2(devNull, 1);
    dup2(devNull, 2);
    close(devNull);
  }
  std::optional<Options> parsed = parseOptions(argc, argv);
  if (!parsed) return 2;
  static Fixture f;
  f.options = *parsed;
  f.log = EventLog(f.options.log);

  // GTK names the toplevel's application id after the program.
  g_set_prgname(f.options.appId.c_str());
  gdk_set_allowed_backends("wayland");
  int gtkArgc = 1;
  if (!gtk_init_check(&gtkArgc, &argv)) return 1;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(s, onStopSignal, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  f.window = window;
  gtk_window_set_title(GTK_WINDOW(window), f.options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), f.options.width, f.options.height);
  // No client-side title bar or shadow: the surface is the content, so surface-local points
  // are content points.
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_widget_set_app_paintable(window, TRUE);
  gtk_widget_set_can_focus(window, TRUE);
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                    GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK |
                                    GDK_STRUCTURE_MASK);
  f.im = gtk_im_context_simple_new();
  g_signal_connect(f.im, "commit", G_CALLBACK(onCommit), &f);
  g_signal_connect(window, "draw", G_CALLBACK(onDraw), &f);
  g_signal_connect(window, "configure-event", G_CALLBACK(onConfigure), &f);
  g_signal_connect(window, "button-press-event", G_CALLBACK(onButton), &f);
  g_signal_connect(window, "button-release-event", G_CALLBACK(onButton), &f);
  g_signal_connect(window, "motion-notify-event", G_CALLBACK(onMotion), &f);
  g_signal_connect(window, "scroll-event", G_CALLBACK(onScroll), &f);
  g_signal_connect(window, "key-press-event", G_CALLBACK(onKey), &f);
  g_signal_connect(window, "key-release-event", G_CALLBACK(onKey), &f);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(onFocus), &f);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(onFocus), &f);
  g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), &f);
  gtk_widget_realize(window);
  gtk_im_context_set_client_window(f.im, gtk_widget_get_window(window));
  g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(onAfterPaint), &f);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
