#!/usr/bin/python3
"""The live view beside its peer: x11vnc (Debian's) with noVNC (Debian's, through websockify)
showing the same desktop in the same browser (Debian's Chromium under selenium, on an X server
of its own).

  bench/view.py BUILD_DIR [SECONDS]

Prints, for the live view of zivra-mcp at its defaults (10 frames a second, 1280 pixels):
  - latency: from a change on the watched screen (a window's colour, set and synced with the X
    server) to the page having drawn the frame that shows it, over 40 changes 400 ms apart;
  - a static screen: frames drawn and the processor time of zivra-mcp and its frame source
    over 10 s;
  - a terminal scrolling without pause on a 1920x1080 screen: processor time of everything the
    server side runs (zivra-mcp and zivra-frames; x11vnc and websockify) per second of wall
    time, bytes per second sent to the browser, frames drawn per second; two rounds each,
    alternating, SECONDS (default 20) each.
Processor time is read from /proc/PID/task/*/schedstat (nanoseconds) over each process tree;
bytes from the kernel's count of bytes acknowledged on the server's sockets (ss -ti).
"""
import ctypes
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'mcp'))
from view_browser_test import start_xvfb, stop, wait_for  # noqa: E402  (the test's X server helpers)

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402

SIZE = (1920, 1080)


def tree(root):
    """The process and its descendants, by their parent ids in /proc."""
    parents = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open(f'/proc/{entry}/stat') as f:
                    fields = f.read().rsplit(')', 1)[1].split()
                parents[int(entry)] = int(fields[1])
            except OSError:
                pass
    found = {root}
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in found and pid not in found:
                found.add(pid)
                grew = True
    return found


def cpu_ns(roots):
    """Processor time so far of every thread of the process trees, in nanoseconds."""
    total = 0
    for root in roots:
        for pid in tree(root):
            try:
                for task in os.listdir(f'/proc/{pid}/task'):
                    with open(f'/proc/{pid}/task/{task}/schedstat') as f:
                        total += int(f.read().split()[0])
            except OSError:
                pass
    return total


def bytes_sent(port):
    """Bytes acknowledged so far on the established sockets of a local port."""
    out = subprocess.run(['ss', '-tinH', 'state', 'established', f'( sport = :{port} )'],
                         capture_output=True, text=True).stdout
    return sum(int(n) for n in re.findall(r'bytes_acked:(\d+)', out))


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(('127.0.0.1', port)) == 0


class ColourWindow:
    """A window of our own whose colour changes on request, synced with the X server."""

    def __init__(self, display):
        self.x = ctypes.CDLL('libX11.so.6')
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.d = self.x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError('cannot open ' + display)
        for name in ('XDefaultRootWindow', 'XCreateSimpleWindow'):
            getattr(self.x, name).restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                               ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        for name in ('XMapWindow', 'XClearWindow', 'XSetWindowBackground', 'XSync', 'XDestroyWindow'):
            getattr(self.x, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong] + ([ctypes.c_ulong] if name == 'XSetWindowBackground' else [])
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        root = self.x.XDefaultRootWindow(self.d)
        self.w = self.x.XCreateSimpleWindow(self.d, root, 200, 200, 800, 500, 0, 0, 0x000000)
        self.x.XMapWindow(self.d, self.w)
        self.x.XSync(self.d, 0)

    def paint(self, rgb):
        """Paints the window; returns the wall time (ms) at which the server had done it."""
        self.x.XSetWindowBackground(self.d, self.w, rgb)
        self.x.XClearWindow(self.d, self.w)
        self.x.XSync(self.d, 0)
        return time.time() * 1000

    def close(self):
        self.x.XDestroyWindow(self.d, self.w)
        self.x.XSync(self.d, 0)


WATCH_COLOUR = '''
window.benchSeen = [];
window.benchWant = null;
addEventListener('zivra-frame', () => {
  const want = window.benchWant;
  if (!want) return;
  const c = document.getElementById('frame').getContext('2d').getImageData(want.x, want.y, 1, 1).data;
  if (Math.abs(c[0] - want.r) < 24 && Math.abs(c[1] - want.g) < 24 && Math.abs(c[2] - want.b) < 24) {
    benchSeen.push({ id: want.id, at: performance.timeOrigin + performance.now() });
    window.benchWant = null;
  }
});
'''


def latency(driver, display, trials=40):
    window = ColourWindow(display)
    try:
        time.sleep(1)
        driver.execute_script(WATCH_COLOUR)
        # The window's centre, in the frame's pixels (1920x1080 shown at 1280x720).
        fx, fy = int((200 + 400) * 1280 / 1920), int((200 + 250) * 720 / 1080)
        samples = []
        for i in range(trials):
            rgb = [0xd02020, 0x20a040, 0x2040d0][i % 3]
            want = {'id': i, 'x': fx, 'y': fy, 'r': rgb >> 16, 'g': (rgb >> 8) & 255, 'b': rgb & 255}
            driver.execute_script('window.benchWant = arguments[0]', want)
            changed = window.paint(rgb)
            seen = wait_for('the change in the page', lambda: [s for s in driver.execute_script('return benchSeen') if s['id'] == i], 10)
            samples.append(seen[0]['at'] - changed)
            time.sleep(0.4)
        return samples
    finally:
        window.close()


