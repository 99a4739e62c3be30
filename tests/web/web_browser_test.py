#!/usr/bin/python3
"""The web view in a real browser: Debian's Chromium, headless, driven through
selenium, against the real program recording from the test's camera. Saves a
screenshot of each page into SCREENSHOTS.

Usage: web_browser_test.py VARDENO SCREENSHOTS [unittest options]"""
import os
import shutil
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

import websupport as ws

BINARY = None
SCREENSHOTS = None


def browser(profile, log):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--user-data-dir=" + profile, "--window-size=1024,900"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver", log_path=log),
                            options=options)


# A small copy of the live picture as the browser shows it now.
SAMPLE = """
const picture = document.getElementById(arguments[0]);
if (!picture.complete || picture.naturalWidth === 0) return null;
const canvas = document.createElement("canvas");
canvas.width = 80;
canvas.height = 60;
canvas.getContext("2d").drawImage(picture, 0, 0, 80, 60);
return canvas.toDataURL();
"""


class Browser(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="vardeno-browser-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.camera = ws.Camera()
        self.addCleanup(self.camera.close)
        self.rec = ws.Recorder(BINARY, {"Port": ws.free_port()}, record="motion",
                               source=self.camera.url, delay_after=2)
        self.addCleanup(self.rec.close)
        self.rec.start()
        ws.wait_for(lambda: "camera opened" in self.rec.log(), 20, message="the camera")
        try:
            self.driver = browser(os.path.join(self.scratch, "profile"),
                                  os.path.join(self.scratch, "chromedriver.log"))
        except Exception as e:  # noqa: BLE001 - says why the browser is missing, and fails
            raise AssertionError("headless Chromium does not start (chromium, chromium-driver "
                                 "and python3-selenium are installed by scripts/bootstrap): %s" % e)
        self.addCleanup(self.driver.quit)
        self.base = "http://127.0.0.1:%d" % self.rec.port
        os.makedirs(SCREENSHOTS, exist_ok=True)

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def shoot(self, name):
        path = os.path.join(SCREENSHOTS, name)
        self.assertTrue(self.driver.save_screenshot(path), path)

    def sample(self, element_id):
        return self.driver.execute_script(SAMPLE, element_id)

    def test_live_view_recordings_and_flip_book(self):
        d = self.driver
        d.get(self.base + "/")
        self.assertEqual("Vardeno: live", d.title)
        ws.wait_for(lambda: self.sample("live"), 15, message="the live picture")
        ws.wait_for(lambda: self.text("state") == "waiting for motion", 10,
                    message="the state 'waiting for motion'")

        # Motion: the state follows the recording it starts, and the picture moves.
        self.camera.moving = True
        ws.wait_for(lambda: self.text("state") == "recording", 15, message="the state 'recording'")
        first = self.sample("live")
        ws.wait_for(lambda: self.sample("live") != first, 5, message="the picture to change")
        ws.wait_for(lambda: self.text("last") != "none yet", 5, message="the last file")
        self.shoot("web-live.png")
        time.sleep(1.5)
        self.camera.moving = False
        ws.wait_for(lambda: self.text("state") == "waiting for motion", 15,
                    message="the state back to 'waiting for motion'")
        still = self.sample("live")
        time.sleep(0.5)
        self.assertEqual(still, self.sample("live"))

        # Today's motion event, on the day's page, and its flip-book.
        d.get(self.base + "/recordings/")
        self.shoot("web-recordings.png")
        d.find_element(By.LINK_TEXT, time.strftime("%Y-%m-%d")).click()
        events = d.find_elements(By.CSS_SELECTOR, "#events tr td:first-child a")
        self.assertEqual(["D0001"], [e.text for e in events])
        ws.wait_for(lambda: self.sample_first_thumbnail(), 10, message="the event's thumbnail")
        self.shoot("web-day.png")
        events[0].click()
        self.assertIn("Motion event D0001", d.find_element(By.TAG_NAME, "h1").text)
        frames = len(d.find_elements(By.CSS_SELECTOR, "#files li"))
        self.assertGreater(frames, 5)
        picture = d.find_element(By.ID, "flip")
        slider = d.find_element(By.ID, "slider")
        first_src = picture.get_attribute("src")
        ws.wait_for(lambda: picture.get_attribute("src") != first_src, 5,
                    message="the flip-book to turn a page")
        ws.wait_for(lambda: int(slider.get_attribute("value")) >= 3, 10,
                    message="the slider to follow")
        self.shoot("web-event.png")
        # Pause, then the slider picks a frame.
        d.find_element(By.ID, "play").click()
        self.assertEqual("Play", d.find_element(By.ID, "play").text)
        d.execute_script("const s = document.getElementById('slider'); s.value = '0';"
                         "s.dispatchEvent(new Event('input'));")
        self.assertEqual("1 / %d" % frames, self.text("position"))
        self.assertTrue(picture.get_attribute("src").endswith(
            d.find_element(By.CSS_SELECTOR, "#files li a").get_attribute("href").rsplit("/", 1)[1]))

        # The pages name their icon, load nothing from outside, and log no error.
        severe = [entry for entry in d.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual([], severe)

    def sample_first_thumbnail(self):
        return self.driver.execute_script("""
            const picture = document.querySelector('#events img');
            return picture && picture.complete && picture.naturalWidth > 0;""")


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    SCREENSHOTS = sys.argv.pop(1)
    unittest.main(verbosity=2)
