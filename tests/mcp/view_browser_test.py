#!/usr/bin/python3
"""The live view in a real browser: Debian's Chromium driven by selenium on an X server of its
own opens the page of a zivra-mcp that watches another X server, on which a fixture window
records the input it receives. The page shows the fixture's new colour when it repaints, draws
the agent's click where it landed, and a person's click through the page reaches the fixture.

Environment: ZIVRA_MCP (the built zivra-mcp, with zivra and zivra-frames beside it) and
ZIVRA_FIXTURE (the built zivra-fixture). ZIVRA_VIEW_SCREENSHOT=FILE also saves a picture of the
page there. Every server and program is started here and stopped by its process id.
"""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.request

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
except ImportError:  # the test skips below, saying why
    webdriver = None

MCP = os.environ.get('ZIVRA_MCP', '')
FIXTURE = os.environ.get('ZIVRA_FIXTURE', '')
CHROMEDRIVER = shutil.which('chromedriver') or '/usr/bin/chromedriver'

# The watched desktop is scaled in the frames: 1600x900 shown at 1280x720.
WATCHED_SIZE = (1600, 900)
FRAME_SIZE = (1280, 720)
FIXTURE_RECT = (400, 200, 500, 400)  # x, y, width, height on the watched desktop
FIRST_COLOUR = (0x20, 0x80, 0x30)
# The fixture's --repaint-after colours, in the order it paints them after each release.
REPAINTS = [(0xD0, 0x20, 0x20), (0x20, 0x40, 0xD0)]


def why_not():
    if webdriver is None:
        return 'python3-selenium is not installed'
    if not os.path.exists(CHROMEDRIVER) or not shutil.which('chromium'):
        return 'chromium and chromium-driver are not installed'
    if not MCP or not FIXTURE:
        return 'ZIVRA_MCP and ZIVRA_FIXTURE must name the built programs'
    return None


def start_xvfb(width, height, log):
    """An Xvfb on a display number it picks itself; (process, ':N')."""
    read, write = os.pipe()
    server = subprocess.Popen(['Xvfb', '-displayfd', str(write), '-screen', '0', f'{width}x{height}x24',
                               '-nolisten', 'tcp', '-noreset'], pass_fds=[write], stdout=log, stderr=log)
    os.close(write)
    with os.fdopen(read) as numbers:
        number = numbers.readline().strip()
    if not number:
        server.kill()
        server.wait()
        raise RuntimeError('Xvfb did not start')
    return server, ':' + number


def stop(process):
    if process and process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def wait_for(what, condition, timeout=15):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError('timed out waiting for ' + what)


def to_global(px, py):
    """The screen pixel a frame pixel stands for, by the MCP coordinate rule."""
    return (int((px + 0.5) * WATCHED_SIZE[0] / FRAME_SIZE[0]), int((py + 0.5) * WATCHED_SIZE[1] / FRAME_SIZE[1]))


def to_frame(gx, gy):
    return (int((gx + 0.5) * FRAME_SIZE[0] / WATCHED_SIZE[0]), int((gy + 0.5) * FRAME_SIZE[1] / WATCHED_SIZE[1]))


