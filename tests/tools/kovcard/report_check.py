#!/usr/bin/python3
"""Opens kovcard's report.html in headless Chromium from the file itself and
checks what an examiner's reader sees: the page needs nothing from outside
(no script, no fetched resource), every thumbnail is an embedded JPEG the
browser decodes, the card's hostile names are shown as text and never as
markup, and the layout table has every region. Keeps a screenshot.
Exit status 0 when all held."""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'web'))
import chromium  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402


def fail(msg):
    print('FAIL: ' + msg, flush=True)
    sys.exit(1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--report', required=True)
    ap.add_argument('--thumbnails', type=int, required=True)
    ap.add_argument('--layout-rows', type=int, required=True)
    ap.add_argument('--hostile-name', required=True)
    ap.add_argument('--shot', required=True)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix='kovcard-report-')
    driver = chromium.start(work, 1400, 2400)
    js = driver.execute_script
    try:
        driver.get('file://' + os.path.abspath(a.report))
        if driver.title != 'Card examination report':
            fail('title: %r' % driver.title)
        if driver.find_elements(By.TAG_NAME, 'script') or driver.find_elements(By.TAG_NAME, 'link'):
            fail('the page has a script or a link element')
        fetched = js("return performance.getEntriesByType('resource').map(e => e.name)"
                     ".filter(n => !n.startsWith('data:'))")
        if fetched:
            fail('the page fetched %r' % fetched)
        js("return Promise.all([...document.images].map(i => i.decode().catch(() => null)))")
        images = js("return [...document.images].map(i => [i.src.slice(0, 23), i.naturalWidth])")
        if len(images) != a.thumbnails:
            fail('%d images, %d thumbnails wanted' % (len(images), a.thumbnails))
        for src, width in images:
            if src != 'data:image/jpeg;base64,' or width <= 0:
                fail('an image that is not a decoded embedded JPEG: %r %r' % (src, width))
        names = js("return [...document.querySelectorAll('td.name')].map(t => t.textContent)")
        if a.hostile_name not in names:
            fail('the hostile name is not shown as text: %r' % names)
        if js("return document.querySelectorAll('td.name *').length"):
            fail('a name became markup')
        rows = js("return document.querySelectorAll('table.layout tr').length") - 1
        if rows != a.layout_rows:
            fail('%d layout rows, %d wanted' % (rows, a.layout_rows))
        driver.save_screenshot(a.shot)
        with open(a.shot, 'rb') as f:
            if f.read(8) != b'\x89PNG\r\n\x1a\n':
                fail('no screenshot')
    finally:
        driver.quit()
    print('ok')


if __name__ == '__main__':
    main()
