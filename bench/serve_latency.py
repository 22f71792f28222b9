#!/usr/bin/python3
"""kovcard serve as a user meets it, in headless Chromium: the time from the
click on a recording's Play to the first frames playing in every channel
(each streamed as a fragmented MP4 made while the card is read), and the
time from a seek to the new frame shown in both channels (from what the page
has loaded, or streamed again from the key frame before it). Cards of
several shapes (short and long recordings, small and large blocks, one
channel and two, many files, a wrapped ring); every recording played once
while the server has not yet read it, then seeks to points spread over it.
Goal: both under one second on simulated cards, however long the recording.

    serve_latency.py --kovcard build/tools/kovcard/kovcard --out results.json
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'tools',
                                'kovcard', 'web'))
import chromium  # noqa: E402

# (label, mkcard options, recordings played)
CARDS = [
    ('4 s, 32 KiB blocks', ['--types', 'E', '--files', '3', '--seconds', '4'], 3),
    ('60 s, 512 KiB blocks', ['--types', 'E', '--files', '2', '--seconds', '60', '--block-bytes', '524288'], 2),
    ('600 s, 512 KiB blocks', ['--types', 'E', '--files', '1', '--seconds', '600', '--block-bytes', '524288'], 1),
    ('20 s, one channel, 4 KiB blocks', ['--types', 'R', '--files', '2', '--seconds', '20', '--channels', '1',
                                         '--block-bytes', '4096'], 2),
    ('many files (40 x 2 s)', ['--types', 'EP', '--files', '20', '--seconds', '2'], 3),
    ('wrapped ring, open file', ['--types', 'E', '--seconds', '30', '--wrap', '--open'], 2),
]
SEEKS = 8
LIMIT_MS = 1000

PLAY = r"""
const done = arguments[arguments.length - 1];
const t0 = performance.now();
document.querySelector(arguments[0]).click();
const poll = () => {
  const v = [...document.querySelectorAll('.videos video')];
  if (v.length && v.every(x => x.currentTime > 0 && !x.paused && x.readyState >= 2))
    done(performance.now() - t0);
  else setTimeout(poll, 2);
};
poll();
"""

SEEK = r"""
const done = arguments[arguments.length - 1];
const target = arguments[0];
const v = [...document.querySelectorAll('.videos video')];
const t0 = performance.now();
// Headless Chromium presents no frames of a paused video (no
// requestVideoFrameCallback after a seek), so the seek counts as answered
// when every channel has seeked and holds the frame at the new time.
Promise.all(v.map(x => new Promise(ok => {
  const ready = () => x.readyState >= 2 ? ok() : x.addEventListener('loadeddata', ok, {once: true});
  x.addEventListener('seeked', ready, {once: true});
}))).then(() => done(performance.now() - t0));
const s = document.getElementById('seek');
s.value = target;
s.dispatchEvent(new Event('input'));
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--kovcard', required=True)
    ap.add_argument('--out', required=True)
    a = ap.parse_args()
    a.kovcard = os.path.abspath(a.kovcard)  # the server runs in the work folder
    if not os.access(chromium.CHROMIUM, os.X_OK):
        print('serve latency: skipped, chromium is not installed (deps/kovcard.txt)')
        return 0
    random.seed(18)
    work = tempfile.mkdtemp(prefix='kovcard-serve-bench-')
    results = []
    driver = chromium.start(os.path.join(work, 'browser'))
    driver.set_script_timeout(30)
    try:
        for label, options, played in CARDS:
            card = os.path.join(work, 'card.img')
            subprocess.run([a.kovcard, 'mkcard', card, '--force', *options], check=True, stdout=subprocess.DEVNULL)
            server = Server(a.kovcard, card, work)
            try:
                driver.get(server.url)
                driver.get(server.url.split('?')[0] + '#/list')
                ids = driver.execute_async_script(r"""
                    const done = arguments[arguments.length - 1];
                    const poll = () => { const r = [...document.querySelectorAll('#recordings tbody tr')];
                      r.length ? done(r.map(x => x.dataset.id)) : setTimeout(poll, 10); };
                    poll();""")
                for rid in random.sample(ids, min(played, len(ids))):
                    driver.get(server.url.split('?')[0] + '#/list')
                    driver.execute_async_script(r"""
                        const done = arguments[arguments.length - 1];
                        const poll = () => document.querySelector(arguments[0]) ? done() : setTimeout(poll, 5);
                        poll();""", f'tr[data-id="{rid}"] a.play-link')
                    start = driver.execute_async_script(PLAY, f'tr[data-id="{rid}"] a.play-link')
                    duration = driver.execute_script(
                        "return document.querySelector('.videos video').duration")
                    driver.execute_script("document.querySelectorAll('.videos video').forEach(v => v.pause())")
                    seeks = [driver.execute_async_script(SEEK, random.uniform(0, max(0.1, duration - 0.2)))
                             for _ in range(SEEKS)]
                    results.append({'card': label, 'recording': rid, 'seconds': duration,
                                    'start_ms': start, 'seek_ms': seeks})
                    print(f'{label:34} {rid:6} {duration:6.1f} s  start {start:7.1f} ms  seek median '
                          f'{statistics.median(seeks):6.1f} ms  max {max(seeks):6.1f} ms', flush=True)
            finally:
                server.stop()
    finally:
        driver.quit()
        shutil.rmtree(work, ignore_errors=True)
    with open(a.out, 'w') as f:
        json.dump(results, f, indent=1)
    worst_start = max(r['start_ms'] for r in results)
    worst_seek = max(max(r['seek_ms']) for r in results)
    verdict = 'within' if worst_start < LIMIT_MS and worst_seek < LIMIT_MS else 'OVER'
    print(f'serve latency: playback start at most {worst_start:.0f} ms, seek at most {worst_seek:.0f} ms '
          f'({verdict} the {LIMIT_MS} ms goal)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