def near(colour, expected, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class McpClient:
    """The streamable HTTP transport, by hand: an initialize, then tool calls."""

    def __init__(self, url, token):
        self.url = url
        self.token = token
        self.session = None
        answer, headers = self.post({'jsonrpc': '2.0', 'id': 0, 'method': 'initialize',
                                     'params': {'protocolVersion': '2025-06-18', 'capabilities': {},
                                                'clientInfo': {'name': 'view-test', 'version': '1'}}})
        self.session = headers['Mcp-Session-Id']
        self.next_id = 1

    def post(self, message):
        headers = {'Content-Type': 'application/json', 'Accept': 'application/json, text/event-stream',
                   'Authorization': 'Bearer ' + self.token}
        if self.session:
            headers['Mcp-Session-Id'] = self.session
        request = urllib.request.Request(self.url, json.dumps(message).encode(), headers)
        with urllib.request.urlopen(request, timeout=60) as response:
            return json.loads(response.read() or b'null'), response.headers

    def call(self, name, arguments):
        self.next_id += 1
        answer, _ = self.post({'jsonrpc': '2.0', 'id': self.next_id, 'method': 'tools/call',
                               'params': {'name': name, 'arguments': arguments}})
        return answer['result']


@unittest.skipIf(why_not(), why_not())
class ViewInBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix='zivra-view-test-')
        cls.log = open(os.path.join(cls.dir, 'servers.log'), 'w')
        cls.processes = []
        try:
            cls.start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start(cls):
        watched, cls.watched_display = start_xvfb(*WATCHED_SIZE, cls.log)
        cls.processes.append(watched)
        browser_desktop, browser_display = start_xvfb(1800, 1100, cls.log)
        cls.processes.append(browser_desktop)
        env = dict(os.environ, DISPLAY=cls.watched_display)

        cls.fixture_log = os.path.join(cls.dir, 'fixture.log')
        x, y, w, h = FIXTURE_RECT
        fixture = subprocess.Popen([FIXTURE, '--geometry', f'{w}x{h}+{x}+{y}', '--color', '%02x%02x%02x' % FIRST_COLOUR,
                                    '--repaint-after', '50', '--log', cls.fixture_log], env=env, stdout=cls.log, stderr=cls.log)
        cls.processes.append(fixture)
        wait_for('the fixture window', lambda: any(e.get('event') == 'ready' for e in cls.read_log()))

        cls.token = os.urandom(16).hex()
        token_file = os.path.join(cls.dir, 'token')
        with open(token_file, 'w') as f:
            f.write(cls.token + '\n')
        server = subprocess.Popen([MCP, '--http', '127.0.0.1:0', '--token-file', token_file, '--settle-ms', '0'],
                                  env=env, stdout=cls.log, stderr=subprocess.PIPE, text=True)
        cls.processes.append(server)
        served = server.stderr.readline()
        server.stderr.close()
        if 'serving' not in served:
            raise RuntimeError('zivra-mcp did not start: ' + served)
        cls.mcp_url = served.split()[-1]
        cls.base = cls.mcp_url[:-len('/mcp')]

        options = webdriver.ChromeOptions()
        for flag in ('--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
                     '--disable-sync', '--no-first-run', '--disable-dev-shm-usage', '--window-position=0,0',
                     '--window-size=1800,1100', '--user-data-dir=' + os.path.join(cls.dir, 'chromium')):
            options.add_argument(flag)
        options.binary_location = shutil.which('chromium')
        service = Service(CHROMEDRIVER, env=dict(os.environ, DISPLAY=browser_display), log_path=os.path.join(cls.dir, 'driver.log'))
        cls.driver = webdriver.Chrome(service=service, options=options)
        cls.driver.get(cls.base + '/view#token=' + cls.token)
        wait_for('the first frame', lambda: cls.driver.execute_script('return window.zivraView && zivraView.frames'))

    @classmethod
    def tearDownClass(cls):
        driver = getattr(cls, 'driver', None)
        if driver:
            driver.quit()
        for process in reversed(cls.processes):
            stop(process)
        cls.log.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def pixel(self, canvas, px, py):
        return tuple(self.driver.execute_script(
            'return Array.from(document.getElementById(arguments[0]).getContext("2d").getImageData(arguments[1], arguments[2], 1, 1).data)',
            canvas, px, py))

    @classmethod
    def read_log(cls):
        if not os.path.exists(cls.fixture_log):
            return []
        with open(cls.fixture_log) as f:
            return [json.loads(line) for line in f if line.endswith('\n')]

    def fixture_events(self, name):
        return [e for e in self.read_log() if e.get('event') == name]

    def test_the_agents_click_is_drawn_and_the_fixtures_new_colour_shows(self):
        x, y, w, h = FIXTURE_RECT
        centre = to_frame(x + w // 2, y + h // 2)
        # Away from the click's marker: the window's own colour.
        probe = to_frame(x + 40, y + h - 40)
        releases = len(self.fixture_events('button_release'))
        shown = REPAINTS[(releases - 1) % 2] if releases else FIRST_COLOUR
        wait_for('the fixture in the frame', lambda: near(self.pixel('frame', *probe), shown))

        client = McpClient(self.mcp_url, self.token)
        result = client.call('click', {'x': centre[0], 'y': centre[1]})
        self.assertFalse(result.get('isError'), result)
        self.assertEqual(len(self.fixture_events('button_release')), releases + 1)
        # The agent's click shows where it landed, in the picture's pixels, with the call listed.
        wait_for('the click marker', lambda: self.pixel('overlay', centre[0] + 12, centre[1])[3] > 0, timeout=2)
        self.assertEqual(self.pixel('overlay', centre[0] + 60, centre[1] + 60)[3], 0)
        wait_for('the call in the list', lambda: 'click' in self.driver.find_element(By.ID, 'calls').text)
        # The fixture repaints 50 ms after the release; the page shows it.
        repainted = REPAINTS[releases % 2]
        wait_for('the new colour', lambda: near(self.pixel('frame', *probe), repainted), timeout=5)
        shot = os.environ.get('ZIVRA_VIEW_SCREENSHOT')
        if shot:
            client.call('type', {'text': 'hello'})
            time.sleep(0.3)
            self.driver.save_screenshot(shot)

    def test_a_persons_click_through_the_page_reaches_the_window(self):
        self.driver.find_element(By.ID, 'take').click()
        wait_for('control', lambda: self.driver.execute_script('return zivraView.yours'))
        try:
            x, y, w, h = FIXTURE_RECT
            target = to_frame(x + 120, y + 90)
            canvas = self.driver.find_element(By.ID, 'frame')
            rect = self.driver.execute_script('const r = arguments[0].getBoundingClientRect(); return [r.width, r.height]', canvas)
            # Selenium's offsets are from the element's centre, in CSS pixels.
            ox = (target[0] + 0.5) * rect[0] / FRAME_SIZE[0] - rect[0] / 2
            oy = (target[1] + 0.5) * rect[1] / FRAME_SIZE[1] - rect[1] / 2
            presses = len(self.fixture_events('button_press'))
            ActionChains(self.driver).move_to_element_with_offset(canvas, round(ox), round(oy)).click().perform()
            wait_for('the click in the fixture', lambda: len(self.fixture_events('button_press')) > presses, timeout=10)
            press = self.fixture_events('button_press')[-1]
            expected = to_global(*target)
            self.assertLessEqual(abs(press['x_root'] - expected[0]), 2, press)
            self.assertLessEqual(abs(press['y_root'] - expected[1]), 2, press)
            self.assertEqual(press['button'], 1)
            # The person's click is listed as the person's.
            wait_for('the person in the list', lambda: 'view' in self.driver.find_element(By.ID, 'calls').text)
        finally:
            self.driver.find_element(By.ID, 'give').click()
            wait_for('control back', lambda: not self.driver.execute_script('return zivraView.yours'))


if __name__ == '__main__':
    unittest.main(verbosity=2)
