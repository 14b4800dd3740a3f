#!/usr/bin/env python3
"""A small phone-directory server of our own, speaking the line protocol the
client's phone-directory source expects (8-bit text, lines ended by LF, every
request and reply closed by a line holding "."):

  greeting             the session number, "."
  SELECT Addresses     FIELD_<name>=<value> lines, PARAM_PHONE_NO=EXACT, "."
    -> hit count       or "E:<text>"; "."
  RESULTS             FIELDS=..., START=<n>, END=<n>, "."
    -> rows            the FIELDS in order separated by "|"; "."

A phone number ending in "$" matches every entry whose number (area code and
number) begins with it; otherwise the number must be equal. Other fields
match as case-insensitive prefixes.

Configuration (JSON): {"session": 7, "entries": [[First_Name, Last_Name,
Phone_Area_Code, Phone_No, Phone_No_Add, Street, Street_No, ZIP_Code, City,
Denied_Ident], ...], "errors": {"<Last_Name or digits>": "<text>"} (a query
for that name or phone number is answered with an error line), "row_errors": {"<Last_Name>": "<text>"}
(an error line among that query's rows), "drop": ["<Last_Name>"] (the
connection is closed on that query), "hang": ["<Last_Name or digits>"] (that
query is never answered: the connection stays open and what follows on it is
read and ignored)}.

  phonedir_server.py --config FILE --port N [--host H] [--log FILE]

--log appends every line received, as "<connection>:<line>".
"""
import argparse
import json
import socketserver
import threading

FIELDS = ["First_Name", "Last_Name", "Phone_Area_Code", "Phone_No", "Phone_No_Add", "Street", "Street_No",
          "ZIP_Code", "City", "Denied_Ident"]
QUERY_FIELDS = {"FIELD_First_Name": 0, "FIELD_Last_Name": 1, "FIELD_ZIP_Code": 7, "FIELD_City": 8,
                "FIELD_Street": 5}


def digits(text):
    return "".join(c for c in text if c.isdigit())


class Directory:
    def __init__(self, config, log):
        self.config = config
        self.log = log
        self.lock = threading.Lock()
        self.connections = 0

    def record(self, connection, line):
        if not self.log:
            return
        with self.lock, open(self.log, "a", encoding="latin-1") as f:
            f.write("%d:%s\n" % (connection, line))

    def find(self, query):
        found = []
        number = query.get("FIELD_Phone_No")
        for entry in self.config.get("entries", []):
            entry = (list(entry) + [""] * 10)[:10]
            if number is not None:
                own = digits(entry[2] + entry[3])
                if number.endswith("$"):
                    if not own.startswith(digits(number[:-1])):
                        continue
                elif own != digits(number):
                    continue
            ok = True
            for key, index in QUERY_FIELDS.items():
                if key in query and not entry[index].lower().startswith(query[key].lower()):
                    ok = False
            if ok:
                found.append(entry)
        return found


class Handler(socketserver.StreamRequestHandler):
    def setup(self):
        super().setup()
        directory = self.server.directory
        with directory.lock:
            directory.connections += 1
            self.number = directory.connections

    def send(self, lines):
        self.wfile.write(("".join(line + "\n" for line in lines)).encode("latin-1", "replace"))
        self.wfile.flush()

    def request_lines(self):
        lines = []
        while True:
            raw = self.rfile.readline()
            if not raw:
                return None
            line = raw.decode("latin-1").rstrip("\r\n")
            self.server.directory.record(self.number, line)
            if line == ".":
                return lines
            lines.append(line)

    def handle(self):
        directory = self.server.directory
        config = directory.config
        self.send([str(config.get("session", 1)), "."])
        found = []
        name = ""
        while True:
            lines = self.request_lines()
            if lines is None or not lines:
                return
            if lines[0] == "SELECT Addresses":
                query = {}
                for line in lines[1:]:
                    key, _, value = line.partition("=")
                    query[key] = value
                name = query.get("FIELD_Last_Name", "")
                if name in config.get("drop", []):
                    return
                key = name or digits(query.get("FIELD_Phone_No", ""))
                if key in config.get("hang", []):
                    while self.rfile.readline():
                        pass
                    return
                if key in config.get("errors", {}):
                    self.send(["E:" + config["errors"][key], "."])
                    found = []
                    continue
                found = directory.find(query)
                self.send([str(len(found)), "."])
            elif lines[0] == "RESULTS":
                params = dict(line.partition("=")[::2] for line in lines[1:])
                start, end = int(params.get("START", "0")), int(params.get("END", "0"))
                rows = ["|".join(entry) for entry in found[start:end + 1]]
                if name in config.get("row_errors", {}):
                    rows.insert(min(1, len(rows)), "E:" + config["row_errors"][name])
                self.send(rows + ["."])
            else:
                self.send(["E:unknown request", "."])


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser(description="phone-directory server")
    parser.add_argument("--config", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--log")
    args = parser.parse_args()
    with open(args.config, encoding="utf-8") as f:
        config = json.load(f)
    server = Server((args.host, args.port), Handler)
    server.directory = Directory(config, args.log)
    print("listening", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
