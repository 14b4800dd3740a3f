#!/usr/bin/env python3
"""A desktop client's first steps on the control port (port base + 81):
log in with the demo's user, switch to raw CTI records, let the simulated
PBX send one CTI record through its control socket, print the raw_in line
the server passes on, then ask ping until its cti value tells that the
link is up; then show that a bad password is refused.
Then a second client follows two calls scripted at the simulated PBX (an
internal call 11 to 12, then an incoming external call answered at 12) as
phone-list lines, and the finished calls are printed from the caller list
of contact.db; last, the info service answers a ses line. 11 and 12 are the
extensions of the demo's users (diverter and demo) on the fixture PBX, so
the calls ring at the demo's clients. With --clients the calls wait (at most
90 s) until each of those users has a client logged in (the info service's
get_users online="1"), so that the clients ring while they run.

    cti_demo.py [--clients USER,USER] PORT_BASE PBXSIM_CONTROL_SOCKET USER PASSWORD [CONTACT_DB]
"""
import re
import socket
import subprocess
import sys
import time

# CTI records (version 3) of the two calls: type and event code, extension
# and call id, extra text.
CALLS = [
    ("00011", "0012", ""),          # 11 calls 12
    ("21032", "001211", ""),        # 12 rings
    ("21042", "001211", ""),        # 12 answers
    ("21042", "001112", ""),
    ("21052", "001112", ""),        # 11 hangs up
    ("10301234567", "00127", "123"),  # 030 1234567 calls 12 on MSN 123
    ("21032", "00127", ""),
    ("21042", "00127", ""),         # 12 answers
    ("21052", "00127", ""),         # and hangs up
]


def connect(port, deadline):
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=10)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def read_line(sock, buf):
    while b"\n" not in buf[0]:
        data = sock.recv(4096)
        if not data:
            raise EOFError("connection closed")
        buf[0] += data
    line, buf[0] = buf[0].split(b"\n", 1)
    return line.decode("latin-1")


def pbxsim(control, command):
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(10)
    s.connect(control)
    s.sendall(command.encode() + b"\n")
    answer = b""
    while not answer.rstrip().endswith((b"ok", b"error")) and b"error:" not in answer:
        data = s.recv(4096)
        if not data:
            break
        answer += data
    s.close()


def wait_for_clients(port, user, password, clients):
    """Until each of the clients' users has a client logged in, at most 90 s."""
    deadline = time.monotonic() + 90
    s = connect(port, deadline)
    buf = [b""]
    s.settimeout(10)
    s.sendall(f"ses{user}:{password}\n".encode())
    read_line(s, buf)
    while True:
        s.sendall(b'get_users online="1"\n')
        m = re.search(r'users="([^"]*)"', read_line(s, buf))
        online = set(m.group(1).split(",")) if m else set()
        if set(clients) <= online:
            print("cti demo: the clients of", ", ".join(clients), "are logged in")
            break
        if time.monotonic() > deadline:
            print("cti demo: no client of", ", ".join(sorted(set(clients) - online)), "logged in; the calls go on")
            break
        time.sleep(0.5)
    s.close()


def main():
    clients = []
    if len(sys.argv) > 2 and sys.argv[1] == "--clients":
        clients = [c for c in sys.argv[2].split(",") if c]
        del sys.argv[1:3]
    base, control, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    port = base + 81
    deadline = time.monotonic() + 60
    c = connect(port, deadline)
    buf = [b""]
    c.sendall(f"cti{user}:{password}\n".encode())
    print("cti demo:", read_line(c, buf))
    c.sendall(b"raw\n")
    read_line(c, buf)  # "ok" of raw
    # The record reaches the server once its link to the PBX is open: the
    # PBX sends it again each second until it arrives.
    c.settimeout(1)
    for _ in range(60):
        pbxsim(control, "cti-record S 12 0301234567 ring")
        try:
            print("cti demo:", read_line(c, buf))
            break
        except socket.timeout:
            continue
    # ping's cti value is the link's call control: 0 until the PBX has
    # answered the link's set-up ("nvframer: device ready"), asked again
    # each half second (at most 60 s).
    c.settimeout(10)
    link_deadline = time.monotonic() + 60
    while True:
        c.sendall(b"ping\n")
        line = read_line(c, buf)
        while not line.startswith("ping"):
            line = read_line(c, buf)
        m = re.search(r'cti="(\d+)"', line)
        up = bool(m) and m.group(1) != "0"
        if up or time.monotonic() > link_deadline:
            break
        time.sleep(0.5)
    meaning = "the server's link to the PBX is up" if up else "the server's link to the PBX is not up after 60 s"
    print("cti demo:", line.strip(), f"({meaning})")
    c.close()
    bad = connect(port, deadline)
    bad.sendall(f"cti{user}:not-the-password\n".encode())
    print("cti demo: a wrong password is refused:", read_line(bad, [b""]))
    bad.close()
    if clients:
        wait_for_clients(port, user, password, clients)
    calls(port, control, user, password, time.monotonic() + 60)
    if len(sys.argv) > 5:
        print("cti demo: caller list in contact.db (user, number, incoming, internal, line, answered, winner):")
        rows = subprocess.run(["sqlite3", "-separator", " | ", sys.argv[5],
                               "SELECT pbx_user, number, incoming, internal, line, state, winner "
                               "FROM callerlist WHERE source = 1 ORDER BY entry_id"],
                              capture_output=True, text=True).stdout
        for row in rows.splitlines():
            print("cti demo:   ", row)
    ses = connect(port, deadline)
    sbuf = [b""]
    ses.sendall(b"ses\n")
    print("cti demo: info service:", read_line(ses, sbuf))
    ses.sendall(b"create\n")
    print("cti demo: ses create ->", read_line(ses, sbuf))
    ses.close()


def calls(port, control, user, password, deadline):
    """The two calls as the changes of the phone list (diff) and the event
    lines; waits until both calls reached the caller list ("callinglog")."""
    c = connect(port, deadline)
    buf = [b""]
    c.sendall(f"cti{user}:{password}\ndiff\n".encode())
    read_line(c, buf)
    read_line(c, buf)
    for i1, i2, i3 in CALLS:
        pbxsim(control, f'cti-record X "{i1}" "{i2}" "{i3}"')
        time.sleep(0.2)
    c.settimeout(1)
    logged = 0
    end = time.monotonic() + 30
    while logged < 2 and time.monotonic() < end:
        try:
            line = read_line(c, buf)
        except socket.timeout:
            continue
        print("cti demo: call:", line)
        if line.endswith("|callinglog "):
            logged += 1
    c.close()


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # the demo only reports; the server keeps running
        print("cti demo: failed:", e)
