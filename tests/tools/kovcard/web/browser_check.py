#!/usr/bin/python3
"""Drives headless Chromium through kovcard serve's pages as a user would:
the card, the list (a hostile name shown as text, sorting, the time filter),
the timeline (a recording's gap drawn between its two stretches, a bar
clicked), the player (both channels play in step, a seek, frame steps, keys)
and the MP4 download, whose hash must be export's. With --long N only the
list of a card of N recordings in ring E, page by page, and its timeline;
with --long-recording N only a seek far into one recording of N frames.
Keeps a screenshot of every page in --shots. Exit status 0 when all held."""
import argparse
import hashlib
import json
import os
import re
import shutil
import sys
import tempfile

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import chromium

WAIT = 15  # seconds any one step may take before the check fails


def fail(msg):
    print('FAIL: ' + msg, flush=True)
    sys.exit(1)


def check(cond, msg):
    if not cond:
        fail(msg)


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def check_no_markup_from_card(driver):
    """Nothing the names carry became an element: the page's own only."""
    found = driver.execute_script(
        "return [...document.querySelectorAll('#main img:not(.thumb), #main svg:not(.ring):not(.layout):not(.timeline),"
        " #main td.name *:not(span.tag):not(a), #main [onload], #main [onerror]')].map(e => e.outerHTML)")
    check(not found, f'markup from the card reached the page: {found[:3]}')


def check_long_list(driver, wait, js, a, shot):
    """Every recording of a long list reached page by page; the timeline
    draws every one."""
    driver.get(a.url)
    js("location.hash = '#/list'")
    rows = lambda: js("return [...document.querySelectorAll('#recordings tbody tr')].map(r => r.dataset.id)")
    wait.until(lambda d: rows())
    shown = driver.find_element(By.ID, 'shown').text
    check(f'all {a.long} recordings' in shown, 'the list does not say it lists all: ' + shown)
    check(len(rows()) < a.long, f'{len(rows())} rows on one page')
    pager = driver.find_element(By.CSS_SELECTOR, 'nav.pager .page-of').text
    pages = int(re.search(r'page 1 of (\d+)', pager).group(1))
    shot('list-long')
    # Next, page after page, in the page itself (a WebDriver call per page
    # would take longer than the pages): the rows of each page, and whether
    # Next could still be pressed there.
    driver.set_script_timeout(4 * WAIT)
    walked = driver.execute_async_script("""
        const [pages, done] = arguments;
        const text = () => (document.querySelector('nav.pager .page-of') || {}).textContent || '';
        (async () => {
          const out = [];
          for (let p = 1; p <= pages; ++p) {
            if (p > 1) document.querySelector('nav.pager button.next').click();
            while (!text().includes(`page ${p} of ${pages}`)) await new Promise(ok => setTimeout(ok, 5));
            out.push({ids: [...document.querySelectorAll('#recordings tbody tr')].map(r => r.dataset.id),
                      next: !document.querySelector('nav.pager button.next').disabled});
          }
          done(out);
        })();""", pages)
    seen = [i for w in walked for i in w['ids']]
    check([w['next'] for w in walked] == [True] * (pages - 1) + [False], 'Next is offered where it should not be, or not')
    check(all(w['ids'] for w in walked), 'an empty page')
    shot('list-long-last')
    # First and Last go to the ends.
    driver.find_element(By.CSS_SELECTOR, 'nav.pager button.first').click()
    wait.until(lambda d: rows() == walked[0]['ids'])
    driver.find_element(By.CSS_SELECTOR, 'nav.pager button.last').click()
    wait.until(lambda d: rows() == walked[-1]['ids'])
    check(sorted(seen) == sorted(f'E/{i}' for i in range(a.long)),
          f'{len(seen)} recordings reached, {len(set(seen))} of them distinct, of {a.long}')
    driver.get(a.url.split('?')[0] + '#/timeline')
    wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, 'svg.timeline rect.bar')) == a.long)
    shot('timeline-long')