def measure(roots, port, seconds, frames=None):
    cpu0, bytes0, frames0, t0 = cpu_ns(roots), bytes_sent(port), frames() if frames else 0, time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t0
    return {'cpu': (cpu_ns(roots) - cpu0) / 1e9 / wall, 'bytes': (bytes_sent(port) - bytes0) / wall,
            'fps': ((frames() - frames0) / wall) if frames else None, 'cpu_s': (cpu_ns(roots) - cpu0) / 1e9}


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else 'build')
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    scratch = tempfile.mkdtemp(prefix='zivra-view-bench-')
    log = open(os.path.join(scratch, 'log'), 'w')
    processes = []
    driver = None
    try:
        watched, display = start_xvfb(*SIZE, log)
        processes.append(watched)
        browser_x, browser_display = start_xvfb(1920, 1200, log)
        processes.append(browser_x)
        env = dict(os.environ, DISPLAY=display)
        options = webdriver.ChromeOptions()
        for flag in ('--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
                     '--disable-sync', '--no-first-run', '--disable-dev-shm-usage', '--window-position=0,0',
                     '--window-size=1920,1200', '--user-data-dir=' + os.path.join(scratch, 'chromium')):
            options.add_argument(flag)
        options.binary_location = shutil.which('chromium')
        service = Service(shutil.which('chromedriver'), env=dict(os.environ, DISPLAY=browser_display))
        driver = webdriver.Chrome(service=service, options=options)

        def start_ours():
            server = subprocess.Popen([os.path.join(build, 'zivra-mcp'), '--http', '127.0.0.1:0'], env=env,
                                      stdout=log, stderr=subprocess.PIPE, text=True)
            url = server.stderr.readline().split()[-1]
            server.stderr.close()
            port = int(url.rsplit(':', 1)[1].split('/')[0])
            driver.get(f'http://127.0.0.1:{port}/view')
            wait_for('the first frame', lambda: driver.execute_script('return window.zivraView && zivraView.frames'))
            return server, port

        def start_peer():
            vnc = subprocess.Popen(['x11vnc', '-display', display, '-localhost', '-rfbport', '5977', '-nopw', '-shared',
                                    '-forever', '-quiet'], stdout=log, stderr=log)
            web = subprocess.Popen(['websockify', '--web', '/usr/share/novnc', '6977', 'localhost:5977'], stdout=log, stderr=log)
            wait_for('x11vnc and websockify to listen', lambda: listening(5977) and listening(6977), 30)
            driver.get('http://127.0.0.1:6977/vnc.html?autoconnect=1&resize=scale')
            wait_for('noVNC connected', lambda: driver.execute_script(
                "return document.getElementById('noVNC_status') !== null && !!document.querySelector('#noVNC_container canvas')"), 20)
            time.sleep(2)
            return [vnc, web], 6977

        frames = lambda: driver.execute_script('return zivraView.frames')  # noqa: E731

        # Latency and the static screen: ours alone.
        server, port = start_ours()
        samples = latency(driver, display)
        time.sleep(1)
        static = measure([server.pid], port, 10, frames)
        stop(server)

        # A scrolling terminal, both sides in turn.
        xterm = subprocess.Popen(['xterm', '-geometry', '240x70+0+0', '-e', 'sh', '-c',
                                  'while :; do cat /usr/share/common-licenses/*; done'], env=env, stdout=log, stderr=log)
        processes.append(xterm)
        time.sleep(2)
        rounds = {'ours': [], 'peer': []}
        for _ in range(2):
            server, port = start_ours()
            time.sleep(1)
            rounds['ours'].append(measure([server.pid], port, seconds, frames))
            driver.get('about:blank')
            stop(server)
            peers, port = start_peer()
            rounds['peer'].append(measure([p.pid for p in peers], port, seconds))
            driver.get('about:blank')
            for p in peers:
                stop(p)

        load = os.getloadavg()[0]
        print(f'load average at the end: {load:.1f}')
        print(f'latency, change on screen to frame drawn: median {statistics.median(samples):.0f} ms, '
              f'90th percentile {sorted(samples)[int(len(samples) * 0.9)]:.0f} ms, '
              f'min {min(samples):.0f}, max {max(samples):.0f} ({len(samples)} changes)')
        print(f'static screen, 10 s with a viewer: {static["fps"] * 10:.0f} frames, server processor time '
              f'{static["cpu_s"] * 1000:.1f} ms')
        print('scrolling terminal (1920x1080):')
        print('  side                            cores      bytes/s     frames/s')
        for name, label in (('ours', 'zivra-mcp + zivra-frames'), ('peer', 'x11vnc + websockify (noVNC)')):
            for r in rounds[name]:
                fps = f'{r["fps"]:.1f}' if r['fps'] is not None else '-'
                print(f'  {label:30s} {r["cpu"]:6.3f} {r["bytes"] / 1e6:9.2f} MB {fps:>9}')
        ours = statistics.median([r['cpu'] for r in rounds['ours']])
        peer = statistics.median([r['cpu'] for r in rounds['peer']])
        print(f'  processor time ours / peer: {ours / peer:.2f}; bytes ours / peer: '
              f'{statistics.median([r["bytes"] for r in rounds["ours"]]) / statistics.median([r["bytes"] for r in rounds["peer"]]):.2f}')
    finally:
        if driver:
            driver.quit()
        for p in reversed(processes):
            stop(p)
        log.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == '__main__':
    main()
