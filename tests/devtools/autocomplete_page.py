"""The completion page in headless Chromium, against a running
autocomplete_game: the preset text and index, "Get Suggestions" with the
preset (its answer written to OUT_FILE for the caller to compare with the
route's), another text typed in, and names with markup shown as text. Prints
one line per failed check and exits 1 when any failed.

usage: autocomplete_page.py PORT OUT_FILE"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from page_checks import check, errors_of, run  # noqa: E402

PORT = int(sys.argv[1])
OUT_FILE = sys.argv[2]
ORIGIN = "http://127.0.0.1:%d" % PORT
PRESET = "def tick args\n  args.state.\nend"

def suggest(b):
    b.execute("document.getElementById('suggestions').textContent = '';")
    b.click(b.find("#suggest"))
    return b.wait_for(lambda: b.text(b.find("#suggestions")))


def page(b):
    b.get(ORIGIN + "/whistle/autocomplete/")
    check(b.property(b.find("#index"), "value") == "27", "preset index %r" % b.property(b.find("#index"), "value"))
    check(b.property(b.find("#text"), "value") == PRESET, "preset text %r" % b.property(b.find("#text"), "value"))
    button = [e for e in b.find_all("button") if b.text(e) == "Get Suggestions"]
    check(len(button) == 1, "no Get Suggestions button")
    shown = suggest(b)
    with open(OUT_FILE, "w") as f:
        f.write(shown or "")
    lines = (shown or "").split("\n")
    check("player" in lines and "score" in lines, "the preset shows %r" % shown)

    b.execute("document.getElementById('text').value = arguments[0];"
              "document.getElementById('index').value = arguments[1];", "x = args.inputs.mouse.click.", "28")
    shown = suggest(b)
    check(shown == "x\ny\npoint", "a click completes to %r" % shown)

    b.execute("document.getElementById('text').value = arguments[0];"
              "document.getElementById('index').value = arguments[1];", "args.state.marks.", "17")
    shown = suggest(b)
    check(shown == "<i>m</i>", "a name with markup shows %r" % shown)
    check(b.execute("return document.querySelectorAll('#suggestions *').length") == 0,
          "a name with markup became markup")
    check(b.alert_text() is None, "an alert opened")
    errors_of(b, "the page")


if __name__ == "__main__":
    sys.exit(run([page]))
