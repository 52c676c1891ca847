"""Checks for the scripts that drive the engine's pages in headless
Chromium: failed checks are gathered, printed one a line at the end, and
make the exit status 1."""

import webdriver

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def errors_of(browser, page):
    """Each SEVERE entry of the browser's log since the last read is a failure."""
    for entry in browser.browser_log():
        if entry.get("level") == "SEVERE":
            failures.append("%s logged: %s" % (page, entry.get("message")))


def run(steps):
    """Runs each step on one browser (a step that broke still lets the others
    run); prints the failures; the exit status."""
    b = webdriver.Browser()
    try:
        for step in steps:
            try:
                step(b)
            except Exception as e:
                failures.append("%s raised %r" % (step.__name__, e))
    finally:
        b.quit()
    for f in failures:
        print("FAIL: " + f)
    print("%d failures" % len(failures))
    return 1 if failures else 0
