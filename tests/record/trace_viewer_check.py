#!/usr/bin/python3
"""Opens a recording's trace viewer from disk (file://) in headless Chromium with selenium and
prints, as one JSON object, what a person would see: the browser console's errors, the steps
listed, and, stepping through them with the right arrow key, whether each one's picture loaded
and what was drawn over it; then what the tool filter leaves. Usage:

    trace_viewer_check.py DIR [--screenshot PNG] [--select N]

--screenshot saves a picture of the viewer (the window 1400x900) with step N selected.
"""
import argparse
import json
import pathlib
import shutil
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

# What the page shows of the selected step.
SHOWN = """
const picture = document.getElementById('picture');
const video = document.getElementById('video');
const selected = document.querySelector('#steps li.selected');
// Where the video should stand for the selected step: its start in the part that covers it.
const number = selected ? Number(selected.querySelector('.number').textContent.slice(1)) : null;
const step = window.zivraTrace.map((e) => e.step).find((s) => s && s.step === number);
let part = null;
for (const e of window.zivraTrace) {
  if (e.video && step && Date.parse(e.video.start) <= Date.parse(step.time)) part = e.video;
}
return {
  expectedVideo: part ? { file: part.file, seconds: (Date.parse(step.time) - Date.parse(part.start)) / 1000 } : null,
  video: { src: video.getAttribute('src'), time: video.currentTime, duration: video.duration,
           ready: video.readyState, hidden: document.getElementById('video-panel').hidden,
           error: video.error ? video.error.code : null },
  selected: selected ? selected.querySelector('.number').textContent : null,
  picture: picture.getAttribute('src'),
  loaded: picture.complete && picture.naturalWidth > 0,
  pictureWidth: picture.naturalWidth,
  marks: document.querySelectorAll('#overlay circle, #overlay polyline, #overlay line').length,
  caption: document.getElementById('picture-caption').textContent,
  answer: document.getElementById('answer') ? document.getElementById('answer').textContent : null,
  details: document.getElementById('details').textContent,
};
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('dir')
    parser.add_argument('--screenshot')
    parser.add_argument('--select', type=int, default=1)
    args = parser.parse_args()
    page = pathlib.Path(args.dir).resolve() / 'index.html'

    profile = tempfile.mkdtemp(prefix='zivra-chromium-')
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for flag in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', '--no-first-run', '--window-size=1400,900',
                 f'--user-data-dir={profile}'):
        options.add_argument(flag)
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
    out = {}
    try:
        driver.get(page.as_uri())
        WebDriverWait(driver, 30).until(lambda d: d.execute_script('return document.readyState') == 'complete')
        items = driver.find_elements(By.CSS_SELECTOR, '#steps li.step')
        out['listed'] = [item.find_element(By.CSS_SELECTOR, '.number').text for item in items]
        out['notices'] = [n.text for n in driver.find_elements(By.CSS_SELECTOR, '#steps li.notice')]
        out['ticks'] = len(driver.find_elements(By.CSS_SELECTOR, '#timeline .tick'))
        body = driver.find_element(By.TAG_NAME, 'body')
        out['shown'] = []
        for index in range(len(items)):
            if index > 0:
                body.send_keys(Keys.ARROW_RIGHT)
            # The picture of each step has loaded (or failed) before it is looked at.
            WebDriverWait(driver, 10).until(lambda d: d.execute_script(
                "const p = document.getElementById('picture'); return !p.getAttribute('src') || p.complete;"))
            # And the video has moved to it.
            WebDriverWait(driver, 10).until(lambda d: d.execute_script(
                "const v = document.getElementById('video');"
                "return !v.getAttribute('src') || v.error || (v.readyState >= 1 && !v.seeking);"))
            out['shown'].append(driver.execute_script(SHOWN))
        # The left arrow goes back.
        body.send_keys(Keys.ARROW_LEFT)
        out['after_left'] = driver.execute_script(SHOWN)['selected']
        tools = Select(driver.find_element(By.ID, 'tool-filter'))
        out['tools'] = [o.get_attribute('value') for o in tools.options if o.get_attribute('value')]
        if 'click' in out['tools']:
            tools.select_by_value('click')
            out['filtered_click'] = [li.find_element(By.CSS_SELECTOR, '.tool').text
                                     for li in driver.find_elements(By.CSS_SELECTOR, '#steps li.step')]
            tools.select_by_value('')
        sessions = Select(driver.find_element(By.ID, 'session-filter'))
        out['sessions'] = [o.get_attribute('value') for o in sessions.options if o.get_attribute('value')]
        if args.screenshot:
            for _ in range(len(items)):
                body.send_keys(Keys.ARROW_LEFT)
            for _ in range(args.select - 1):
                body.send_keys(Keys.ARROW_RIGHT)
            WebDriverWait(driver, 10).until(lambda d: d.execute_script(
                "return document.getElementById('picture').complete"))
            driver.save_screenshot(args.screenshot)
        out['console'] = [entry for entry in driver.get_log('browser') if entry['level'] in ('SEVERE', 'WARNING')]
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    json.dump(out, sys.stdout)
    sys.stdout.write('\n')


if __name__ == '__main__':
    main()
