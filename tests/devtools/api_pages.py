"""The developer API's pages in headless Chromium, against a running
api_game: the eval page, the control panel, the editor, the backup change
page, and a page of another origin that tries to post code. Prints one
line per failed check and exits 1 when any failed.

usage: api_pages.py PORT GAME_DIR OPENED_FILE"""

import http.server
import json
import os
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from page_checks import check, errors_of, run  # noqa: E402

PORT = int(sys.argv[1])
GAME_DIR = sys.argv[2]
OPENED_FILE = sys.argv[3]
ORIGIN = "http://127.0.0.1:%d" % PORT

def game(path):
    with urllib.request.urlopen(ORIGIN + path, timeout=20) as r:
        return r.read().decode()


def errors_but(b, page, expected):
    """Like errors_of, but the browser's own note of each answer in
    `expected` (a path and its failure status) is what should be there."""
    seen = []
    for entry in b.browser_log():
        message = entry.get("message", "")
        if entry.get("level") != "SEVERE":
            continue
        known = [e for e in expected
                 if e[0] in message and "the server responded with a status of %d" % e[1] in message]
        if check(bool(known), "%s logged: %s" % (page, message)):
            seen.append(known[0])
    check(sorted(seen) == sorted(expected), "%s: the failed answers noted were %r" % (page, seen))


def eval_page(b):
    b.get(ORIGIN + "/whistle/eval/")
    check(b.title() == "Eval", "eval page title %r" % b.title())
    heading = b.execute("var h = document.querySelector('h2'); "
                        "return [h.textContent, h.nextElementSibling.id];")
    check(heading == ["Eval Result:", "result"], "the result block is not under Eval Result: %r" % heading)
    code = b.find("#code")
    check(b.property(code, "value") == "# write your code here\n$fwx.args.state", "eval preset text")
    cases = [("1 + 1", "2"), ("'<img src=x onerror=alert(1)>'", "<img src=x onerror=alert(1)>")]
    for source, shown in cases:
        b.execute("document.getElementById('code').value = arguments[0];"
                  "document.getElementById('result').textContent = '';", source)
        b.click(b.find("#submit"))
        got = b.wait_for(lambda: b.text(b.find("#result")))
        check(got == shown, "eval of %r shows %r" % (source, got))
        check(b.execute("return document.querySelectorAll('#result *').length") == 0,
              "eval result of %r became markup" % source)
        check(b.alert_text() is None, "an alert opened after %r" % source)
    errors_of(b, "eval page")


def control_panel(b):
    b.get(ORIGIN + "/whistle/control_panel/")
    check(b.title() == "console", "control panel title %r" % b.title())
    # Each button shows what its request did: first two that cannot be done
    # yet, then every one in an order in which each can.
    presses = [
        ("Replay Recording", "Replay Recording: failed. There is no recording to replay: replay.txt does not exist."),
        ("Stop Recording", "Stop Recording: failed. No recording was running."),
        ("Show Console", "Show Console: successful. The console is shown."),
        ("Reset Game", "Reset Game: successful. The game was reset."),
        ("Record Gameplay", "Record Gameplay: successful. Recording started (seed 100)."),
        ("Stop Recording", "Stop Recording: successful. Recording stopped and saved to replay.txt."),
        ("Replay Recording", "Replay Recording: successful. Replay of replay.txt started."),
    ]
    for i, (label, shown) in enumerate(presses):
        if i == 2:
            errors_but(b, "control panel", [("/whistle/replay/", 409), ("/whistle/record_stop/", 409)])
        b.execute("document.getElementById('status').textContent = '';")
        button = [e for e in b.find_all("button") if b.text(e) == label]
        if not check(len(button) == 1, "no button %r" % label):
            continue
        b.click(button[0])
        status = b.wait_for(lambda: b.text(b.find("#status")))
        check(status == shown, "%s shows %r" % (label, status))
    # A request that gets no answer is a failure too.
    b.execute("window.fetch = function () { return Promise.reject(new Error('gone')); };"
              "document.getElementById('status').textContent = '';")
    b.click([e for e in b.find_all("button") if b.text(e) == "Show Console"][0])
    status = b.wait_for(lambda: b.text(b.find("#status")))
    check(status == "Show Console: failed. The game did not answer.", "an unanswered request shows %r" % status)
    errors_of(b, "control panel")


def unchanged_update(b, path, original):
    """Update on the open editor without an edit: the file is written
    again (its time changes) with the very bytes it held."""
    os.utime(path, (0, 0))
    b.click(b.find("#update"))
    status = b.wait_for(lambda: b.text(b.find("#status")))
    check(status == "update successful", "Update of %s shows %r" % (path, status))
    with open(path, "rb") as f:
        saved = f.read()
    check(os.stat(path).st_mtime > 0, "Update of %s wrote nothing" % path)
    check(saved == original, "Update changed %s: %r" % (path, saved))


