#!/usr/bin/env python3
"""A desktop client's first steps on the control port (port base + 81):
log in with the demo's user, ask ping, switch to raw CTI records, let the
simulated PBX send one CTI record through its control socket, print the
raw_in line the server passes on; then show that a bad password is refused.

    cti_demo.py PORT_BASE PBXSIM_CONTROL_SOCKET USER PASSWORD
"""
import socket
import sys
import time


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


def main():
    base, control, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    port = base + 81
    deadline = time.monotonic() + 60
    c = connect(port, deadline)
    buf = [b""]
    c.sendall(f"cti{user}:{password}\n".encode())
    print("cti demo:", read_line(c, buf))
    c.sendall(b"ping\nraw\n")
    print("cti demo:", read_line(c, buf))
    read_line(c, buf)  # "ok" of raw
    # The record reaches the server once its link to the PBX is open: the
    # PBX sends it again each second until it arrives.
    c.settimeout(1)
    for _ in range(60):
        pbxsim(control, "cti-record S 21 0301234567 ring")
        try:
            print("cti demo:", read_line(c, buf))
            break
        except socket.timeout:
            continue
    c.settimeout(10)
    c.close()
    bad = connect(port, deadline)
    bad.sendall(f"cti{user}:not-the-password\n".encode())
    print("cti demo:", read_line(bad, [b""]))
    bad.close()


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # the demo only reports; the server keeps running
        print("cti demo: failed:", e)
