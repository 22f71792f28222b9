"""Debian's headless Chromium through its WebDriver (python3-selenium), set
up the same way for the browser test and the benchmark: a fresh profile, no
network of its own, downloads allowed into a folder."""
import os

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

CHROMIUM = '/usr/bin/chromium'
CHROMEDRIVER = '/usr/bin/chromedriver'


def start(work, width=1280, height=1000):
    """A browser whose profile and downloads live in `work` (made fresh)."""
    profile = os.path.join(work, 'profile')
    os.makedirs(profile, exist_ok=True)
    opts = Options()
    opts.binary_location = CHROMIUM
    for flag in ('--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile,
                 f'--window-size={width},{height}', '--autoplay-policy=no-user-gesture-required',
                 '--mute-audio'):
        opts.add_argument(flag)
    if os.geteuid() == 0:
        opts.add_argument('--no-sandbox')  # Chromium's sandbox refuses to run as root
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=opts)
