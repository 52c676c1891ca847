"""A small WebDriver client (standard library only) for the tests that run
pages in headless Chromium: it starts ChromeDriver on a free loopback port,
opens one session with a fresh profile, and offers the few commands the
tests use. Stop it with quit(), which ends the session and the driver."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    def __init__(self, error, message):
        super().__init__("%s: %s" % (error, message))
        self.error = error


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Browser:
    def __init__(self, chromium="chromium", chromedriver="chromedriver", timeout=30):
        self.profile = tempfile.mkdtemp(prefix="fwh-chromium-")
        self.port = free_port()
        self.driver = subprocess.Popen(
            [shutil.which(chromedriver) or chromedriver, "--port=%d" % self.port],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = "http://127.0.0.1:%d" % self.port
        self.session = None
        deadline = time.time() + timeout
        while True:
            try:
                if self._call("GET", "/status").get("ready"):
                    break
            except (OSError, WebDriverError):
                pass
            if time.time() > deadline or self.driver.poll() is not None:
                self.quit()
                raise RuntimeError("ChromeDriver did not start")
            time.sleep(0.1)
        options = {
            "binary": shutil.which(chromium) or chromium,
            "args": ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run",
                     "--user-data-dir=" + os.path.join(self.profile, "profile")],
        }
        caps = {"capabilities": {"alwaysMatch": {"browserName": "chrome", "goog:chromeOptions": options,
                                                 "goog:loggingPrefs": {"browser": "ALL"}}}}
        self.session = self._call("POST", "/session", caps)["sessionId"]

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                answer = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as e:
            answer = json.loads(e.read() or b"{}")
        value = answer.get("value")
        if isinstance(value, dict) and "error" in value:
            raise WebDriverError(value["error"], value.get("message", ""))
        return value

    def _session_call(self, method, path, body=None):
        return self._call(method, "/session/%s%s" % (self.session, path), body)

    def get(self, url):
        self._session_call("POST", "/url", {"url": url})

    def find(self, css):
        """The first element matching `css`; raises "no such element"."""
        return self._session_call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT_KEY]

    def find_all(self, css):
        found = self._session_call("POST", "/elements", {"using": "css selector", "value": css})
        return [e[ELEMENT_KEY] for e in found]

    def find_link(self, text):
        return self._session_call("POST", "/element", {"using": "link text", "value": text})[ELEMENT_KEY]

    def click(self, element):
        self._session_call("POST", "/element/%s/click" % element, {})

    def text(self, element):
        return self._session_call("GET", "/element/%s/text" % element)

    def property(self, element, name):
        return self._session_call("GET", "/element/%s/property/%s" % (element, name))

    def execute(self, script, *args):
        return self._session_call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def title(self):
        return self._session_call("GET", "/title")

    def page_source(self):
        return self._session_call("GET", "/source")

    def alert_text(self):
        """The open alert's text, or None."""
        try:
            return self._session_call("GET", "/alert/text")
        except WebDriverError as e:
            if e.error == "no such alert":
                return None
            raise

    def browser_log(self):
        """The console entries since the last call (ChromeDriver's log)."""
        return self._session_call("POST", "/se/log", {"type": "browser"}) or []

    def wait_for(self, test, seconds=30):
        deadline = time.time() + seconds
        while True:
            value = test()
            if value or time.time() > deadline:
                return value
            time.sleep(0.05)

    def quit(self):
        try:
            if self.session:
                self._session_call("DELETE", "")
        except (OSError, WebDriverError):
            pass
        self.session = None
        if self.driver.poll() is None:
            self.driver.terminate()
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()
        shutil.rmtree(self.profile, ignore_errors=True)
