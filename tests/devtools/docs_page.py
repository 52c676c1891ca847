"""The exported documentation page, served at /docs.html by a running
docs_game, in headless Chromium: the table of contents reaches every
heading, code keeps << and && as written, the highlighter ran and nothing
logged an error. Prints one line per failed check, then the count.

usage: docs_page.py PORT"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import webdriver  # noqa: E402

PORT = int(sys.argv[1])
AREAS = ["Sound and music", "Pitch, position and play time", "One-off sound effects", "The master volume",
         "Samples and generated sound", "Sound files: Ogg, WAV and MP3", "Saving and loading", "JSON", "XML",
         "Screenshots", "a missing sprite is a checker board", "Collision", "Many collisions", "Quad trees",
         "Lines", "Circles", "Angles and vectors", "recording and replay", "Replaying", "your game's tests",
         "Running tests", "$fwx.benchmark", "$fwx.capture_timings", "The developer server", "Remote hot load",
         "The Console's keys", "Hot reload", "Things that surprise newcomers", "Developer tools"]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def main():
    b = webdriver.Browser()
    try:
        b.get("http://127.0.0.1:%d/docs.html" % PORT)
        check(b.title() == "Fenwhistle Docs", "title %r" % b.title())
        report = b.execute("""
            var heads = Array.prototype.slice.call(document.querySelectorAll('#content h1, #content h2, #content h3'));
            var links = Array.prototype.slice.call(document.querySelectorAll('#table-of-contents a'));
            var targets = links.map(function (a) { return a.getAttribute('href'); });
            var unreached = heads.filter(function (h) { return targets.indexOf('#' + h.id) < 0; })
                                 .map(function (h) { return h.textContent; });
            var dangling = targets.filter(function (t) {
                var el = t.charAt(0) === '#' ? document.getElementById(t.slice(1)) : null;
                return !el || !/^H[123]$/.test(el.tagName) || !el.closest('#content');
            });
            var ids = heads.map(function (h) { return h.id; });
            var dup = ids.filter(function (id, i) { return ids.indexOf(id) !== i; });
            var codes = Array.prototype.slice.call(document.querySelectorAll('pre code'))
                             .map(function (c) { return c.textContent; });
            var ruby = document.querySelectorAll('pre code.language-ruby').length;
            return { heads: heads.length, links: links.length, unreached: unreached, dangling: dangling,
                     dup: dup, codes: codes.length, ruby: ruby,
                     shift: codes.some(function (c) { return c.indexOf('args.outputs.labels << {') >= 0; }),
                     and: codes.some(function (c) { return c.indexOf('args.inputs.mouse.click && ') >= 0; }),
                     escaped: codes.some(function (c) { return c.indexOf('&lt;') >= 0 || c.indexOf('&amp;') >= 0; }),
                     highlighted: document.querySelectorAll('pre code.highlighted').length,
                     spans: document.querySelectorAll('pre code span.hl-keyword').length,
                     markup: document.querySelectorAll('#content script, #content img, #content iframe').length,
                     toc: links.map(function (a) { return a.textContent; }),
                     levels: Array.prototype.slice.call(document.querySelectorAll('#content h2, #content h3')).length,
                     wrapped: Array.prototype.slice.call(document.querySelectorAll('#content p, #content li'))
                                   .filter(function (e) { return e.textContent.indexOf('\\n') >= 0; })
                                   .map(function (e) { return e.textContent.slice(0, 60); }) };
        """)
        check(report["heads"] > 20, "only %d headings" % report["heads"])
        check(report["links"] == report["heads"], "%d links for %d headings" % (report["links"], report["heads"]))
        check(report["unreached"] == [], "headings without a link: %r" % report["unreached"])
        check(report["dangling"] == [], "links that reach no heading: %r" % report["dangling"])
        check(report["dup"] == [], "repeated heading ids: %r" % report["dup"])
        check(report["codes"] > 20, "only %d code blocks" % report["codes"])
        check(report["shift"], "no code block shows << as written")
        check(report["and"], "no code block shows && as written")
        check(not report["escaped"], "a code block shows an entity instead of its character")
        check(report["ruby"] > 20 and report["highlighted"] == report["ruby"],
              "highlighted %d of %d Ruby blocks" % (report["highlighted"], report["ruby"]))
        check(report["spans"] > 0, "no keyword was coloured")
        check(report["markup"] == 0, "the page's text became markup")
        check(report["wrapped"] == [], "paragraphs or list items still hold line breaks: %r" % report["wrapped"][:5])
        check(report["levels"] > 10, "only %d second- and third-level headings" % report["levels"])
        # Every area a game or its developer uses has its entry in the table of contents.
        for area in AREAS:
            check(any(area in t for t in report["toc"]), "no table-of-contents entry for %r" % area)
        # Following a link scrolls its heading into view.
        b.execute("window.scrollTo(0, 0); document.querySelectorAll('#table-of-contents a')[10].click();")
        top = b.execute("var id = document.querySelectorAll('#table-of-contents a')[10].getAttribute('href').slice(1);"
                        "return [location.hash, Math.round(document.getElementById(id).getBoundingClientRect().top)];")
        check(top[0] != "" and abs(top[1]) < 5, "the eleventh link did not reach its heading: %r" % top)
        for entry in b.browser_log():
            if entry.get("level") == "SEVERE":
                failures.append("the page logged: %s" % entry.get("message"))
    finally:
        b.quit()


main()
for f in failures:
    print(f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
