#!/usr/bin/env python3
"""Background load of the call-charge application for scripts/bench_threads.

  bill_load.py PORT USER PASSWORD KIND

logs in through /login and repeats one producer until it is stopped:
  pdf    the PDF print of every record ("/pdfprint" after the print page)
  csv    the CSV export ("/download")
  stats  the comparison statistics (the view button clicked again, so that
         the sums are counted anew each time)
  progress  the progress statistics with the days of their first month
         shown (the view button clicked again: the count, the sums per
         month and user and the day sums of every user anew each time)
Each finished request prints one line "KIND SECONDS BYTES" (flushed), so
that the bench sees the producer run and how long one takes.
"""
import re
import sys
import time
import urllib.parse
import urllib.request


def fetch(url, data=None, timeout=600):
    body = urllib.parse.urlencode(data).encode() if data is not None else None
    with urllib.request.urlopen(url, body, timeout=timeout) as reply:
        return reply.read()


def hidden(html, name):
    m = re.search(r'<input type="hidden" name="%s" value="([^"]*)"' % name, html)
    return m.group(1) if m else ""


def action(html):
    m = re.search(r'<form name="mainform"[^>]*action="([^"]*)"', html)
    return m.group(1).replace("&amp;", "&") if m else ""


def main():
    port, user, password, kind = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    base = "http://127.0.0.1:%s" % port
    first = fetch(base + "/login").decode("latin-1")
    done = fetch(base + action(first), {"cur_page": "top", "post_cookie": hidden(first, "post_cookie"),
                                        "user": user, "pw": password}).decode("latin-1")
    sid = re.search(r"NVSID=([0-9]{32})", done).group(1)
    page = fetch(base + "/bill?NVSID=%s&page_height=560" % sid).decode("latin-1")

    def send(html, pairs):
        return fetch(base + action(html), dict({"cur_page": hidden(html, "cur_page"),
                                                "post_cookie": hidden(html, "post_cookie"),
                                                "page_height": "560"}, **pairs)).decode("latin-1")

    def click(html, name):
        return send(html, {name: "1"})

    if kind == "pdf":
        click(page, "menu_print")
        url = base + "/pdfprint?filename=bench.pdf&NVSID=" + sid
        step = lambda: fetch(url)
    elif kind == "csv":
        url = base + "/download?NVSID=%s&page=top&filename=export.csv&mimetype=text/csv" % sid
        step = lambda: fetch(url)
    else:
        view = "view_mode_2" if kind == "progress" else "view_mode_1"
        state = {"page": click(page, view)}
        if kind == "progress":
            # A month's bar of the first chart opens that month's days.
            bar = re.search(r"do_submit\(&#39;(vo[0-9]+)&#39;,%20&#39;([0-9]{4}-[0-9]{2})&#39;\)", state["page"])
            if not bar:
                sys.exit("bill_load.py: the progress page shows no chart")
            state["page"] = send(state["page"], {bar.group(1): bar.group(2)})

        def step():
            state["page"] = click(state["page"], view)
            return state["page"]
    while True:
        start = time.monotonic()
        out = step()
        print(kind, "%.3f" % (time.monotonic() - start), len(out), flush=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
