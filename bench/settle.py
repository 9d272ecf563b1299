#!/usr/bin/env python3
"""Agent steps with "settle": "auto" against the fixed 350 ms pause, side by side, on a private
Xvfb with openbox, over a table of real reactions:

  - a click on a window that does not change (our fixture window);
  - a window that repaints 0, 30 and 100 ms after a click (the fixture's --repaint-after);
  - a right click that opens a menu (mousepad's context menu; Escape closes it again);
  - typing a word into xterm and into mousepad (GTK);
  - ctrl+shift+n opening a new mousepad window (ctrl+shift+w closes it again);
  - pagedown scrolling a long page in Firefox ESR, with its smooth scrolling (ctrl+Home goes
    back to the top);
  - a screenshot of a still screen, and one asked for while Firefox is still drawing its smooth
    scroll (pagedown sent just before, without a pause): observing steps, which under "auto"
    have no reaction window.

A step is one acting request with a PNG capture of the whole screen, from the start of the
process to its answer. Trials alternate which mode goes first. For every "auto" trial the
picture is compared with one taken a full second after the step began (ImageMagick's mean
absolute error, per channel, on the 0-255 scale); a trial is the same when that is under 1.
The cost of the watch is measured on "wait" with settle_ms 0: "fixed" against "auto" with
react_ms 0 and quiet_ms 10, whose wait ends at once on a still screen.

  bench/settle.py [BUILD_DIR] [TRIALS]
"""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build"))
trials = int(sys.argv[2]) if len(sys.argv) > 2 else 100
zivra = os.path.join(build, "zivra")
fixture = os.path.join(build, "tests", "desktop", "zivra-fixture")
for tool in ("Xvfb", "openbox", "xdotool", "xterm", "mousepad", "firefox-esr", "compare", "dbus-run-session"):
    if shutil.which(tool) is None:
        sys.exit(f"missing: {tool} (scripts/install-deps --bench)")
for path in (zivra, fixture):
    if not os.access(path, os.X_OK):
        sys.exit(f"build zivra and zivra-fixture in {build} first")

tmp = tempfile.mkdtemp()
children = []


def spawn(argv, **kwargs):
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True, **kwargs)
    children.append(p)
    return p


def stop(p):
    # Each child leads a process group of its own: the group goes (mousepad under its bus, say).
    os.killpg(p.pid, signal.SIGTERM)
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()


def cleanup():
    for p in reversed(children):
        if p.poll() is None:
            stop(p)
    shutil.rmtree(tmp, ignore_errors=True)


def wait_for(condition, seconds=20, what="condition"):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise SystemExit(f"timed out waiting for {what}")


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.strip()


def run_zivra(request):
    started = time.monotonic()
    out = subprocess.run([zivra, json.dumps(request)], capture_output=True, text=True).stdout
    return time.monotonic() - started, json.loads(out)


def save_png(response, path):
    import base64

    with open(path, "wb") as f:
        f.write(base64.b64decode(response["screenshot"]["data"]))


def mean_abs_diff(a, b):
    # ImageMagick prints "absolute (normalized)"; the normalized value x 255 is per channel on 0-255.
    r = subprocess.run(["compare", "-metric", "MAE", a, b, "null:"], capture_output=True, text=True)
    text = r.stderr.strip()
    return float(text.split("(")[1].rstrip(")")) * 255


def active_name():
    return xdotool("getactivewindow", "getwindowname")


def mousepad_windows():
    return [w for w in xdotool("search", "--onlyvisible", "--class", "mousepad").split() if w]


def settle_screen():
    # Between trials: let whatever is still drawing finish (a bench, so a plain pause).
    time.sleep(0.4)


signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # cleanup runs on a stop too
try:
    display_file = os.path.join(tmp, "display")
    with open(display_file, "w") as fd:
        spawn(["Xvfb", "-displayfd", str(fd.fileno()), "-noreset", "-nolisten", "tcp", "-screen", "0",
               "1280x800x24"], pass_fds=(fd.fileno(),))
    wait_for(lambda: open(display_file).read().strip() != "", what="Xvfb")
    os.environ["DISPLAY"] = ":" + open(display_file).read().split()[0]
    spawn(["openbox", "--sm-disable"])
    time.sleep(1)

    def click_middle(x, y):
        return {"op": "click", "x": x, "y": y}

    fixtures = {}

    def start_fixture(name, args):
        def setup():
            if name in fixtures:
                return
            log = os.path.join(tmp, name + ".log")
            fixtures[name] = spawn([fixture, "--geometry", "600x400+300+200", "--log", log, "--title", name, *args])
            wait_for(lambda: os.path.exists(log) and '"ready"' in open(log).read(), what=name)
            wid = xdotool("search", "--name", "^" + name + "$")
            xdotool("windowactivate", "--sync", wid)
            settle_screen()

        def teardown():
            stop(fixtures.pop(name))

        return setup, teardown

    xterm_proc = []

    def setup_xterm():
        out = os.path.join(tmp, "xterm.out")
        xterm_proc.append(spawn(["xterm", "-T", "bench-xterm", "-geometry", "80x20+100+100", "-e", "sh", "-c", f"cat > {out}"]))
        wait_for(lambda: active_name() == "bench-xterm", what="xterm")
        settle_screen()

    def teardown_xterm():
        stop(xterm_proc.pop())

    mousepad_proc = []

    def setup_mousepad():
        # A fresh home for its settings and session, so no earlier session is offered for restoring.
        home = tempfile.mkdtemp(dir=tmp)
        env = dict(os.environ, NO_AT_BRIDGE="1", GTK_A11Y="none", XDG_CONFIG_HOME=home + "/config",
                   XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache", XDG_STATE_HOME=home + "/state")
        mousepad_proc.append(spawn(["dbus-run-session", "--", "mousepad", "--disable-server"], env=env))
        wait_for(lambda: len(mousepad_windows()) >= 1 and "ousepad" in active_name(), seconds=60, what="mousepad")
        time.sleep(1.5)

    def teardown_mousepad():
        stop(mousepad_proc.pop())

    def mousepad_context_menu():
        geometry = xdotool("getactivewindow", "getwindowgeometry", "--shell")
        v = {k: int(n) for k, n in (line.split("=") for line in geometry.splitlines())}
        # The text's context menu, from the middle of the window.
        return {"op": "right_click", "x": v["X"] + v["WIDTH"] // 2, "y": v["Y"] + v["HEIGHT"] // 2}

    def close_new_window():
        xdotool("key", "ctrl+shift+w")
        wait_for(lambda: len(mousepad_windows()) == 1, what="the new window to close")
        settle_screen()

    def close_menu():
        xdotool("key", "Escape")
        settle_screen()

    firefox_proc = []

    def setup_firefox():
        page = os.path.join(tmp, "page.html")
        with open(page, "w") as f:
            f.write("<!doctype html><title>bench-page</title><body style='font: 16px sans-serif'>")
            for n in range(600):
                f.write(f"<p>Paragraph {n}: " + " ".join(f"word{(n * 7 + k) % 97}" for k in range(12)) + "</p>")
        profile = os.path.join(tmp, "profile")
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "user.js"), "w") as f:
            for pref in ('"browser.shell.checkDefaultBrowser", false', '"browser.aboutwelcome.enabled", false',
                         '"datareporting.policy.dataSubmissionEnabled", false',
                         '"toolkit.telemetry.reportingpolicy.firstRun", false',
                         '"browser.startup.homepage_override.mstone", "ignore"',
                         '"browser.sessionstore.resume_from_crash", false'):
                f.write(f"user_pref({pref});\n")
        firefox_proc.append(spawn(["firefox-esr", "--no-remote", "--new-instance", "--profile", profile,
                                   "file://" + page]))
        wait_for(lambda: "bench-page" in active_name(), seconds=90, what="firefox")
        time.sleep(3)

    def teardown_firefox():
        stop(firefox_proc.pop())

    def scroll_back():
        xdotool("key", "ctrl+Home")
        time.sleep(0.8)  # past the smooth scroll back

    def scroll_now():
        run_zivra({"op": "key", "keys": "pagedown", "settle_ms": 0})

    static_setup, static_teardown = start_fixture("bench-static", [])
    still_setup, still_teardown = start_fixture("bench-still", [])
    # A case: name, setup, the step's request, reset after each trial, teardown, and what is done
    # (untimed) just before each step.
    cases = [("click, window does not change", static_setup, lambda: click_middle(600, 400), settle_screen, static_teardown)]
    for delay in (0, 30, 100):
        setup, teardown = start_fixture(f"bench-repaint-{delay}", ["--repaint-after", str(delay)])
        cases.append((f"repaint after {delay} ms", setup, lambda: click_middle(600, 400), settle_screen, teardown))
    cases += [
        ("type a word into xterm", setup_xterm, lambda: {"op": "type", "text": "hello "}, settle_screen, teardown_xterm),
        ("right click opening a menu (GTK)", setup_mousepad, mousepad_context_menu, close_menu, None),
        ("ctrl+shift+n opening a new window (GTK)", None, lambda: {"op": "key", "keys": "ctrl+shift+n"},
         close_new_window, None),
        ("type a word into mousepad (GTK)", None, lambda: {"op": "type", "text": "hello "}, settle_screen,
         teardown_mousepad),
        ("pagedown scrolling Firefox", setup_firefox, lambda: {"op": "key", "keys": "pagedown"}, scroll_back,
         None),
        ("screenshot while Firefox scrolls", None, lambda: {"op": "screenshot"}, scroll_back, teardown_firefox,
         scroll_now),
        ("screenshot of a still screen", still_setup, lambda: {"op": "screenshot"}, settle_screen, still_teardown),
    ]

    capture = {"format": "png"}
    rows = []
    # BENCH_CASES: a part of a case name; only matching cases run, and with them the later cases
    # that share their application (those without a setup of their own).
    only = os.environ.get("BENCH_CASES")
    for name, setup, act, reset, teardown, *before in cases:
        if only and only not in name and not (setup is None and rows):
            continue
        if setup:
            setup()
        times = {"auto": [], "fixed": []}
        ms, by, same = [], {}, 0
        for trial in range(trials):
            order = ("auto", "fixed") if trial % 2 == 0 else ("fixed", "auto")
            for mode in order:
                for step in before:
                    step()
                request = dict(act(), settle=mode, capture=capture)
                if mode == "fixed":
                    request["settle_ms"] = 350
                began = time.monotonic()
                took, response = run_zivra(request)
                times[mode].append(took)
                if not response.get("ok"):
                    raise SystemExit(f"{name}: {json.dumps(response)[:400]}")
                if mode == "auto":
                    if os.environ.get("BENCH_VERBOSE"):
                        print("   ", response["settled"], flush=True)
                    ms.append(response["settled"]["ms"])
                    by[response["settled"]["by"]] = by.get(response["settled"]["by"], 0) + 1
                    time.sleep(max(0.0, began + 1.0 - time.monotonic()))
                    _, later = run_zivra({"op": "screenshot", "settle_ms": 0, "capture": capture})
                    a, b = os.path.join(tmp, "auto.png"), os.path.join(tmp, "later.png")
                    save_png(response, a)
                    save_png(later, b)
                    same += mean_abs_diff(a, b) < 1
                reset()
        auto, fixed = statistics.median(times["auto"]) * 1000, statistics.median(times["fixed"]) * 1000
        rows.append((name, auto, fixed, statistics.median(ms), by, same))
        print(f"{name:34} auto {auto:7.1f} ms  fixed {fixed:7.1f} ms  ratio {auto / fixed:5.2f}  "
              f"wait {statistics.median(ms):5.0f} ms  by {by}  same {same}/{trials}", flush=True)
        if teardown:
            teardown()

    ratio = statistics.median(r[1] for r in rows) / statistics.median(r[2] for r in rows)
    print(f"{'median over the table':34} ratio {ratio:5.2f} (target <= 0.33)")

    # The cost of the watch on a request that waits for nothing.
    # Wall time and the process's own processor time (user + system), which a loaded machine
    # disturbs far less.
    import resource

    def cpu():
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        return usage.ru_utime + usage.ru_stime

    cost = {"fixed": [], "auto": []}
    cpu_cost = {"fixed": 0.0, "auto": 0.0}
    for trial in range(trials * 4):
        for mode in (("fixed", "auto") if trial % 2 == 0 else ("auto", "fixed")):
            request = {"op": "wait", "settle": mode, "settle_ms": 0}
            if mode == "auto":
                request.update(react_ms=0, quiet_ms=10)
            before = cpu()
            cost[mode].append(run_zivra(request)[0])
            cpu_cost[mode] += cpu() - before
    extra = (statistics.median(cost["auto"]) - statistics.median(cost["fixed"])) * 1000
    extra_cpu = (cpu_cost["auto"] - cpu_cost["fixed"]) / (trials * 4) * 1000
    print(f"{'cost of watching damage':34} wall {extra:+.2f} ms, processor {extra_cpu:+.2f} ms per request "
          f"(target < 1 ms); fixed {statistics.median(cost['fixed']) * 1000:.2f} ms")
finally:
    cleanup()