def editor(b):
    path = os.path.join(GAME_DIR, "app", "markup.rb")
    with open(path, "rb") as f:
        original = f.read()
    b.get(ORIGIN + "/whistle/code/edit/?file=app/markup.rb")
    check(b.property(b.find("#code"), "value") == original.decode(), "the editor does not hold the file's text")
    check(b.execute("return window.ran === undefined"), "a script from the file ran")
    check(b.execute("return document.scripts.length") == 1, "the file's text added a script")
    check(b.text(b.find("#file")) == "app/markup.rb", "the editor's file name")
    unchanged_update(b, path, original)
    # The status of a success goes after 3 seconds; a failure stays.
    gone = b.wait_for(lambda: b.text(b.find("#status")) == "" and "gone", 10)
    check(gone == "gone", "the success status stayed")

    # Unchanged, a file with CRLF line ends and a Latin-1 byte keeps its
    # bytes; an edit is written as typed.
    odd = os.path.join(GAME_DIR, "app", "crlf_latin1.rb")
    odd_bytes = b"# caf\xe9\r\n$odd = 1\r\n"
    with open(odd, "wb") as f:
        f.write(odd_bytes)
    b.get(ORIGIN + "/whistle/code/edit/?file=app/crlf_latin1.rb")
    unchanged_update(b, odd, odd_bytes)
    b.execute("document.getElementById('code').value = '$odd = 2\\n'")
    b.click(b.find("#update"))
    def odd_file():
        with open(odd, "rb") as f:
            return f.read()
    edited = b.wait_for(lambda: odd_file() == b"$odd = 2\n" and "written", 20)
    check(edited == "written", "the edited Update wrote %r" % odd_file())

    # Too large to send: nothing is sent, nothing written, and the page says so.
    os.utime(path, (0, 0))
    b.execute("document.getElementById('code').value = 'x'.repeat(600000);")
    b.click(b.find("#update"))
    status = b.wait_for(lambda: b.text(b.find("#status")))
    check(status.startswith("update failed: nothing was written. The file is too large to send ("),
          "a file over the limit shows %r" % status)
    time.sleep(3.5)
    check(b.text(b.find("#status")) == status, "the failure did not stay")
    check(os.stat(path).st_mtime == 0, "a file over the limit was written")

    # A path the game refuses: the page shows the game's reason.
    # A missing file: the editor says so as it opens.
    b.get(ORIGIN + "/whistle/code/edit/?file=app/missing.rb")
    notice = b.wait_for(lambda: b.text(b.find("#status")))
    check(notice == "app/missing.rb does not exist (or cannot be read); Update writes it.",
          "the editor opened on a missing file shows %r" % notice)
    check(b.execute("return document.getElementById('code').value").strip() == "",
          "the editor on a missing file shows text")

    # The editor says so as it opens, before any update.
    b.get(ORIGIN + "/whistle/code/edit/?file=../escaped.rb")
    notice = b.wait_for(lambda: b.text(b.find("#status")))
    check(notice == 'The path "../escaped.rb" was refused: it must be relative and inside the game folder.',
          "the editor opened on a refused path shows %r" % notice)
    b.execute("document.getElementById('code').value = '# escaped';")
    b.click(b.find("#update"))
    status = b.wait_for(lambda: (lambda t: t if t.startswith("update failed") else None)(b.text(b.find("#status"))))
    check(status == 'update failed: nothing was written. The path "../escaped.rb" was refused: '
                    "it must be relative and inside the game folder.", "a refused path shows %r" % status)
    check(not os.path.exists(os.path.join(GAME_DIR, "..", "escaped.rb")), "a refused path was written")
    errors_but(b, "editor", [("/whistle/code/update/?file=..%2Fescaped.rb", 403)])

    # No answer at all (the server dropped the request).
    b.get(ORIGIN + "/whistle/code/edit/?file=app/markup.rb")
    b.execute("window.fetch = function () { return Promise.reject(new Error('dropped')); };")
    b.click(b.find("#update"))
    status = b.wait_for(lambda: b.text(b.find("#status")))
    check(status == "update failed: the game did not answer, so the file may not have been written.",
          "an unanswered update shows %r" % status)
    with open(path, "rb") as f:
        check(f.read() == original, "the file changed")
    errors_of(b, "editor")