def check_long_recording(driver, wait, js, a, shot):
    """A recording longer than the player loads ahead: it plays at once,
    and a seek past what has been loaded streams again from a key frame
    before the time sought, in both channels, the time and the frame shown
    staying right."""
    info = lambda: driver.find_element(By.ID, 'frame-info').text

    def frame():
        m = re.search(r'frame (\d+) of (\d+)', info())
        return (int(m.group(1)), int(m.group(2))) if m else (0, 0)
    driver.get(a.url)
    driver.get(a.url.split('?')[0] + '#/play/E/0?play=1')
    wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, '.videos video')) == 2)
    v0, v1 = driver.find_elements(By.CSS_SELECTOR, '.videos video')
    wait.until(lambda d: js('return arguments[0].currentTime > 0.3 && arguments[1].currentTime > 0.3', v0, v1))
    wait.until(lambda d: frame()[1] == a.long_recording)
    body = driver.find_element(By.TAG_NAME, 'body')
    body.send_keys(' ')
    wait.until(lambda d: js('return arguments[0].paused && arguments[1].paused', v0, v1))
    target = (a.long_recording - 150) / 30  # five seconds before the end
    check(js('const b = arguments[0].buffered; return b.length ? b.end(b.length - 1) : 0', v0) < target - 5,
          'the whole long recording was loaded ahead')
    js(f"const s = document.getElementById('seek'); s.value = {target}; s.dispatchEvent(new Event('input'));")
    wait.until(lambda d: js(f'return [arguments[0], arguments[1]].every(v => !v.seeking && v.readyState >= 2'
                            f' && Math.abs(v.currentTime - {target}) < 0.05)', v0, v1))
    wait.until(lambda d: frame()[0] == a.long_recording - 149)
    check(f'packet stamp {int(target * 1000)} ·' in info(), 'frame info after the long seek: ' + info())
    asked = js("return performance.getEntriesByType('resource').map(e => e.name)")
    for channel in (0, 1):
        check(any(f'/play{channel}.mp4?from=' in u for u in asked),
              f'channel {channel} did not stream from a frame: {asked}')
    body.send_keys('.')
    wait.until(lambda d: frame()[0] == a.long_recording - 148)
    wait.until(lambda d: js('return Math.abs(arguments[0].currentTime - arguments[1].currentTime) < 0.1', v0, v1))
    check(js('return arguments[0].videoWidth > 0 && arguments[1].videoWidth > 0', v0, v1),
          'no picture after the long seek')
    shot('play-long-seek')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--url', required=True)
    ap.add_argument('--shots', required=True)
    ap.add_argument('--long', type=int, help='the card holds this many recordings, all in ring E')
    ap.add_argument('--long-recording', type=int,
                    help='the card holds one recording (E/0) of this many frames, longer than the player loads ahead')
    ap.add_argument('--rows', type=int, help='recordings on the card')
    ap.add_argument('--mp4', help="export's MP4 of channel 0 of the played recording")
    ap.add_argument('--play', help='id of the recording to play, e.g. E/1')
    ap.add_argument('--hostile-id')
    ap.add_argument('--hostile-name', help='the name as the tools show it')
    ap.add_argument('--hostile-hex', help="the name's bytes on the card, in hex")
    ap.add_argument('--gap-id', help='id of the recording with a gap inside')
    a = ap.parse_args()

    os.makedirs(a.shots, exist_ok=True)
    work = tempfile.mkdtemp(prefix='kovcard-browser-')
    downloads = os.path.join(work, 'downloads')
    os.makedirs(downloads)
    driver = chromium.start(work)
    wait = WebDriverWait(driver, WAIT, ignored_exceptions=[StaleElementReferenceException])
    js = driver.execute_script

    def shot(name):
        # Every page kept is also read: no missing value shown as text.
        text = driver.find_element(By.ID, 'main').text
        check(not re.search(r'\b(null|undefined|NaN)\b', text), f'{name}: a missing value shown: {text[:300]}')
        driver.save_screenshot(os.path.join(a.shots, name + '.png'))
    try:
        if a.long:
            check_long_list(driver, wait, js, a, shot)
            print('browser check passed', flush=True)
            return
        if a.long_recording:
            check_long_recording(driver, wait, js, a, shot)
            print('browser check passed', flush=True)
            return
        # Gone on to the list before the card page could draw: the list
        # stays (the card page's late answer draws nothing).
        driver.get(a.url)
        js("location.hash = '#/list'")
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, '#recordings tbody tr')) == a.rows)
        js("return new Promise(ok => setTimeout(ok, 500))")
        check(driver.find_elements(By.ID, 'recordings') and not driver.find_elements(By.ID, 'ring-E'),
              'the card page drew over the list')

        # The card: the printed address sets the cookie and drops the token.
        driver.get(a.url)
        wait.until(lambda d: d.find_elements(By.ID, 'ring-E'))
        check('token=' not in driver.current_url, 'the token stays in the address bar: ' + driver.current_url)
        check(driver.find_elements(By.CSS_SELECTOR, 'svg.layout rect.region-ring'), 'no rings drawn in the layout')
        check(driver.find_elements(By.CSS_SELECTOR, '#ring-E svg.ring rect.used'), 'ring E shows no recordings')
        ring_e = driver.find_element(By.ID, 'ring-E').text
        check('newest block at sector' in ring_e, 'ring E names no newest block')
        check('2 recordings on the card (2 listed by the viewer)' in ring_e, 'ring E counts: ' + ring_e)
        shot('card')

        # The list: every recording, the hostile name as plain text.
        driver.get(a.url.split('?')[0] + '#/list')
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, '#recordings tbody tr')) == a.rows)
        row = driver.find_element(By.CSS_SELECTOR, f'#recordings tr[data-id="{a.hostile_id}"] td.name')
        check(row.text == a.hostile_name, f'hostile name shown as {row.text!r}')
        check(js('return arguments[0].firstChild.nodeType === Node.TEXT_NODE && arguments[0].firstChild.data',
                 row) == a.hostile_name, 'the hostile name is not one text node')
        spaced = ' '.join(a.hostile_hex[i:i + 2] for i in range(0, len(a.hostile_hex), 2))
        check(row.get_attribute('title') == 'bytes on the card: ' + spaced,
              f"the name's bytes shown as {row.get_attribute('title')!r}")
        check_no_markup_from_card(driver)
        # A thumbnail of each recording's first picture.
        wait.until(lambda d: js("return [...document.querySelectorAll('#recordings img.thumb')]"
                                ".filter(i => i.complete && i.naturalWidth === 160).length") == a.rows)
        shot('list')
        # Sorting by name, both ways.
        ids = lambda: js("return [...document.querySelectorAll('#recordings tbody tr')].map(r => r.dataset.id)")
        names = lambda: js("return [...document.querySelectorAll('#recordings tbody td.name')].map(c => c.textContent)")
        driver.find_element(By.XPATH, '//th/button[starts-with(normalize-space(.), "Name")]').click()
        wait.until(lambda d: names() == sorted(names()) and 'sort=name' in d.current_url)
        driver.find_element(By.XPATH, '//th/button[starts-with(normalize-space(.), "Name")]').click()
        wait.until(lambda d: 'desc=1' in d.current_url)
        wait.until(lambda d: names() == sorted(names(), reverse=True))
        # The time filter keeps what started from the time given on.
        js("document.getElementById('from').value = '2026-12-22T10:00:02';")
        driver.find_element(By.CSS_SELECTOR, 'form.filter button[type=submit]').click()
        wait.until(lambda d: ids() == [a.play])
        shot('list-filtered')

        # The timeline: a bar for each stretch of a recording with a time,
        # the gap inside one drawn (hatched and outlined) between its two
        # stretches and listed; a click plays it.
        driver.get(a.url.split('?')[0] + '#/timeline')
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, 'svg.timeline rect.bar'))
        boxes = js("return [...document.querySelectorAll('svg.timeline rect.bar, svg.timeline rect.gap-inside')]"
                   ".map(r => ({id: r.dataset.id, gap: r.classList.contains('gap-inside'),"
                   " x: r.x.baseVal.value, w: r.width.baseVal.value}))")
        bars = lambda rid: sorted((b for b in boxes if b['id'] == rid and not b['gap']), key=lambda b: b['x'])
        gaps = [b for b in boxes if b['gap']]
        check(len(bars(a.play)) == 1, f'{a.play} drawn as {len(bars(a.play))} bars')
        check(len(bars(a.gap_id)) == 2, f'{a.gap_id} drawn as {len(bars(a.gap_id))} bars, not two')
        check(len(gaps) == 1 and gaps[0]['id'] == a.gap_id, f'gaps drawn: {gaps}')
        first, second = bars(a.gap_id)
        check(abs(gaps[0]['x'] - (first['x'] + first['w'])) < 1 and abs(gaps[0]['x'] + gaps[0]['w'] - second['x']) < 1,
              f'the gap {gaps[0]} is not between the stretches {first}, {second}')
        # Told apart without colour: hatched and dashed, where a bar is solid.
        look = js("const g = document.querySelector('svg.timeline rect.gap-inside'), b = document.querySelector("
                  "'svg.timeline rect.bar'); const s = e => getComputedStyle(e); return [s(g).fill, "
                  "s(g).strokeDasharray, s(b).fill]")
        check(look[0].startswith('url(') and look[1] not in ('none', '') and not look[2].startswith('url('),
              f'the gap looks like a bar: {look}')
        listed = driver.find_elements(By.CSS_SELECTOR, f'#gaps tbody tr[data-id="{a.gap_id}"]')
        check(len(listed) == 1 and re.search(r'⋯ \d+\.\d{3} s', listed[0].text), 'the gap is not listed')
        check_no_markup_from_card(driver)
        shot('timeline')
        bar = driver.find_element(By.CSS_SELECTOR, f'svg.timeline rect.bar[data-id="{a.play}"]')
        js("arguments[0].dispatchEvent(new MouseEvent('click', {bubbles: true}))", bar)
        wait.until(lambda d: '#/play/' + a.play in d.current_url)

        # The player: both channels load, show pictures and start playing.
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, '.videos video')) == 2)
        v0, v1 = driver.find_elements(By.CSS_SELECTOR, '.videos video')
        wait.until(lambda d: js('return arguments[0].readyState >= 2 && arguments[1].readyState >= 2', v0, v1))
        check(js('return arguments[0].videoWidth', v0) > 0, 'channel 0 has no picture')
        check(js('return arguments[0].videoWidth', v1) > 0, 'channel 1 has no picture')
        playing = 'return !arguments[0].paused && !arguments[1].paused'
        wait.until(lambda d: js('return arguments[0].currentTime > 0.5 && arguments[1].currentTime > 0.5', v0, v1))
        check(js(playing, v0, v1), 'a channel does not play')
        check('complete' in driver.find_element(By.ID, 'verdict').text, 'verdict not shown as complete')
        shot('play')
        # Space pauses both, the button plays both again.
        body = driver.find_element(By.TAG_NAME, 'body')
        body.send_keys(' ')
        wait.until(lambda d: js('return arguments[0].paused && arguments[1].paused', v0, v1))
        driver.find_element(By.ID, 'play').click()
        wait.until(lambda d: js(playing, v0, v1))
        body.send_keys(' ')
        wait.until(lambda d: js('return arguments[0].paused && arguments[1].paused', v0, v1))

        # Seeking by time: both channels go there.
        js("const s = document.getElementById('seek'); s.value = 2.0; s.dispatchEvent(new Event('input'));")
        wait.until(lambda d: js('return !arguments[0].seeking && Math.abs(arguments[0].currentTime - 2.0) < 0.05'
                                ' && !arguments[1].seeking && Math.abs(arguments[1].currentTime - 2.0) < 0.1', v0, v1))
        frame = lambda: int(re.search(r'frame (\d+) of', driver.find_element(By.ID, 'frame-info').text).group(1))
        wait.until(lambda d: frame() == 61)  # 2.0 s at 30 frames per second: the 61st frame
        info = driver.find_element(By.ID, 'frame-info').text
        check(re.search(r'packet stamp 2000 · block at sector \d+', info), 'frame info: ' + info)
        # Frame steps with the keys.
        body.send_keys('.')
        wait.until(lambda d: frame() == 62)
        body.send_keys('.')
        wait.until(lambda d: frame() == 63)
        body.send_keys(',')
        wait.until(lambda d: frame() == 62)
        wait.until(lambda d: js('return Math.abs(arguments[0].currentTime - arguments[1].currentTime) < 0.1', v0, v1))
        shot('play-stepped')

        # The MP4 download is export's file, byte for byte.
        driver.execute_cdp_cmd('Page.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': downloads})
        # The downloads are export's files, offered once export has made them.
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, 'a.dl-mp4[data-channel="0"]'))[0].click()
        name = os.path.basename(a.mp4)
        target = os.path.join(downloads, name)
        wait.until(lambda d: os.path.exists(target) and not any(f.endswith('.crdownload') for f in os.listdir(downloads)))
        check(sha256(target) == sha256(a.mp4), 'downloaded MP4 differs from export\'s')
        shown = driver.find_element(By.XPATH, '//a[contains(@class, "dl-mp4") and @data-channel="0"]'
                                              '/following-sibling::code[@class="hash"]').text
        check(shown == sha256(target), f'hash shown {shown} is not the download\'s')
        # The manifest names every download with the hash shown beside it.
        driver.find_element(By.CSS_SELECTOR, 'a.dl-manifest').click()
        wait.until(lambda d: any(f.endswith('_manifest.json') for f in os.listdir(downloads))
                   and not any(f.endswith('.crdownload') for f in os.listdir(downloads)))
        with open(os.path.join(downloads, next(f for f in os.listdir(downloads) if f.endswith('_manifest.json')))) as f:
            outputs = {o['file']: o['sha256'] for o in json.load(f)['outputs']}
        for link in driver.find_elements(By.CSS_SELECTOR, 'a.dl-stream'):
            code = link.find_element(By.XPATH, 'following-sibling::code[@class="hash"]').text
            check(outputs.get(link.get_attribute('download')) == code,
                  f'{link.get_attribute("download")}: manifest and page disagree on the hash')
        check(name in outputs, 'the manifest does not name the MP4')

        # A phone's width.
        driver.set_window_size(390, 844)
        shot('play-phone')
        driver.get(a.url.split('?')[0] + '#/list')
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, '#recordings tbody tr')) == a.rows)
        shot('list-phone')
        driver.get(a.url.split('?')[0] + '#/timeline')
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, '#gaps tbody tr'))
        shot('timeline-phone')
        print('browser check passed', flush=True)
    finally:
        driver.quit()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
