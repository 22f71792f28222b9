#!/usr/bin/python3
"""kovcard serve's list and timeline pages on cards with many recordings, in
headless Chromium: the time from opening the page to its first rows (the
list) or all its bars (the timeline) drawn, the server not having read the
card before. Cards of several shapes: few and many recordings (more than the
library's catalogue holds), small blocks whose packet headers the timeline
must all read, and a wrapped ring. Printed and written as JSON; no goal is
set, the numbers are there to compare.

    serve_pages.py --kovcard build/tools/kovcard/kovcard --out results.json
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'tools',
                                'kovcard', 'web'))
import chromium  # noqa: E402

# (label, mkcard options)
CARDS = [
    ('40 recordings, 2 s of video', ['--types', 'EP', '--files', '20', '--seconds', '2']),
    ('60 recordings, 10 s, 4 KiB blocks', ['--types', 'E', '--files', '60', '--seconds', '10',
                                           '--block-bytes', '4096']),
    ('wrapped ring', ['--types', 'E', '--seconds', '30', '--wrap']),
    ('2000 generated recordings', ['--types', 'E', '--files', '2000', '--generated']),
    ('5003 generated recordings', ['--types', 'E', '--files', '5003', '--generated']),
    ('4 x 5003 generated recordings', ['--types', 'ERPM', '--files', '5003', '--generated']),
]

# Resolves once `ready` holds (the page sets body's data-page when drawn).
WAIT = r"""
const [ready, done] = [new Function('return ' + arguments[0]), arguments[arguments.length - 1]];
const poll = () => ready() ? done() : setTimeout(poll, 5);
poll();
"""


class Server:
    def __init__(self, kovcard, card, cwd):
        self.p = subprocess.Popen([kovcard, 'serve', card, '--port', '0'], cwd=cwd, stdout=subprocess.PIPE,
                                  text=True, env=dict(os.environ, KOV_DRIVE_GUARD='1'))
        self.url = None
        for line in self.p.stdout:
            if line.startswith('http://'):
                self.url = line.strip()
                break
        if not self.url:
            raise RuntimeError('kovcard serve printed no address')

    def stop(self):
        self.p.send_signal(2)
        self.p.wait(timeout=30)


def opened(driver, url, page, ready):
    """Milliseconds from asking for the page to `ready` holding."""
    driver.get('about:blank')
    t0 = time.monotonic()
    driver.get(url + '#/' + page)
    driver.execute_async_script(WAIT, ready)
    return (time.monotonic() - t0) * 1000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--kovcard', required=True)
    ap.add_argument('--out', required=True)
    a = ap.parse_args()
    a.kovcard = os.path.abspath(a.kovcard)
    if not os.access(chromium.CHROMIUM, os.X_OK):
        print('serve pages: skipped, chromium is not installed (deps/kovcard.txt)')
        return 0
    work = tempfile.mkdtemp(prefix='kovcard-serve-pages-')
    results = []
    driver = chromium.start(os.path.join(work, 'browser'))
    driver.set_script_timeout(300)
    try:
        for label, options in CARDS:
            card = os.path.join(work, 'card.img')
            subprocess.run([a.kovcard, 'mkcard', card, '--force', *options], check=True, stdout=subprocess.DEVNULL)
            ls = subprocess.run([a.kovcard, 'ls', card, '--json'], check=True, capture_output=True, text=True)
            count = sum(len(t['files']) for t in json.loads(ls.stdout)['types'])
            # A fresh server for each page: neither finds the card read already.
            row = {'card': label, 'recordings': count}
            for page in ('list', 'timeline'):
                server = Server(a.kovcard, card, work)
                try:
                    # The token's cookie, from an answer that reads nothing of the card.
                    base, token = server.url.split('?')
                    driver.get(base + 'style.css?' + token)
                    row[page + '_ms'] = opened(driver, base, page, f"document.body.dataset.page === '{page}'")
                finally:
                    server.stop()
            results.append(row)
            print(f"{label:36} {count:6} recordings  list {row['list_ms']:7.0f} ms  "
                  f"timeline {row['timeline_ms']:7.0f} ms", flush=True)
    finally:
        driver.quit()
        shutil.rmtree(work, ignore_errors=True)
    with open(a.out, 'w') as f:
        json.dump(results, f, indent=1)
    return 0


if __name__ == '__main__':
    sys.exit(main())