def editor_paths(b):
    """The code list's links to files whose names need escaping open those
    files, and Update writes them, not a file named by the escapes."""
    for name in ["app/my file.rb", "app/\u00e9t\u00e9.rb"]:
        path = os.path.join(GAME_DIR, *name.split("/"))
        with open(path, "rb") as f:
            original = f.read()
        b.get(ORIGIN + "/whistle/code/")
        links = [e for e in b.find_all("li a") if b.text(e) == name]
        if not check(len(links) == 1, "the code list has no link %r" % name):
            continue
        b.click(links[0])
        shown = b.wait_for(lambda: b.execute("var f = document.getElementById('file'); return f && f.textContent"))
        check(shown == name, "the link of %r opened %r" % (name, shown))
        check(b.property(b.find("#code"), "value") == original.decode(), "the editor does not hold %r" % name)
        check(b.text(b.find("#status")) == "", "the editor on %r says %r" % (name, b.text(b.find("#status"))))
        os.utime(path, (0, 0))
        b.click(b.find("#update"))
        status = b.wait_for(lambda: b.text(b.find("#status")))
        check(status == "update successful", "Update of %r shows %r" % (name, status))
        check(os.stat(path).st_mtime > 0, "Update did not write %r" % name)
        with open(path, "rb") as f:
            check(f.read() == original, "Update changed %r" % name)
        strays = [f for f in os.listdir(os.path.join(GAME_DIR, "app")) if "%" in f]
        check(strays == [], "Update wrote %r" % strays)
    errors_of(b, "editor paths")


def backup_changes(b):
    b.get(ORIGIN + "/src_backup_changes.html")
    check(b.title() == "Fenwhistle Source Code Backup", "change page title %r" % b.title())
    links = [b.text(e) for e in b.find_all("li a")]
    check(links == ["app/other.rb"], "change page lists %r" % links)
    # Answers of the page's own requests, seen by a wrapped fetch.
    b.execute("window.statuses = []; var f = window.fetch; window.fetch = function () {"
              "  return f.apply(this, arguments).then(function (r) { window.statuses.push(r.status); return r; });"
              "};")
    button = b.find("#open-archive")
    check(b.text(button) == "Open Archive on Computer", "archive button text")
    b.click(button)
    statuses = b.wait_for(lambda: b.execute("return window.statuses"))
    check(statuses == [200], "Open Archive on Computer was answered %r" % statuses)
    errors_of(b, "change page")
    b.click(b.find_link("app/other.rb"))
    shown = b.wait_for(lambda: b.execute("return document.body && document.body.innerText"))
    check(shown == "$other_version = 'other2'\n", "the backup link shows %r" % shown)
    errors_of(b, "backup copy")
    opened = b.wait_for(lambda: os.path.exists(OPENED_FILE) and open(OPENED_FILE).read(), 10)
    # The archive lies in the base directory (the installation here), not
    # in a folder found from the game's.
    # The game's own backup folder, named after the game folder.
    root = os.path.join(os.path.dirname(os.path.abspath(GAME_DIR)), "tmp/src_backup")
    folders = [d for d in os.listdir(root) if d.startswith(os.path.basename(os.path.abspath(GAME_DIR)) + "-")]
    check(len(folders) == 1, "the game's backup folders: %r" % folders)
    archive = "file://" + os.path.join(root, folders[0] if folders else "", "archived")
    check(bool(opened) and opened.strip() == archive,
          "the archive folder was not opened: %r (expected %r)" % (opened, archive))


class OtherOrigin(http.server.BaseHTTPRequestHandler):
    PAGE = """<!DOCTYPE html><html><head><title>other</title></head><body><script>
fetch("%s/whistle/eval/", { method: "POST", headers: { "Content-Type": "application/json" },
  body: JSON.stringify({ code: "$probe = :cross_origin" }) })
  .then(function () { document.title = "sent"; }, function () { document.title = "blocked"; });
fetch("%s/whistle/eval/", { method: "POST", mode: "no-cors", headers: { "Content-Type": "text/plain" },
  body: JSON.stringify({ code: "$probe = :simple" }) })
  .then(function () { window.simple = "done"; }, function () { window.simple = "failed"; });
</script></body></html>"""

    def do_GET(self):
        body = (self.PAGE % (ORIGIN, ORIGIN)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def other_origin(b):
    server = http.server.HTTPServer(("127.0.0.1", 0), OtherOrigin)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        b.get("http://127.0.0.1:%d/" % server.server_address[1])
        title = b.wait_for(lambda: b.title() in ("sent", "blocked") and b.title())
        check(title == "blocked", "the other origin's JSON post was %r" % title)
        simple = b.wait_for(lambda: b.execute("return window.simple"))
        check(simple == "done", "the other origin's simple post %r" % simple)
        b.browser_log()
        probe = game("/game/probe")
        check(probe == "nil", "code from another origin ran: %s" % probe)
    finally:
        server.shutdown()
        server.server_close()


if __name__ == "__main__":
    sys.exit(run([eval_page, control_panel, editor, backup_changes, editor_paths, other_origin]))
